"""Remarks and errors on stderr, one line each, prefixed with the command's name."""

import sys

_prefix = "tessera-segment"


def set_prefix(prog: str) -> None:
    """Name the messages after `prog` (examples/segment.py runs the command under its own name)."""
    global _prefix
    _prefix = prog


def warn(message: object) -> None:
    sys.stderr.write(f"{_prefix}: {message}\n")
