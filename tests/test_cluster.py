"""examples/cluster.py on a real Dask cluster of two worker processes.

Its output, the partition files read in order, must be byte for byte what
the tessera-segment command prints for the same text and word list. Needs the
optional extra: python -m pip install ".[cluster]".
"""

import inspect
import os
import subprocess
import sys
from pathlib import Path

import pytest

NEEDS_EXTRA = 'needs the cluster extra: python -m pip install ".[cluster]"'
pytest.importorskip("dask.bag", reason=NEEDS_EXTRA)
distributed = pytest.importorskip("dask.distributed", reason=NEEDS_EXTRA)

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"

WORDS = "中文\t10\n分詞\t10\n中\t5\n文\t5\n工具\t10\n研究\t50\n研究生\t20\n生命\t40\n起源\t30\n"

# Lines that exercise every kind of token and line end the command handles.
LINES = [
    "中文分詞工具",
    "研究生命起源，中文分詞。",
    "",
    "\ufeff中文\r",
    "Python3與C++17！ ＡＢＣ１２３中文",
    "𠀋中文文中文\t工具",
    "中文\u2028工具\x1c分詞",
    "   ",
]


@pytest.fixture
def corpus(tmp_path):
    words = tmp_path / "words.txt"
    words.write_text(WORDS, encoding="utf-8")
    text = tmp_path / "text.txt"
    # Enough lines for several partitions at the small block size below; the
    # last line has no line end.
    body = "\n".join(f"{LINES[i % len(LINES)]}{'中文' * (i % 7)}" for i in range(400))
    text.write_bytes(body.encode("utf-8"))
    return words, text


@pytest.fixture
def cluster_module(monkeypatch):
    monkeypatch.syspath_prepend(str(EXAMPLES))
    monkeypatch.delitem(sys.modules, "cluster", raising=False)
    import cluster
    yield cluster
    sys.modules.pop("cluster", None)


def test_two_worker_cluster_matches_the_command(corpus, cluster_module, tmp_path):
    words, text = corpus
    expected = subprocess.run(
        [sys.executable, "-m", "tessera_segment", "--quiet", "--dict", str(words), str(text)],
        capture_output=True, timeout=120, check=True,
    ).stdout

    out = tmp_path / "out"
    freq = cluster_module.load_word_list(words)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None, local_directory=tmp_path / "dask") as cluster, \
            distributed.Client(cluster) as client:
        worker_pids = set(client.run(os.getpid).values())
        written = cluster_module.segment_corpus(client, [text], out, freq, blocksize=2000)

    assert len(worker_pids) == 2 and os.getpid() not in worker_pids
    assert len(written) > 2  # the text really was cut into partitions
    parts = sorted(out.glob("*.txt"), key=lambda path: int(path.stem))
    assert b"".join(path.read_bytes() for path in parts) == expected


def test_manual_shows_the_partition_function(cluster_module):
    manual = (EXAMPLES.parent / "docs" / "segmenter.md").read_text(encoding="utf-8")
    assert inspect.getsource(cluster_module.segment_partition) in manual
