"""Long lines read in pieces: the pieces' output must be the whole line's, in every format.

The reader is driven with a tiny chunk size, so that ordinary short strings
already fall into many pieces and every cut lands next to the characters
that could break it (numbers, BOMs, CRs, spaces, marks).
"""

import io

import pytest
from hypothesis import given, settings, strategies as st

from tessera_segment import Segmenter, pipeline
from tessera_segment.pipeline import (FORMATS, LineJoiner, NotText, read_chunks,
                                      segment_chunk)
from tessera_segment.tokenizer import LINE_CUT, tokens

WORDS = {"中文": 10, "分詞": 10, "中": 5, "文": 5, "工具": 10, "詞": 1}


@pytest.fixture(scope="module")
def segmenter():
    return Segmenter(WORDS)


def segment_in_pieces(segmenter, data, fmt, chunk_bytes):
    handle = io.BufferedReader(io.BytesIO(data))
    joiner = LineJoiner()
    out = []
    chunks = list(read_chunks([("<test>", handle)], chunk_bytes=chunk_bytes))
    assert b"".join(chunk.data for chunk in chunks) == data
    for chunk in chunks:
        piece = segment_chunk(segmenter, chunk.job(fmt))
        out.append(joiner.join(piece, chunk) if fmt == "text" else piece)
    return b"".join(out), chunks


# Characters next to which a careless cut changes the tokens: the parts of
# numbers (3.14, 1,000, 50%), letters, Han, BOMs and CRs (dropped at a line's
# ends only), whitespace and the marks that a line may be cut after; and the
# parts of the tokens kept whole (numeral runs and units, times, e-mail, dashes).
ALPHABET = "中文分詞工具a1,.%３．，。、 \t\r\ufeff\n二十年○:@w─"


@settings(max_examples=300, deadline=None)
@given(text=st.text(alphabet=ALPHABET, max_size=80), chunk_bytes=st.integers(1, 12),
       fmt=st.sampled_from(FORMATS), window=st.sampled_from([1, 4, 4096]))
def test_pieces_give_the_output_of_the_whole_line(segmenter, text, chunk_bytes, fmt, window):
    # A small window makes the search for a cut fall back to the whole line.
    data = text.encode("utf-8")
    whole = segment_chunk(segmenter, (data, 1, 0, False, fmt)) if data else b""
    saved, pipeline._CUT_WINDOW_BYTES = pipeline._CUT_WINDOW_BYTES, window
    try:
        pieces, _ = segment_in_pieces(segmenter, data, fmt, chunk_bytes)
    finally:
        pipeline._CUT_WINDOW_BYTES = saved
    assert pieces == whole


@given(text=st.text(max_size=40), cut=st.integers(0, 40))
def test_a_cut_after_a_line_cut_character_keeps_the_tokens(text, cut):
    # Whatever the neighbours, the tokens of the two sides are the whole's.
    cut = min(cut, len(text))
    if cut == 0 or not LINE_CUT.match(text, cut - 1):
        return
    def words(part, base=0):
        return [(kind, word, base + start) for kind, word, start in tokens(part) if kind != "space"]
    assert words(text[:cut]) + words(text[cut:], cut) == words(text)


def test_a_long_line_is_cut_into_bounded_pieces(segmenter):
    line = "中文分詞工具，" * 2000 + "3.14" * 500 + "。"
    data = (line + "\n工具\n").encode("utf-8")
    out, chunks = segment_in_pieces(segmenter, data, "tsv", chunk_bytes=1024)
    assert max(len(chunk.data) for chunk in chunks) < 2 * 1024 + 3 * len("3.14") * 500
    assert sum(chunk.continues for chunk in chunks) > 10
    rows = out.decode("utf-8").splitlines()
    assert rows[-1] == "工具\t0\t2\t2"
    # The number run has no place to cut: it comes out whole, at its offset.
    assert rows[-3] == f"{'3.14' * 500}\t{7 * 2000}\t{7 * 2000 + 2000}\t1"


def test_a_bad_byte_in_a_piece_is_refused_with_its_offset(segmenter):
    data = ("中文，" * 100).encode("utf-8") + b"\xff" + "工具。".encode("utf-8")
    chunks = list(read_chunks([("<test>", io.BufferedReader(io.BytesIO(data)))], chunk_bytes=64))
    bad = next(chunk for chunk in chunks if b"\xff" in chunk.data)
    with pytest.raises(NotText) as refused:
        segment_chunk(segmenter, bad.job("text"))
    assert bad.offset + refused.value.offset == 900
