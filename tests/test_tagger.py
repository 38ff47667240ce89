"""The character tagger: what it learns that the trained list's route cannot, its model
file's checks, determinism, user words, and the command's refusals of bad input."""

import subprocess
import sys
import threading

import pytest

from tessera_segment import TrainingError, load, load_trained, train
from tessera_segment import _engine, tagger as tagger_module, training

COMMAND = [sys.executable, "-m", "tessera_segment"]

# Lines of other words, so that the corpus has the size at which a list's
# route prefers a listed word over the words it is made of.
FILLER = ["他们 去 学校 看 书", "我们 的 老师 很 好", "学生 们 在 公园 里 玩"] * 80
# Two conventions for one word: JOINED writes 新世纪 as one word, SPLIT as
# 新 世纪, but once, in a name, joined: then SPLIT's word list holds 新世纪
# too, and its route joins it wherever it occurs.
JOINED = ["我们 迎接 新世纪", "新世纪 的 第一 天", "他们 迎接 新世纪"] * 10 + FILLER
SPLIT = (["我们 迎接 新 世纪", "新 世纪 的 第一 天", "他们 迎接 新 世纪"] * 10
         + ["新世纪 公司 成立"] + FILLER)
TEXT = "我们迎接新世纪"


def run(*args, stdin=""):
    return subprocess.run([*COMMAND, *map(str, args)], input=stdin.encode("utf-8"),
                          capture_output=True, timeout=120)


@pytest.fixture(scope="module")
def trained():
    return {"joined": train(JOINED), "split": train(SPLIT)}


def test_the_tagger_learns_each_corpus_convention_where_the_route_cannot(trained):
    assert load(model=trained["joined"]).segment_line(TEXT) == ["我们", "迎接", "新世纪"]
    assert load(model=trained["split"]).segment_line(TEXT) == ["我们", "迎接", "新", "世纪"]
    # The route of SPLIT's list takes the listed word.
    assert load(model=trained["split"], tagger=False).segment_line(TEXT) == \
        ["我们", "迎接", "新世纪"]


def test_han_runs_are_cut_at_the_gold_boundaries_and_the_token_rules():
    # 2002年 is a token of its own (the unit joins its number), so the run
    # after it starts at 去; a word reaching past a run's edge ends there.
    assert tagger_module.han_runs(["我们", "在", "2002", "年", "去", "公园", "，", "好"]) == \
        ["我们 在", "去 公园", "好"]
    assert tagger_module.han_runs(["A型", "血"]) == ["型 血"]


def test_the_same_corpus_and_seed_give_the_same_model_file(tmp_path):
    for name in ("a", "b"):
        train(SPLIT, seed=7).save(tmp_path / name)
    first, second = ((tmp_path / name / training.TAGGER_FILE).read_bytes() for name in "ab")
    assert first == second
    loaded = load_trained(tmp_path / "a")
    assert loaded.tagger.lexicon == "simplified"
    assert loaded.tagger.info["seed"] == 7
    assert load(model=loaded).segment_line(TEXT) == load(model=train(SPLIT, seed=7)).segment_line(TEXT)


def test_held_out_f_is_reported_per_epoch_and_the_best_count_kept():
    reports = []
    trained = train(SPLIT, epochs=4, progress=lambda *report: reports.append(report))
    selection = [r for r in reports if not r[1]]
    assert [r[0] for r in selection] == [1, 2, 3, 4]
    assert all(0 <= r[2] <= 1 and r[4] == 4 for r in selection)
    best = max(selection, key=lambda r: (r[2], -r[0]))
    assert trained.tagger.epochs == best[0]
    # Then again on all the sentences, for that many epochs.
    assert [r[0] for r in reports if r[1]] == list(range(1, best[0] + 1))


def test_a_dev_file_picks_the_epochs_without_training_again(tmp_path):
    reports = []
    trained = train(SPLIT, epochs=3, dev=SPLIT[:30], progress=lambda *r: reports.append(r))
    assert [r[1] for r in reports] == [False] * 3
    assert trained.tagger.info["dev"] is True


def test_user_words_are_kept_whole_and_reach_the_lexicon(trained):
    segmenter = load(model=trained["split"], user_dicts=[{"迎接新": None}])
    assert segmenter.segment_line(TEXT) == ["我们", "迎接新", "世纪"]
    bound = trained["split"].tagger.bind([{"迎接新": None, "丁戊": 3, "己庚": 0}])
    plain = trained["split"].tagger.bind()
    assert bound.lexicon_size == plain.lexicon_size + 2


def test_one_tagger_decodes_alike_on_many_threads(trained):
    bound = trained["split"].tagger.bind()
    long_text = TEXT * 2000  # long enough that the call gives up the GIL
    expected = bound.route(long_text), bound.tags(TEXT)
    results = []
    start = threading.Barrier(4)

    def work():
        start.wait()
        # Each thread binds a tagger of its own at the same moment too, reading the bundled
        # list's lexicon image where the package has one.
        own = trained["split"].tagger.bind()
        for tagger in (bound,) * 5 + (own,):
            results.append((tagger.route(long_text), tagger.tags(TEXT)))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [expected] * 24


@pytest.mark.parametrize("damage, message", [
    (lambda data: data[:len(data) // 2], "truncated tagger model file"),
    (lambda data: data[:20], "truncated tagger model file"),
    (lambda data: b"", "not a tagger model file"),
    (lambda data: data[:200] + bytes([data[200] ^ 1]) + data[201:], "corrupt tagger model file"),
    (lambda data: data + b"\0", "corrupt tagger model file"),
    (lambda data: b"\x89PNG\r\n\x1a\n" + data[8:], "not a tagger model file"),
    (lambda data: data[:8] + b"\x09\0\0\0" + data[12:], "newer format"),
])
def test_a_damaged_model_file_is_refused_in_one_line_naming_it(tmp_path, trained, damage,
                                                               message):
    folder = tmp_path / "model"
    trained["split"].save(folder)
    path = folder / training.TAGGER_FILE
    path.write_bytes(damage(path.read_bytes()))
    with pytest.raises(TrainingError, match=message) as info:
        load_trained(folder)
    assert str(path) in str(info.value)
    result = run("--model", folder, stdin=TEXT + "\n")
    assert result.returncode == 2
    lines = result.stderr.decode("utf-8").splitlines()
    assert len(lines) == 1 and message in lines[0] and str(path) in lines[0]
    assert result.stdout == b""


def test_the_command_trains_the_tagger_and_says_when_it_uses_it(tmp_path):
    gold = tmp_path / "gold.txt"
    gold.write_text("\n".join(SPLIT) + "\n", encoding="utf-8")
    model = tmp_path / "model"
    result = run("train", gold, "-o", model, "--epochs", "3", "--seed", "5")
    assert result.returncode == 0, result.stderr
    stderr = result.stderr.decode("utf-8")
    assert "tagger: epoch 1/3, held-out F " in stderr
    assert sorted(p.name for p in model.iterdir()) == ["hmm.txt", "tagger.bin", "words.txt"]
    result = run("--model", model, stdin=TEXT + "\n")
    assert result.stdout.decode("utf-8") == "我们 迎接 新 世纪\n"
    assert "its tagger cuts the Han runs" in result.stderr.decode("utf-8")
    assert run("-q", "--model", model, "--no-tagger", stdin=TEXT + "\n").stdout.decode() == \
        "我们 迎接 新世纪\n"
    # --no-tagger at training: today's two files only.
    result = run("train", "-q", "--no-tagger", gold, "-o", tmp_path / "plain")
    assert result.returncode == 0
    assert sorted(p.name for p in (tmp_path / "plain").iterdir()) == ["hmm.txt", "words.txt"]


@pytest.mark.parametrize("content, args, message", [
    ("", [], "no words"),
    ("\n\n", [], "no words"),
    ("我 去 了 他 家\n你 来 了 我 家\n" * 5, [], "no word of two or more Han characters"),
    ("abc def ghi\n" * 5, [], "no word of two or more Han characters"),
    ("我们去公园学校的路上很长很长\n" * 3, [], "not a segmented gold file"),
    ("我们 去 公园\n", ["--epochs", "0"], "--epochs must be from 1 to 1000"),
    ("我们 去 公园\n", ["--dev", "{tmp}/missing.txt"], "cannot read gold file"),
])
def test_bad_training_input_is_one_line_and_leaves_no_folder(tmp_path, content, args, message):
    gold = tmp_path / "gold.txt"
    gold.write_text(content, encoding="utf-8")
    out = tmp_path / "out"
    result = run("train", gold, "-o", out, *[a.format(tmp=tmp_path) for a in args])
    assert result.returncode == 2
    lines = result.stderr.decode("utf-8").strip().splitlines()
    assert message in lines[-1], lines
    assert not any("Traceback" in line for line in lines)
    assert not out.exists()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["gold.txt"]


def test_the_engine_checks_its_arguments(trained):
    model = trained["split"].tagger.model
    with pytest.raises(TypeError, match="argument 'model'"):
        _engine.Tagger("not a model", [], [])
    with pytest.raises(TypeError, match="argument 'lexicon': item 1"):
        _engine.Tagger(model, ["公园", 3], [])
    with pytest.raises(ValueError, match="epochs must be from 1 to 1000"):
        _engine.train_tagger(["我们 去"], [], [], 0, 0, "", None)
    with pytest.raises(ValueError, match="no sentence"):
        _engine.train_tagger([" "], [], [], 3, 0, "", None)
    with pytest.raises(ZeroDivisionError):
        _engine.train_tagger(["我们 去"], [], [], 3, 0, "", lambda *report: 1 / 0)
    assert model.with_note("x").note == "x" and model.with_note("x").feature_count == \
        model.feature_count


class Text(str):
    pass


@pytest.mark.parametrize("text", ["", "我", "我们迎接新世纪", "𠀀𠀁新世纪我们", Text("迎接新世纪")])
def test_route_cut_and_tags_give_one_segmentation(trained, text):
    bound = trained["split"].tagger.bind()
    route, tags, cut = bound.route(text), bound.tags(text), bound.cut(text)
    assert len(route) == len(text) + 1 and route[-1] == 0 and len(tags) == len(text)
    words, i = [], 0
    while i < len(text):
        words.append(text[i:route[i] + 1])
        i = route[i] + 1
    assert cut == " ".join(words) and type(cut) is str
    assert "".join("S" if len(w) == 1 else "B" + "M" * (len(w) - 2) + "E" for w in words) == tags


def test_ctrl_c_during_native_training_stops_it_at_the_next_epoch():
    import os
    import signal
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        def progress(epoch, *rest):
            if epoch == 1:  # the signal lands while the kernel trains, the GIL released
                threading.Thread(target=os.kill, args=(os.getpid(), signal.SIGINT)).start()

        with pytest.raises(KeyboardInterrupt):
            _engine.train_tagger(SPLIT * 4, [], [], 1000, 0, "", progress)
    finally:
        signal.signal(signal.SIGINT, previous)
