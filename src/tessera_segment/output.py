"""The file named by -o, replaced only when complete, and how files are told apart.

Invariants: until commit() the target is untouched; every path out of an
OutputFile (commit, discard, a failed write) leaves no temporary file behind.
"""

import contextlib
import os
import stat
import tempfile


class OutputError(Exception):
    """A file that cannot be written; the message names it and says why."""


class OutputFile:
    """The file named by -o, replaced only once everything is written.

    The text goes to a temporary file in the target's folder (so that the
    final rename stays on one file system), which is flushed to disk and
    renamed over the target by commit(); discard() removes it. Until commit
    the target is untouched, so an error, Ctrl-C or a crash never leaves a
    truncated output behind. A symbolic link is followed, so the link stays
    and the file it names is replaced. The new file gets the permission bits
    of the file it replaces, or those a new file gets under the umask. A
    target that is not a regular file (-o /dev/null, a FIFO) cannot be
    replaced and is written directly.
    """

    @property
    def replaced_whole(self):
        """Whether the target is replaced only when complete (False: written directly)."""
        return self._temp is not None

    def __init__(self, path):
        self.path = path
        target = os.path.realpath(path)
        try:
            info = os.stat(target)
        except FileNotFoundError:
            info = None
        except OSError as exc:
            raise OutputError(f"cannot write {path}: {exc.strerror}") from None
        self._target = target
        self._temp = None
        try:
            if info is not None and not stat.S_ISREG(info.st_mode):
                self.handle = open(target, "wb")
                return
            if info is not None and not os.access(target, os.W_OK):
                raise PermissionError(13, os.strerror(13))
            fd, self._temp = tempfile.mkstemp(dir=os.path.dirname(target),
                                              prefix=f".{os.path.basename(target)}.",
                                              suffix=".part")
        except OSError as exc:
            raise OutputError(f"cannot write {path}: {exc.strerror}") from None
        if info is not None:
            mode = stat.S_IMODE(info.st_mode)
        else:
            umask = os.umask(0)
            os.umask(umask)
            mode = 0o666 & ~umask
        os.fchmod(fd, mode)
        self.handle = os.fdopen(fd, "wb")

    def write(self, data):
        """Write bytes; a failure (a full disk, an I/O error) discards the output and raises OutputError."""
        try:
            self.handle.write(data)
        except OSError as exc:
            self.discard()
            raise OutputError(f"cannot write {self.path}: {exc.strerror}") from None

    def commit(self):
        try:
            self.handle.flush()
            if self._temp is None:
                self.handle.close()
                return
            os.fsync(self.handle.fileno())
            self.handle.close()
            os.replace(self._temp, self._target)
        except OSError as exc:
            self.discard()
            raise OutputError(f"cannot write {self.path}: {exc.strerror}") from None
        self._temp = None
        with contextlib.suppress(OSError):  # the rename itself, on file systems that need it
            folder = os.open(os.path.dirname(self._target), os.O_RDONLY)
            try:
                os.fsync(folder)
            finally:
                os.close(folder)

    def discard(self):
        with contextlib.suppress(OSError):
            self.handle.close()
        if self._temp is not None:
            with contextlib.suppress(OSError):
                os.unlink(self._temp)
            self._temp = None


def file_identity(path_or_fd):
    """(device, inode) of a regular file given by path or descriptor, else None."""
    try:
        info = os.fstat(path_or_fd) if isinstance(path_or_fd, int) else os.stat(path_or_fd)
    except (OSError, ValueError):
        return None
    return (info.st_dev, info.st_ino) if stat.S_ISREG(info.st_mode) else None
