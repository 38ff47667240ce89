"""The neural tier end to end on a tiny BERT built here: fine-tuning, ONNX decoding, the command.

The base model is made from a config in this file (two layers, randomly
initialised, its vocabulary the fixture's characters), so nothing is
downloaded. Skipped where the neural extra is not installed; the neural CI
leg installs it and fails on a skip.
"""

import json
import os
import random
import re
import resource
import signal
import subprocess
import sys

import pytest

torch = pytest.importorskip("torch")
transformers = pytest.importorskip("transformers")
pytest.importorskip("onnxruntime")
pytest.importorskip("onnx")

from tessera_segment.neural import NeuralError  # noqa: E402
from tessera_segment.neural import finetune, teacher  # noqa: E402
from tessera_segment.neural.folder import ONNX_FILE, CharacterTable, read_manifest  # noqa: E402
from tessera_segment.neural.segmenter import NeuralSegmenter, load_neural, onnx_scorer  # noqa: E402

COMMAND = [sys.executable, "-m", "tessera_segment"]
# The convention to learn: these words, and only they, in any order.
WORDS = ["中国", "人民", "银行", "我", "在", "的", "工作", "上海", "学生", "是", "图书馆", "今天"]
OTHER = "，。ab12:/.w"


def gold_lines(count, seed):
    rng = random.Random(seed)
    return [" ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 9))) + " 。"
            for _ in range(count)]


@pytest.fixture(scope="module")
def base(tmp_path_factory):
    """A tiny randomly initialised BERT folder with its tokenizer."""
    folder = tmp_path_factory.mktemp("base")
    vocab = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]",
             *sorted(set("".join(WORDS)) | set(OTHER))]
    tokenizer = transformers.BertTokenizerFast(vocab={t: i for i, t in enumerate(vocab)})
    config = transformers.BertConfig(vocab_size=len(vocab), hidden_size=32, num_hidden_layers=2,
                                     num_attention_heads=2, intermediate_size=64,
                                     max_position_embeddings=64)
    torch.manual_seed(0)
    transformers.BertModel(config).save_pretrained(folder)
    tokenizer.save_pretrained(folder)
    return folder


@pytest.fixture(scope="module")
def gold(tmp_path_factory):
    path = tmp_path_factory.mktemp("gold") / "gold.txt"
    path.write_text("\n".join(gold_lines(400, 1)) + "\n", encoding="utf-8")
    return path


def settings(base, **kw):
    kw = {"epochs": 3, "threads": 2, "batch_size": 16, "learning_rate": 2e-3, **kw}
    return finetune.Settings(base_model=str(base), **kw)


@pytest.fixture(scope="module")
def model(base, gold, tmp_path_factory):
    """A neural folder fine-tuned on the fixture, and its manifest."""
    folder = tmp_path_factory.mktemp("trained") / "model"
    manifest = finetune.fine_tune([str(gold)], str(folder), settings(base))
    return folder, manifest


def f_of(segmenter, lines):
    return finetune.f_score(segmenter, [line.split() for line in lines])


def test_fine_tuning_learns_the_corpus_convention(base, model):
    folder, manifest = model
    unseen = gold_lines(60, 2)
    assert f_of(load_neural(str(folder)), unseen) >= 0.97
    # The same model before fine-tuning knows nothing of it.
    tokenizer, untrained = finetune.load_base(str(base))
    untrained.eval()
    characters = CharacterTable.from_vocabulary(tokenizer.get_vocab(), tokenizer.unk_token_id)
    before = NeuralSegmenter(finetune.torch_scorer(untrained), read_manifest(str(folder)),
                             characters)
    assert f_of(before, unseen) < 0.8
    assert manifest["held_out_f"] >= 0.97 and manifest["onnx"] in ("int8", "fp32")
    assert sorted(os.listdir(folder)) == ["characters.txt", "manifest.json", "model.onnx",
                                          "weights", "words.txt"]


def test_the_onnx_files_tag_as_the_framework_does(model, tmp_path):
    folder, _ = model
    weights = transformers.AutoModelForTokenClassification.from_pretrained(
        str(folder / "weights"), attn_implementation="eager").eval()
    manifest = read_manifest(str(folder))
    characters = CharacterTable.read(str(folder / "characters.txt"), manifest["unk_id"])
    fp32 = tmp_path / "fp32.onnx"
    finetune.export_onnx(weights, str(fp32), manifest["max_length"])
    lines = ["".join(line.split()) for line in gold_lines(40, 3)] + ["中国" * 100]
    framework = NeuralSegmenter(finetune.torch_scorer(weights), manifest, characters)
    exported = NeuralSegmenter(onnx_scorer(str(fp32)), manifest, characters)
    assert exported.segment_lines(lines) == framework.segment_lines(lines)
    # The scores themselves, not only the paths through them.
    import numpy
    ids = numpy.array([[manifest["cls_id"], *characters.encode("中国人民在银行"),
                        manifest["sep_id"]]])
    mask = numpy.ones_like(ids)
    numpy.testing.assert_allclose(onnx_scorer(str(fp32))(ids, mask),
                                  finetune.torch_scorer(weights)(ids, mask), atol=1e-4)


def test_long_lines_are_cut_and_joined_back_exactly(model):
    folder, _ = model
    segmenter = load_neural(str(folder))
    rng = random.Random(4)
    # Far past the 62 characters the model reads at once, with and without marks.
    words = [rng.choice(WORDS) for _ in range(700)]
    marked = "".join(w + ("，" if i % 15 == 14 else "") for i, w in enumerate(words))
    for line in (marked, "".join(words), "我" * 500):
        out = segmenter.segment_line(line)
        assert "".join(out) == line
    out = segmenter.segment_line("".join(words))
    right = sum(a == b for a, b in zip(out, words))
    assert out == words or right / len(words) > 0.95


def test_tokens_stay_whole_and_user_words_are_forced(model):
    folder, _ = model
    segmenter = load_neural(str(folder), user_words=[{"民银": None, "今天是": 5}])
    line = "我在ab12工作 http://w.ab/12 12:12 我的人民银行今天是"
    words = segmenter.segment_line(line)
    assert words[:4] == ["我", "在", "ab12", "工作"]
    assert "http://w.ab/12" in words and "12:12" in words
    assert "民银" in words and "今天是" in words
    assert [(w, s, e) for w, s, e in segmenter.tokenize(line) if line[s:e] != w] == []


def write_text(path, lines):
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")
    return path


def run(*args, env=None, preexec_fn=None):
    return subprocess.run([*COMMAND, *map(str, args)], capture_output=True, text=True,
                          timeout=300, env=env, preexec_fn=preexec_fn)


def test_the_command_segments_the_same_for_any_jobs(model, tmp_path):
    folder, _ = model
    text = write_text(tmp_path / "in.txt", ["".join(line.split()) for line in gold_lines(300, 5)]
                      + ["", "我在" * 300, "ab 12"])
    outputs = []
    for jobs in (1, 2):
        result = run("-q", "--model", folder, "--jobs", jobs, text)
        assert result.returncode == 0, result.stderr
        outputs.append(result.stdout)
    assert outputs[0] == outputs[1]
    lines = outputs[0].split("\n")
    assert len(lines) == 304 and lines[300] == "" and lines[302] == "ab 12"
    scored = run("-q", "--model", folder, "--eval",
                 write_text(tmp_path / "g.txt", gold_lines(300, 5) + ["", "我 在" * 300, "ab 12"]),
                 text)
    assert scored.returncode == 0 and "OOV recall" in scored.stdout, scored.stderr


def test_the_teacher_trains_a_native_model_that_the_command_loads(model, gold, tmp_path):
    folder, _ = model
    raw = write_text(tmp_path / "raw.txt", ["".join(line.split()) for line in gold_lines(50, 6)])
    out = tmp_path / "native"
    result = run("train", "-q", "--teacher", folder, "--raw", raw, gold, "-o", out)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    # Without -q and off a terminal, the teacher's reading is told once, at its end.
    result = run("train", "--teacher", folder, "--raw", raw, gold, "-o", out)
    told = [line for line in result.stderr.splitlines() if "teacher:" in line]
    assert result.returncode == 0 and len(told) == 1 and re.fullmatch(
        r"tessera-segment: teacher: read 50 lines, [\d,]+ characters, in \d+ s \([\d,]+ chars/s\)",
        told[0]), result.stderr
    segmented = run("-q", "--model", out, "--hmm", raw)
    assert segmented.returncode == 0 and len(segmented.stdout.split("\n")) == 51, segmented.stderr
    # What the native trainer is handed: the gold's lines, weighted, then the teacher's of the
    # raw text.
    handed = []

    class Saved:
        def save(self, folder):
            handed.append(folder)

    def trainer(lines):
        handed.append(list(lines))
        return Saved()

    lines = ["".join(line.split()) for line in gold_lines(50, 6)]
    _, taught = teacher.distil(str(folder), [str(raw)], [str(gold)], str(tmp_path / "x"),
                               trainer=trainer)
    expected = [line.split() for line in gold.read_text(encoding="utf-8").splitlines()]
    assert taught == 50 and handed == [
        expected * teacher.GOLD_WEIGHT + load_neural(str(folder)).segment_lines(lines),
        str(tmp_path / "x")]


def test_the_teacher_keeps_only_lines_it_is_sure_of(model):
    # Every character is S at 0.99, but 银, which is B at 0.6 and S at 0.4: the best path of
    # 银行 cuts it S S, so the line is as sure as that S, not as its likeliest tag.
    import math

    import numpy
    folder, _ = model
    manifest = read_manifest(str(folder))
    characters = CharacterTable.read(str(folder / "characters.txt"), manifest["unk_id"])
    doubtful = characters["银"]

    def scorer(ids, mask):
        out = numpy.full(ids.shape + (4,), math.log(0.01 / 3), dtype=numpy.float32)
        out[..., 3] = math.log(0.99)
        out[ids == doubtful] = numpy.log([0.6, 1e-6, 1e-6, 0.4])
        return out

    segmenter = NeuralSegmenter(scorer, manifest, characters)
    lines = ["我在上海", "我在银行", "ab12", "银"]
    found = segmenter.segment_lines_confidently(lines)
    assert [words for words, _ in found] == [list("我在上海"), list("我在银行"), ["ab12"], ["银"]]
    assert [round(confidence, 4) for _, confidence in found] == [0.99, 0.4, 1.0, 1.0]
    assert teacher.teach(segmenter, lines, min_confidence=0.5) == [
        list("我在上海"), ["ab12"], ["银"]]
    assert teacher.teach(segmenter, lines) == [words for words, _ in found]


def test_the_teacher_tells_its_progress_after_each_call(model, monkeypatch):
    import numpy
    folder, _ = model
    manifest = read_manifest(str(folder))
    characters = CharacterTable.read(str(folder / "characters.txt"), manifest["unk_id"])
    segmenter = NeuralSegmenter(lambda ids, mask: numpy.zeros(ids.shape + (4,), numpy.float32),
                                manifest, characters)
    monkeypatch.setattr(teacher, "LINES_PER_CALL", 2)
    told = []
    teacher.teach(segmenter, ["我在", "上海", "银行", "我", "在上海"], progress=lambda *line: told.append(line))
    assert [done for _, done in told] == [False, False, True]
    assert [text.split("  ")[0] for text, _ in told[:2]] == ["teacher: 2/5 lines", "teacher: 4/5 lines"]
    assert told[2][0].startswith("teacher: read 5 lines, 10 characters, in ")


def one_line(result):
    lines = result.stderr.strip().splitlines()
    assert result.returncode != 0 and len(lines) == 1, result.stderr
    return lines[0]


def no_leftovers(folder):
    parent = folder.parent
    return not folder.exists() and not [p for p in os.listdir(parent) if ".part" in p]


@pytest.mark.parametrize("case", ["unknown name", "empty folder", "folder of junk"])
def test_a_base_model_that_cannot_be_had_is_one_line(case, gold, tmp_path):
    env = {**os.environ, "HF_HUB_OFFLINE": "1"}  # no download, whatever the machine reaches
    if case == "unknown name":
        base = "tessera-test/no-such-model"
    else:
        base = tmp_path / "base"
        base.mkdir()
        if case == "folder of junk":
            (base / "config.json").write_text("{not json", encoding="utf-8")
    out = tmp_path / "out"
    line = one_line(run("train", "-q", "--neural", "--base-model", base, gold, "-o", out,
                        env=env))
    assert str(base) in line and "--base-model DIR" in line
    assert no_leftovers(out)


@pytest.mark.parametrize("layers, kept", [(None, 2), (1, 1), (3, None)])
def test_layers_are_the_base_models_first_ones_never_new_ones(base, layers, kept):
    # The fixture's base has 2 layers: the default keeps both, 3 would add a random one.
    if kept is None:
        with pytest.raises(NeuralError, match="has 2 layers: --layers 3"):
            finetune.load_base(str(base), layers)
        return
    _, model = finetune.load_base(str(base), layers)
    assert model.config.num_hidden_layers == len(model.bert.encoder.layer) == kept


def test_an_unsegmented_gold_file_is_one_line(base, tmp_path):
    raw = write_text(tmp_path / "raw.txt", ["我在上海工作今天是学生"] * 20)
    out = tmp_path / "out"
    line = one_line(run("train", "-q", "--neural", "--base-model", base, raw, "-o", out))
    assert "not a segmented gold file" in line and no_leftovers(out)


def test_a_corrupt_onnx_file_is_one_line(model, tmp_path):
    folder, _ = model
    broken = tmp_path / "broken"
    subprocess.run(["cp", "-r", str(folder), str(broken)], check=True)
    data = (broken / ONNX_FILE).read_bytes()
    (broken / ONNX_FILE).write_bytes(data[:len(data) // 3])
    text = write_text(tmp_path / "in.txt", ["我在上海"])
    line = one_line(run("--model", broken, text))
    assert ONNX_FILE in line and "not a usable ONNX model" in line


def limit_file_size():
    # Writes past 64 KiB fail with EFBIG, as on a disk that is full.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))


def test_a_full_disk_leaves_nothing_and_the_old_folder_as_it_was(model, base, gold, tmp_path):
    folder, _ = model
    out = tmp_path / "out"
    args = ["train", "-q", "--neural", "--base-model", base, "--epochs", 1, gold, "-o"]
    line = one_line(run(*args, out, preexec_fn=limit_file_size))
    assert "cannot write" in line and no_leftovers(out)
    # A folder there already is kept whole.
    subprocess.run(["cp", "-r", str(folder), str(out)], check=True)
    before = {name: os.path.getsize(out / name) for name in os.listdir(out)}
    one_line(run(*args, out, preexec_fn=limit_file_size))
    assert {name: os.path.getsize(out / name) for name in os.listdir(out)} == before
    assert not [p for p in os.listdir(tmp_path) if ".part" in p]


def test_an_interrupt_while_writing_leaves_no_folder(base, gold, tmp_path, monkeypatch):
    def interrupted(*args, **kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(finetune, "quantize", interrupted)
    out = tmp_path / "out"
    with pytest.raises(KeyboardInterrupt):
        finetune.fine_tune([str(gold)], str(out), settings(base, epochs=1))
    assert no_leftovers(out)


def test_a_folder_that_is_not_a_model_is_not_replaced(base, gold, tmp_path):
    out = tmp_path / "mine"
    out.mkdir()
    (out / "notes.txt").write_text("keep me", encoding="utf-8")
    with pytest.raises(NeuralError, match="not replaced"):
        finetune.fine_tune([str(gold)], str(out), settings(base, epochs=1))
    assert os.listdir(out) == ["notes.txt"]


def test_the_manifest_says_what_decodes(model):
    folder, manifest = model
    on_disk = json.loads((folder / "manifest.json").read_text(encoding="utf-8"))
    assert on_disk == manifest
    assert on_disk["labels"] == "BMES" and on_disk["max_length"] == 64
    assert abs(on_disk["held_out_f"] - on_disk[f"held_out_f_{on_disk['onnx']}"]) < 1e-9


def test_load_gives_the_neural_segmenter_of_a_neural_folder(model):
    import tessera_segment

    folder, _ = model
    line = "我在上海工作，今天是学生"
    assert tessera_segment.load(model=folder).segment_line(line) == \
        load_neural(str(folder)).segment_line(line)
    with pytest.raises(ValueError):
        tessera_segment.load(model=folder, hmm=True)


def test_ctrl_c_during_training_ends_the_run_and_leaves_no_folder(base, gold, tmp_path):
    out = tmp_path / "out"
    child = subprocess.Popen([*COMMAND, "train", "--neural", "--base-model", str(base),
                              "--epochs", "1000", "--jobs", "1", str(gold), "-o", str(out)],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        first = child.stderr.readline()  # the first epoch's line: training is under way
        assert "epoch 1/1000" in first, first
        child.send_signal(signal.SIGINT)
        rest = child.stderr.read()
        assert child.wait(timeout=120) == 130
    finally:
        if child.poll() is None:
            child.kill()
    assert rest.strip().splitlines()[-1] == "interrupted" and no_leftovers(out)


@pytest.mark.parametrize("kind", ["--neural", "--teacher"])
def test_an_output_that_cannot_be_made_is_refused_before_training(kind, model, base, gold,
                                                                  tmp_path):
    folder, _ = model
    raw = write_text(tmp_path / "raw.txt", ["我在上海"])
    options = (["--neural", "--base-model", base] if kind == "--neural"
               else ["--teacher", folder, "--raw", raw])
    line = one_line(run("train", "-q", *options, gold, "-o", tmp_path / "no" / "out"))
    assert "is not a folder" in line
    (tmp_path / "mine").mkdir()
    (tmp_path / "mine" / "notes.txt").write_text("keep", encoding="utf-8")
    line = one_line(run("train", "-q", *options, gold, "-o", tmp_path / "mine"))
    assert "not replaced" in line and os.listdir(tmp_path / "mine") == ["notes.txt"]
