"""Training a word list and a B/M/E/S model from segmented text, saving it, and segmenting with it."""

import math
import os
import subprocess
import sys

import pytest

from tessera_segment import TrainingError, load, load_trained, train
from tessera_segment import training

COMMAND = [sys.executable, "-m", "tessera_segment"]
# A tiny segmented corpus: 張三 and 李四 are names that only the model can
# join (张 and 李 start words, 三 and 四 end them), and "，" is not Han.
CORPUS = [
    "我們 去 公園 ， 張三 去 學校",
    "李四 去 公園",
    "我們 的 學校",
]


def run(*args, stdin="", cwd=None):
    return subprocess.run([*COMMAND, *map(str, args)], input=stdin.encode("utf-8"),
                          capture_output=True, timeout=120, cwd=cwd)


@pytest.fixture
def gold(tmp_path):
    path = tmp_path / "gold.txt"
    path.write_text("\n".join(CORPUS) + "\n", encoding="utf-8")
    return path


def test_counts_and_a_model_of_proper_distributions():
    trained = train(CORPUS)
    assert trained.freq["去"] == 3 and trained.freq["，"] == 1 and trained.freq["我們"] == 2
    start, trans, emit = trained.hmm_model
    assert set(start) == {"B", "S"}
    assert {state: set(steps) for state, steps in trans.items()} == {
        "B": {"M", "E"}, "M": {"M", "E"}, "E": {"B", "S"}, "S": {"B", "S"}}
    for distribution in [start, *trans.values(), *emit.values()]:
        assert math.isclose(sum(math.exp(v) for v in distribution.values()), 1.0, rel_tol=1e-9)
    # Seen where it was, smoothed elsewhere; an ideograph never seen still has a value.
    assert emit["B"]["張"] > emit["E"]["張"] and emit["E"]["四"] > emit["B"]["四"]
    assert emit["S"]["鑫"] == min(emit["S"].values())


def test_lines_may_be_given_as_lists_of_words():
    trained = train(CORPUS)
    assert train([line.split() for line in CORPUS]).freq == trained.freq


def test_save_and_load_round_trip(tmp_path):
    trained = train(CORPUS)
    trained.save(tmp_path / "model")
    assert sorted(os.listdir(tmp_path)) == ["model"]
    loaded = load_trained(tmp_path / "model")
    assert loaded.freq == trained.freq
    for ours, theirs in zip(trained.hmm_model, loaded.hmm_model):
        assert ours == theirs


def test_a_failed_save_leaves_nothing_and_an_old_model_whole(tmp_path, monkeypatch):
    target = tmp_path / "model"
    train(["甲 乙"], tagger=False).save(target)
    before = {name: (target / name).read_bytes() for name in os.listdir(target)}

    def broken(self, path):
        open(path, "w").close()
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(training.TrainedModel, "_write_model", broken)
    with pytest.raises(TrainingError, match="No space left on device"):
        train(CORPUS).save(target)
    assert sorted(os.listdir(tmp_path)) == ["model"]
    assert {name: (target / name).read_bytes() for name in os.listdir(target)} == before


def test_a_folder_that_is_not_a_model_is_not_replaced(tmp_path):
    precious = tmp_path / "notes"
    precious.mkdir()
    (precious / "todo.txt").write_text("keep me")
    with pytest.raises(TrainingError, match="not a trained model folder"):
        train(CORPUS).save(precious)
    assert os.listdir(precious) == ["todo.txt"]


@pytest.mark.parametrize("content, message", [
    ("start\tB\t-0.5\nstart\tX\t-1\n", "hmm.txt:2: not a model line"),
    ("start\tB\tnan-ish\n", "hmm.txt:1: not a model line"),
    ("start\tB\t-0.5\n", "incomplete model"),
])
def test_a_broken_model_file_is_reported_with_its_line(tmp_path, content, message):
    train(CORPUS).save(tmp_path / "model")
    (tmp_path / "model" / "hmm.txt").write_text(content, encoding="utf-8")
    with pytest.raises(TrainingError, match=message):
        load_trained(tmp_path / "model")


def test_the_api_segments_with_the_list_and_with_the_model(tmp_path):
    train(CORPUS).save(tmp_path / "model")
    assert load(model=tmp_path / "model", tagger=False).segment_line("張四去學校") == \
        ["張", "四", "去", "學校"]
    assert load(model=tmp_path / "model", hmm=True).segment_line("張四去學校") == \
        ["張四", "去", "學校"]
    with pytest.raises(ValueError):
        load(dictionary=tmp_path / "x", model=tmp_path / "model")


def test_train_and_model_on_the_command_line(tmp_path, gold):
    model = tmp_path / "model"
    result = run("train", gold, "-o", model)
    assert result.returncode == 0, result.stderr
    assert b"trained 8 words from 3 lines" in result.stderr
    line = "張四去學校，我們去公園\n"
    assert run("-q", "--model", model, "--no-tagger", stdin=line).stdout.decode() == \
        "張 四 去 學校 ， 我們 去 公園\n"
    assert run("-q", "--model", model, "--hmm", stdin=line).stdout.decode() == \
        "張四 去 學校 ， 我們 去 公園\n"
    users = tmp_path / "users.txt"
    users.write_text("去學校\n", encoding="utf-8")
    assert run("-q", "--model", model, "--no-tagger", "--user-dict", users,
               stdin=line).stdout.decode() == "張 四 去學校 ， 我們 去 公園\n"


@pytest.mark.parametrize("args, message", [
    (["--model", "{model}", "--dict", "{gold}"], "cannot be combined with --dict"),
    (["--model", "{model}", "--script", "traditional"], "cannot be combined with --script"),
    (["--model", "{tmp}/nothing"], "not a trained model folder"),
    (["train", "{tmp}/plain.txt", "-o", "{tmp}/out"], "not a segmented gold file"),
    (["train", "{gold}"], "required: --output/-o"),
])
def test_model_usage_errors(tmp_path, gold, args, message):
    train(CORPUS).save(tmp_path / "model")
    (tmp_path / "plain.txt").write_text("我們去公園學校的路上很長很長\n" * 3, encoding="utf-8")
    fill = {"model": tmp_path / "model", "gold": gold, "tmp": tmp_path}
    result = run(*[arg.format(**fill) for arg in args])
    assert result.returncode == 2
    assert message in result.stderr.decode("utf-8")
    assert b"Traceback" not in result.stderr
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("args", [["-q", "./train"], ["-q", "--", "train"],
                                  ["--script", "traditional", "-q", "train"]])
def test_a_file_named_train_is_segmented(tmp_path, args):
    # Only "train" first, or after options that train takes too, asks for training.
    (tmp_path / "train").write_text("我們\n", encoding="utf-8")
    result = run(*args, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.decode("utf-8") == "我們\n"


@pytest.mark.parametrize("args", [["train", "-"], ["-q", "train", "-"], ["--quiet", "train", "-q", "-"]],
                         ids=["stdin", "global-option", "both"])
def test_train_reads_standard_input_and_takes_options_before_its_name(tmp_path, gold, args):
    model = tmp_path / "model"
    result = run(*args, "-o", model, stdin=gold.read_text(encoding="utf-8"))
    assert result.returncode == 0, result.stderr
    quiet = "-q" in args or "--quiet" in args
    trained = b"tessera-segment: trained 8 words from 3 lines into " + str(model).encode()
    if quiet:
        assert result.stderr == b""
    else:
        assert trained in result.stderr.splitlines()
    assert load_trained(model).freq == train(CORPUS).freq


@pytest.mark.parametrize("args, output, stdin, message", [
    # The folder of a model being trained again from its own list.
    (["{model}/words.txt"], "{model}", None,
     "refusing to write {model}: it holds the input {model}/words.txt"),
    (["-"], "{model}", "{model}/words.txt",
     "refusing to write {model}: it holds the input standard input"),
    (["{gold}", "{model}/../model/hmm.txt"], "{model}", None,
     "refusing to write {model}: it holds the input {model}/../model/hmm.txt"),
    (["{gold}"], "{gold}", None, "refusing to write {gold}: it is the input {gold}"),
    # A word list given as the corpus: its counts would become words.
    (["{tmp}/list.txt"], "{model}", None,
     "{tmp}/list.txt: not a segmented gold file: 3 of its 4 lines are 'word<TAB>count', "
     "the lines of a word list"),
], ids=["model-words", "model-words-on-stdin", "model-folder-by-another-path", "gold-itself",
        "word-list"])
def test_train_never_harms_its_input(tmp_path, gold, args, output, stdin, message):
    model = tmp_path / "model"
    train(["甲 乙"], tagger=False).save(model)
    before = {name: (model / name).read_bytes() for name in os.listdir(model)}
    (tmp_path / "list.txt").write_text("# a word list\n我們\t2\n學校\t1\t n\n去\t3\n",
                                       encoding="utf-8")
    fill = {"model": model, "gold": gold, "tmp": tmp_path}
    gold_before = gold.read_bytes()
    output = output.format(**fill)
    if stdin is None:
        result = run("train", *[arg.format(**fill) for arg in args], "-o", output)
    else:
        with open(stdin.format(**fill), "rb") as handle:
            result = subprocess.run([*COMMAND, "train", *args, "-o", output], stdin=handle,
                                    capture_output=True, timeout=120)
    assert result.returncode == 2
    assert result.stderr.decode("utf-8") == f"tessera-segment: {message.format(**fill)}\n"
    assert {name: (model / name).read_bytes() for name in os.listdir(model)} == before
    assert gold.read_bytes() == gold_before
    assert sorted(os.listdir(tmp_path)) == ["gold.txt", "list.txt", "model"]
