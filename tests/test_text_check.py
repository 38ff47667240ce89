"""check_text: a file read through in blocks is refused at the byte, and for the reason,
that the interpreter's incremental decoder gives, whatever the block size.

The oracle below is that decoder itself, fed block by block: a character
cut at a block's end is held back, a block's refused byte is named before
its NUL, and a fault in a later block never comes before one in an earlier.
"""

import codecs
import io

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

from tessera_segment.pipeline import check_text

NOT_UTF8 = "byte 0x{:02x} is not UTF-8"
NUL = "NUL byte (binary or UTF-16 data?)"


def decoder_fault(data, block_bytes):
    """(offset, line, reason) of the first fault as the decoder finds it, block by block.

    The input's end is told to the decoder by an empty block after the last.
    """
    decoder = codecs.getincrementaldecoder("utf-8")()
    blocks = [data[start:start + block_bytes] for start in range(0, len(data), block_bytes)]
    start = 0
    for block in blocks + [b""]:
        try:
            decoder.decode(block, not block)
        except UnicodeDecodeError as exc:
            bad = start - (len(exc.object) - len(block)) + exc.start
            return bad, data.count(b"\n", 0, bad) + 1, NOT_UTF8.format(data[bad])
        if b"\0" in block:
            nul = start + block.index(b"\0")
            return nul, data.count(b"\n", 0, nul) + 1, NUL
        start += len(block)
    return None


def check(data, block_bytes, before=b""):
    handle = io.BufferedReader(io.BytesIO(before + data))
    handle.read(len(before))
    return check_text(handle, block_bytes)


@pytest.mark.parametrize("data, block_bytes, fault", [
    ("中文\n分詞\n".encode("utf-8"), 4, None),                # every character cut by a block end
    (b"ok\n\xe4\xb8", 4, (3, 2, NOT_UTF8.format(0xE4))),      # cut by the end of the file
    (b"ok\n\xe4\xb8", 5, (3, 2, NOT_UTF8.format(0xE4))),      # ... with the file's end in a block
    (b"abc\xe0\x80\nd", 5, (3, 1, NOT_UTF8.format(0xE0))),    # refused at once: not held back
    (b"abc\xe4\xb8x\n", 4, (3, 1, NOT_UTF8.format(0xE4))),    # held, then refused in the next block
    (b"abc\xed\xa0\x80", 4, (3, 1, NOT_UTF8.format(0xED))),   # a surrogate across a block end
    (b"abc\xf4\x90\x80\x80", 4, (3, 1, NOT_UTF8.format(0xF4))),  # past U+10FFFF
    (b"\n\0\n\xff", 8, (3, 3, NOT_UTF8.format(0xFF))),         # a bad byte after a NUL in its block
    (b"\n\0\n\xff", 2, (1, 2, NUL)),                           # ... in the next block
    (b"a\0\xe4\xb8", 3, (1, 1, NUL)),                         # a NUL before a held character
    (b"a\nb\nc\n\xff", 1, (6, 4, NOT_UTF8.format(0xFF))),     # lines counted over many blocks
    (b"", 4, None),
])
def test_faults_at_block_edges_are_the_decoders(data, block_bytes, fault):
    assert check(data, block_bytes) == fault
    assert decoder_fault(data, block_bytes) == fault


def test_offsets_and_lines_count_from_where_the_handle_stands():
    assert check(b"x\n\xff", 1 << 20, before=b"skipped\n\xfe") == (2, 2, NOT_UTF8.format(0xFF))


PIECES = [b"\0", b"\n", b"a", b"\x7f", b"\x80", b"\xbf", b"\xc2", b"\xdf", b"\xe0", b"\xe4", b"\xed",
          b"\xef", b"\xf0", b"\xf4", b"\xff", "中".encode("utf-8"), "😀".encode("utf-8"), b"12345678"]


@settings(max_examples=500, deadline=None, database=None, suppress_health_check=list(HealthCheck))
@given(data=st.lists(st.sampled_from(PIECES), max_size=30).map(b"".join),
       block_bytes=st.integers(1, 12))
def test_any_bytes_in_any_blocks_get_the_decoders_fault(data, block_bytes):
    assert check(data, block_bytes) == decoder_fault(data, block_bytes)
