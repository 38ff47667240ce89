"""The file named by -o, replaced only when complete, and how files are told apart.

Invariants: until commit() the target is untouched; every path out of an
OutputFile (commit, discard, a failed write) leaves no temporary file behind.
"""

from __future__ import annotations

import contextlib
import errno
import os
import re
import stat

TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up
if TYPE_CHECKING:
    from typing import Optional, Tuple, Union


class OutputError(Exception):
    """A file that cannot be written; the message names it and says why."""


class OutputFile:
    """The file named by -o: a regular file replaced only once everything is written.

    The text goes to a temporary file in the target's folder (so that the
    final rename stays on one file system), which is flushed to disk and
    renamed over the target by commit(); discard() removes it. Until commit
    the target is untouched, so an error, Ctrl-C or a crash never leaves a
    truncated output behind. A symbolic link is followed, so the link stays
    and the file it names is replaced. The new file gets the permission bits
    and, where this process may set them, the owner and group of the file it
    replaces, or what a new file gets under the umask. Being a new file, it
    is no longer one of the old file's hard links.

    Anything else is written in place, with no temporary file: a device, a
    FIFO or a terminal (-o /dev/null), and a descriptor that this process
    has open, named through /dev/stdout, /dev/fd/N or /proc/self/fd/N, which
    is written where it stands, as a shell redirection set it (replacing the
    file behind it would take the place of what the shell wrote there).
    """

    @property
    def replaced_whole(self) -> bool:
        """Whether the target is replaced only when complete (False: written in place)."""
        return self._temp is not None

    def __init__(self, path: str) -> None:
        self.path = path
        self._temp: Optional[str] = None
        descriptor = open_descriptor_named(path)
        try:
            if descriptor is not None:
                self._target = path
                self.handle = os.fdopen(os.dup(descriptor), "wb")
                return
            target = os.path.realpath(path)
            self._target = target
            try:
                info: Optional[os.stat_result] = os.stat(target)
            except FileNotFoundError:
                info = None
            if info is not None and not stat.S_ISREG(info.st_mode):
                self.handle = open(target, "wb")
                return
            if info is not None and not os.access(target, os.W_OK):
                raise PermissionError(13, os.strerror(13))
            import tempfile  # only for a file to replace: not at start-up

            fd, self._temp = tempfile.mkstemp(dir=os.path.dirname(target),
                                              prefix=f".{os.path.basename(target)}.",
                                              suffix=".part")
        except OSError as exc:
            raise OutputError(f"cannot write {path}: {exc.strerror}") from None
        try:
            _take_owner_and_mode(fd, info)
            self.handle = os.fdopen(fd, "wb")
        except BaseException as exc:  # also Ctrl-C: the caller has no OutputFile to discard yet
            with contextlib.suppress(OSError):
                os.close(fd)
            with contextlib.suppress(OSError):
                os.unlink(self._temp)
            if isinstance(exc, OSError):
                raise OutputError(f"cannot write {path}: {exc.strerror}") from None
            raise

    def write(self, data: bytes) -> None:
        """Write bytes; a failure (a full disk, an I/O error) discards the output and raises OutputError."""
        try:
            self.handle.write(data)
        except OSError as exc:
            self.discard()
            raise OutputError(f"cannot write {self.path}: {exc.strerror}") from None

    def commit(self) -> None:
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

    def discard(self) -> None:
        with contextlib.suppress(OSError):
            self.handle.close()
        if self._temp is not None:
            with contextlib.suppress(OSError):
                os.unlink(self._temp)
            self._temp = None


def _take_owner_and_mode(fd: int, info: Optional[os.stat_result]) -> None:
    """Give the new file `fd` the owner, group and mode of the file `info` describes.

    The owner first, since a change of owner clears the set-user-ID bits.
    Only root may give a file to another user; anyone may give it a group
    they belong to; what is not allowed keeps what the new file has. With
    no old file: the mode a new file gets under the umask.
    """
    if info is None:
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(fd, 0o666 & ~umask)
        return
    for owner in ((info.st_uid, info.st_gid), (-1, info.st_gid)):
        try:
            os.fchown(fd, *owner)
            break
        except OSError as exc:
            if exc.errno not in (errno.EPERM, errno.EINVAL):
                raise
    os.fchmod(fd, stat.S_IMODE(info.st_mode))


# The folder of the open descriptors of this process, as realpath gives it
# (/proc/self/fd, /dev/fd and /proc/thread-self/fd all lead there).
_DESCRIPTOR_FOLDER = re.compile(r"/proc/(?P<pid>[0-9]+)(?:/task/[0-9]+)?/fd")
# How many symbolic links a path may go through, as the kernel allows.
_MOST_LINKS = 40


def open_descriptor_named(path: str) -> Optional[int]:
    """The descriptor of this process that `path` names (/dev/stdout, /dev/fd/1), or None.

    The path's links are followed one by one: opening such a path opens the
    file behind the descriptor anew, which starts at its beginning and, for
    a regular file, may truncate what the shell wrote there before.
    """
    current = os.path.abspath(path)
    for _ in range(_MOST_LINKS):
        folder = os.path.realpath(os.path.dirname(current))
        match = _DESCRIPTOR_FOLDER.fullmatch(folder)
        name = os.path.basename(current)
        if match is not None and name.isdigit() and int(match["pid"]) == os.getpid():
            return int(name)
        try:
            link = os.readlink(current)
        except OSError:
            return None
        current = os.path.join(folder, link)
    return None


def file_identity(path_or_fd: Union[str, int]) -> Optional[Tuple[int, int]]:
    """(device, inode) of a regular file given by path or descriptor, else None."""
    try:
        info = os.fstat(path_or_fd) if isinstance(path_or_fd, int) else os.stat(path_or_fd)
    except (OSError, ValueError):
        return None
    return (info.st_dev, info.st_ino) if stat.S_ISREG(info.st_mode) else None


def lies_within(path_or_fd: Union[str, int], folder: str) -> Optional[str]:
    """"is" when the file `path_or_fd` is `folder`, "holds" when it lies in it (at any depth), else None.

    Compared by device and inode, the file's own and then those of each
    folder above its real path, so another path to the folder is caught too.
    A descriptor's path is the one /proc gives it.
    """
    try:
        folder_info = os.stat(folder)
        if isinstance(path_or_fd, int):
            info = os.fstat(path_or_fd)
            path = os.path.realpath(f"/proc/self/fd/{path_or_fd}")
        else:
            info = os.stat(path_or_fd)
            path = os.path.realpath(path_or_fd)
    except (OSError, ValueError):
        return None
    if os.path.samestat(info, folder_info):
        return "is"
    while True:
        parent = os.path.dirname(path)
        if parent == path:
            return None
        path = parent
        try:
            if os.path.samestat(os.stat(path), folder_info):
                return "holds"
        except OSError:
            return None
