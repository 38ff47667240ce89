"""Tests of tools/build-word-lists: the ARPA reader, the count rules, the
traditional forms and the reproducible build, on a hand-made model
(word_lists_fixture.arpa) and fake converters, so that neither libime's
package nor OpenCC is needed (one check of the real opencc runs where it is
installed)."""

import hashlib
import importlib.machinery
import importlib.util
import io
import json
import shutil
import struct
import sys
import tarfile
import types
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
SCRIPT = HERE.parent / "tools" / "build-word-lists"
FIXTURE = HERE / "word_lists_fixture.arpa"


def load_script():
    loader = importlib.machinery.SourceFileLoader("build_word_lists", str(SCRIPT))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


bwl = load_script()

# What s2t, s2tw and s2hk make of the fixture's words: 干 has a different form
# in each, 乾 is already traditional, and 发展 comes out the same in all three.
# t2s and s2t also convert single characters, for the marks of each script.
FAKE_TABLES = {
    "s2t.json": {"发展": "發展", "头发": "頭髮", "干": "乾", "罕见": "罕見",
                 "发": "發", "头": "頭", "见": "見"},
    "s2tw.json": {"发展": "發展", "头发": "頭髮", "干": "幹", "罕见": "罕見"},
    "s2hk.json": {"发展": "發展", "头发": "頭髮", "罕见": "罕見"},
    "t2s.json": {"發": "发", "頭": "头", "髮": "发", "乾": "干", "幹": "干", "見": "见"},
}


def fake_converter(table):
    return lambda words: [table.get(word, word) for word in words]


def fixture_counts():
    with open(FIXTURE, encoding="utf-8") as handle:
        return bwl.counted_words(bwl.read_unigrams(handle))


def test_unigrams_of_the_fixture():
    # Markers are left out, a line without a backoff is read, and the
    # 2-grams after the section (发展 again, <s>) are not.
    with open(FIXTURE, encoding="utf-8") as handle:
        unigrams = bwl.read_unigrams(handle)
    assert unigrams == [("发展", -1.30103), ("头发", -2.0), ("干", -3.0), ("乾", -3.0),
                        ("罕见", -9.5), ("了", -4.69897)]
    assert bwl.counted_words(unigrams) == {
        "发展": 50_000_000, "头发": 10_000_000, "干": 1_000_000, "乾": 1_000_000,
        "罕见": 1, "了": 20_000}


@pytest.mark.parametrize("text, message", [
    ("\\1-grams:\n-1.0 word\n", "line 2"),                  # spaces, not tabs
    ("\\1-grams:\n-1.0\tword\t0\textra\n", "line 2"),
    ("\\1-grams:\n-1.0\t\t0\n", "line 2"),                   # empty word
    ("\\data\\\n\n\\1-grams:\nabc\tword\t0\n", "line 4: log10p is not a number"),
    ("\\data\\\nngram 1=1\n", "no \\1-grams: section"),
])
def test_malformed_models_are_refused(text, message):
    with pytest.raises(bwl.BuildError, match=message.replace("\\", "\\\\")):
        bwl.read_unigrams(io.StringIO(text))


@pytest.mark.parametrize("log10p, count", [
    (0.0, 1_000_000_000),
    (-3.0, 1_000_000),
    (-8.5, 3),          # 3.16 rounds down
    (-9.5, 1),          # rounds to 0: every word keeps a count of at least 1
    (-30.0, 1),
])
def test_unigram_count(log10p, count):
    assert bwl.unigram_count(log10p) == count


@pytest.mark.parametrize("count, digits, rounded", [
    (0, 2, 0),
    (7, 2, 7),
    (99, 2, 99),
    (124, 2, 120),
    (125, 2, 130),              # half up, not to even
    (995, 2, 1000),             # gains a digit
    (11_231_483, 2, 11_000_000),
    (11_231_483, 3, 11_200_000),
    (11_231_483, 0, 11_231_483),
])
def test_round_significant(count, digits, rounded):
    assert bwl.round_significant(count, digits) == rounded


def test_traditional_forms_take_their_words_counts():
    counts = fixture_counts()
    forms = bwl.merge_forms(counts, [fake_converter(FAKE_TABLES[c]) for c in bwl.TRADITIONAL_CONFIGS])
    assert forms == {
        "發展": 50_000_000,     # one form of three conversions: counted once
        "頭髮": 10_000_000,
        "乾": 2_000_000,        # 干 by s2t plus 乾 itself
        "幹": 1_000_000,
        "干": 1_000_000,
        "罕見": 1,
        "了": 20_000,
    }


def test_a_converter_that_loses_words_is_refused():
    with pytest.raises(bwl.BuildError, match="returned 1 words for 2"):
        bwl.merge_forms({"甲": 1, "乙": 1}, [lambda words: words[:1]])


@pytest.mark.parametrize("cap, expected", [
    # 1,049 and 1,000 both round to 1,000: the cut is made before rounding,
    # so b (1,049) stays and a does not, although a sorts first among equals.
    (2, [("c", 1100), ("b", 1000)]),
    (0, [("c", 1100), ("b", 1000), ("a", 1000)]),
    (5, [("c", 1100), ("b", 1000), ("a", 1000)]),
])
def test_ranked_cuts_on_exact_counts(cap, expected):
    assert bwl.ranked({"b": 1049, "a": 1000, "c": 1100}, cap, 2) == expected


def test_fixture_lists():
    counts = fixture_counts()
    forms = bwl.merge_forms(counts, [fake_converter(FAKE_TABLES[c]) for c in bwl.TRADITIONAL_CONFIGS])
    traditional = bwl.list_text(["header"], bwl.ranked(forms, 6, 2)).decode("utf-8")
    assert traditional == ("# header\n發展\t50000000\n頭髮\t10000000\n乾\t2000000\n"
                           "干\t1000000\n幹\t1000000\n了\t20000\n")
    simplified = bwl.list_text([], bwl.ranked(counts, 0, 2)).decode("utf-8")
    assert simplified.splitlines()[0] == "发展\t50000000"
    assert simplified.splitlines()[-1] == "罕见\t1"


# ---------------------------------------------------------------------------
# The binary model

def as_float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


@pytest.mark.parametrize("text", ["-5.591673", "-6.2637887", "-1.9495629", "-0.30103", "-3", "0"])
def test_float32_scores_give_the_arpa_values_back(text):
    assert bwl.float32_shortest(as_float32(float(text))) == float(text)


@pytest.mark.parametrize("data, message", [
    (b"mmap lm\0\0\x01words\0", "no vocabulary"),
    (b"mmap lm\0<unk>\0word", "no vocabulary"),
    (b"mmap lm\0<unk>\0\xff\xfe\0", "not UTF-8"),
])
def test_binary_vocabulary_refuses_damaged_models(data, message):
    with pytest.raises(bwl.BuildError, match=message):
        bwl.binary_vocabulary(data)


@pytest.fixture
def fake_kenlm(tmp_path, monkeypatch):
    """A binary model of the fixture's unigrams and a kenlm module that reads
    it as KenLM does: float32 scores, <unk> not "in" the model."""
    with open(FIXTURE, encoding="utf-8") as handle:
        scores = {word: as_float32(log10p) for word, log10p in bwl.read_unigrams(handle)}
    path = tmp_path / "zh_CN.lm"
    path.write_bytes(b"mmap lm\0\0\x07" + b"".join(w.encode() + b"\0" for w in ["<unk>", *scores]))

    class Model:
        def __init__(self, name):
            assert name == str(path)

        def __contains__(self, word):
            return word in scores

        def score(self, word, bos, eos):
            assert not bos and not eos
            return scores[word]

    monkeypatch.setitem(sys.modules, "kenlm", types.SimpleNamespace(Model=Model))
    (tmp_path / "doc" / bwl.BINARY_PACKAGE).mkdir(parents=True)
    (tmp_path / "doc" / bwl.BINARY_PACKAGE / "copyright").write_bytes(b"Files: data/lm*.xz\n")
    monkeypatch.setattr(bwl, "BINARY_COPYRIGHT_DIR", tmp_path / "doc")
    return path


def test_binary_model_gives_the_counts_of_the_arpa_model(fake_kenlm):
    model = bwl.libime_from_binary(fake_kenlm)
    assert bwl.counted_words(model["unigrams"]) == fixture_counts()
    assert model["copyright"] == b"Files: data/lm*.xz\n"
    assert list(model["inputs"]["files"]) == ["zh_CN.lm"]


# ---------------------------------------------------------------------------
# The opencc program

def write_program(path, body):
    path.write_text(f"#!{sys.executable}\nimport sys\n{body}\n", encoding="utf-8")
    path.chmod(0o755)
    return str(path)


def test_opencc_converter_sends_one_word_a_line(tmp_path):
    # Reverses each line: a word must come back alone, in its place.
    program = write_program(tmp_path / "opencc", "for line in sys.stdin.read().split('\\n')[:-1]:\n"
                                                 "    sys.stdout.write(line[::-1] + '\\n')")
    convert = bwl.opencc_converter("s2t.json", program)
    assert convert(["发展", "头发", "干"]) == ["展发", "发头", "干"]


def test_opencc_converter_reports_failure(tmp_path):
    program = write_program(tmp_path / "opencc", "sys.exit('bad config')")
    with pytest.raises(bwl.BuildError, match="bad config"):
        bwl.opencc_converter("s2t.json", program)(["发展"])
    with pytest.raises(bwl.BuildError, match="cannot run"):
        bwl.opencc_converter("s2t.json", str(tmp_path / "missing"))(["发展"])


@pytest.mark.skipif(shutil.which("opencc") is None, reason="opencc is not installed")
def test_the_bundled_script_characters_are_what_opencc_makes():
    bundled = HERE.parent / "src" / "tessera_segment" / "data" / bwl.CHARACTERS_NAME
    assert bwl.characters_text() == bundled.read_bytes()


@pytest.mark.skipif(shutil.which("opencc") is None, reason="opencc is not installed")
def test_real_opencc_converts_each_word_alone():
    # 发 is 發 in 发展 but 髮 in 头发: phrase tables apply within a word.
    assert bwl.opencc_converter("s2t.json")(["发展", "头发", "干"]) == ["發展", "頭髮", "幹"]


# ---------------------------------------------------------------------------
# Source package and the whole build

def add_bytes(tar, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    tar.addfile(info, io.BytesIO(data))


def tar_xz(members):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:xz") as tar:
        for name, data in members.items():
            add_bytes(tar, name, data)
    return out.getvalue()


@pytest.fixture
def download_dir(tmp_path):
    """A libime source package as apt-get source leaves it, with the fixture model."""
    directory = tmp_path / "download"
    directory.mkdir()
    model = tar_xz({"lm_sc.arpa": FIXTURE.read_bytes()})
    files = {
        "libime_9.9.orig.tar.xz": tar_xz({"libime-9.9/README": b"libime\n",
                                          "libime-9.9/data/lm_sc.arpa-20990101.tar.xz": model}),
        "libime_9.9-1.debian.tar.xz": tar_xz({"debian/copyright": b"Files: data/lm*.xz\n"}),
    }
    sums = ""
    for name, data in files.items():
        (directory / name).write_bytes(data)
        sums += f" {hashlib.sha256(data).hexdigest()} {len(data)} {name}\n"
    (directory / "libime_9.9-1.dsc").write_text(
        f"Source: libime\nVersion: 9.9-1\nChecksums-Sha256:\n{sums}", encoding="utf-8")
    return directory


def test_source_package_is_checked_against_its_dsc(download_dir):
    package = bwl.source_package(download_dir)
    assert package["version"] == "9.9-1"
    unigrams, hashes = bwl.read_model_unigrams(package["orig"])
    assert len(unigrams) == 6
    assert set(hashes) == {"data/lm_sc.arpa-20990101.tar.xz", "lm_sc.arpa"}
    with open(package["orig"], "ab") as handle:
        handle.write(b"\0")
    with pytest.raises(bwl.BuildError, match="SHA-256 differs"):
        bwl.source_package(download_dir)


def test_build_twice_gives_the_same_bytes(tmp_path, download_dir, monkeypatch):
    opencc_data = tmp_path / "opencc-data"
    opencc_data.mkdir()
    for config in bwl.OPENCC_CONFIGS:
        (opencc_data / config).write_text(json.dumps(
            {"conversion_chain": [{"dict": {"type": "ocd2", "file": config + ".ocd2"}}]}))
        (opencc_data / (config + ".ocd2")).write_bytes(config.encode())
    licences = tmp_path / "common-licenses"
    licences.mkdir()
    for licence in bwl.LICENCE_FILES.values():
        (licences / licence).write_text(licence)
    (tmp_path / "opencc-copyright").write_text("Files: *\n")
    monkeypatch.setattr(bwl, "OPENCC_DATA", opencc_data)
    monkeypatch.setattr(bwl, "COMMON_LICENSES", licences)
    monkeypatch.setattr(bwl, "OPENCC_COPYRIGHT", tmp_path / "opencc-copyright")
    # A fake opencc that converts by FAKE_TABLES, chosen by its -c argument.
    program = write_program(tmp_path / "opencc", (
        f"tables = {FAKE_TABLES!r}\n"
        "table = tables[sys.argv[2]]\n"
        "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
        "    sys.stdout.buffer.write((table.get(line, line) + '\\n').encode('utf-8'))"))
    caps = {"simplified": 0, "traditional": 6}

    outputs = []
    for run in ("first", "second"):
        out = tmp_path / run
        provenance = bwl.build(out, bwl.libime_from_source(download_dir), caps, 2, program)
        files = {path.name: path.read_bytes() for path in sorted(out.iterdir())}
        assert not [name for name in files if name.startswith(".")], "a temporary file is left"
        outputs.append(files)
    assert outputs[0] == outputs[1]

    files = outputs[0]
    recorded = json.loads(files[bwl.PROVENANCE_NAME])
    assert recorded == provenance
    assert recorded["outputs"] == {name: hashlib.sha256(data).hexdigest()
                                   for name, data in files.items() if name != bwl.PROVENANCE_NAME}
    assert recorded["inputs"]["libime"]["version"] == "9.9-1"
    traditional = files["words-traditional.txt"].decode("utf-8").splitlines()
    assert [line for line in traditional if not line.startswith("#")] == [
        "發展\t50000000", "頭髮\t10000000", "乾\t2000000", "干\t1000000", "幹\t1000000", "了\t20000"]
    notice = files[bwl.NOTICE_NAME].decode("utf-8")
    assert recorded["outputs"]["words-traditional.txt"] in notice
    assert "the 6 highest-counted of 7" in notice
    marks = dict(line.split("\t") for line in files[bwl.CHARACTERS_NAME].decode("utf-8").splitlines()
                 if not line.startswith("#"))
    assert marks == {"traditional": "乾幹發見頭髮", "simplified": "发头干见"}  # code-point order
