"""Eight threads on one engine: the same output as one thread gives, with the other script's
list built once, at the first run that needs it, while all eight ask for it together.

tools/tsan runs this file under ThreadSanitizer with the GIL off
(tools/tsan tests/test_engine_threads.py), where the calls really run side
by side; with a GIL they still overlap, since every call releases it.
"""
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from tessera_segment import load

THREADS = 8
TEXT = ("我們在台灣用繁體字，大学生在大陆用简体字。1996年，http://a.b/c 十七點六\n"
        "中文分詞工具，汉语分词\ufeff 3.14% 10:30\n") * 40


@pytest.mark.parametrize("fmt", ["text", "jsonl"])
def test_threads_sharing_one_engine_give_what_one_gives(fmt):
    expected = load(script="traditional", hmm=True).engine.segment(TEXT, fmt)
    engine = load(script="traditional", hmm=True).engine  # the other list not built yet
    start = threading.Barrier(THREADS)

    def work(k):
        start.wait()
        return [engine.segment(TEXT, fmt) for _ in range(3)]

    with ThreadPoolExecutor(THREADS) as pool:
        results = list(pool.map(work, range(THREADS)))
    assert results == [[expected] * 3] * THREADS
