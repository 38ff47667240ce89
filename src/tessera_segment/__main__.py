"""python -m tessera_segment: the tessera-segment command."""

import sys

from .cli import command

sys.exit(command())
