"""The lexicon images of the bundled lists: the engine of an image segments exactly as the
engine of its list files does, a tagger's lexicon read from an image tags as the list's words
do, and an image that does not hold, whole or in any part, or whose lists were edited since,
gives way to the lists without a word of its own.

The images are made when the package is built; a cross build with no compiler for the build
machine has none, and the tests that need one say so.
"""
import random
import shutil
import struct

import pytest

from tessera_segment import _engine, lexicon, scripts, tagger, training, words

# Both scripts, a run of the other script's marks (the list of both), runs of
# one-character words (the HMM re-cut), letters, digits and an astral character.
TEXT = ("我们在台灣學習中文,电脑软件很好用。\n"
        "這個計劃很重要 abc 123 龘靐齉爩𠀀。\n"
        "他说:「今天天氣不錯」\n").encode()

HEADER_SIZE = 1040  # the header with its section table (docs/lexicon-image.md)
SECTIONS_AT = 488   # the section table: 17 entries of offset, count, element size, fingerprint
SECTION = struct.Struct("<QQIIQ")
SLOTS, BOTH_SLOTS, EMIT_S = 0, 6, 16


def installed_image(script):
    if not words.BUNDLED_IMAGES[script].exists():
        pytest.skip("this build made no lexicon images (a cross build without TESSERA_HOST_CXX)")
    return words.BUNDLED_IMAGES[script]


def reference(script, mixed, hmm):
    """The engine of the bundled list files, as the package builds it without an image."""
    other = next(name for name in words.BUNDLED_LISTS if name != script)
    main = words.read_list(words.BUNDLED_LISTS[script])
    built = lexicon.Lexicon(main, alternate=str(words.BUNDLED_LISTS[other]) if mixed else None,
                            script=script if mixed else None, counted=main.has_counts)
    return built.engine(hmm)


@pytest.mark.parametrize("script", ["traditional", "simplified"])
@pytest.mark.parametrize("mixed", [True, False], ids=["mixed", "one-script"])
@pytest.mark.parametrize("hmm", [False, True], ids=["route", "hmm"])
def test_the_image_segments_as_its_lists_do(script, mixed, hmm):
    installed_image(script)
    built = lexicon.bundled(script, mixed_script=mixed)
    assert isinstance(built.main, _engine.LexiconImage)
    assert built.counted == words.read_list(words.BUNDLED_LISTS[script]).has_counts
    expected = reference(script, mixed, hmm)
    for fmt in ("text", "tsv", "jsonl"):
        assert built.engine(hmm).segment(TEXT, fmt) == expected.segment(TEXT, fmt)
    # words() and a released lexicon still answer from the list
    assert "中文" in built.released().words()


def test_user_words_take_the_lists():
    installed_image("simplified")
    user = _engine.WordList.from_pairs([("学習中文", None)])
    built = lexicon.bundled("simplified", [user])
    assert isinstance(built.main, _engine.WordList)
    with pytest.raises(ValueError, match="no user words"):
        _engine.Engine(words.bundled_image("simplified"), [], users=[user])


@pytest.mark.parametrize("given", ["alternate", "base"])
def test_an_image_with_other_lists_routes_by_those(given):
    """The image's lexicon of both is that of its own two lists, never of lists given with it."""
    installed_image("simplified")
    image = words.bundled_image("simplified")
    path = words.BUNDLED_LISTS["simplified"]
    odd = _engine.WordList.from_pairs([("臺灣學習中文", 10 ** 12), ("我们在", 10 ** 12)])
    alternate = odd if given == "alternate" else str(words.BUNDLED_LISTS["traditional"])
    base = odd if given == "base" else None
    marks = "".join(sorted(scripts.marks("traditional")))
    text = "我们在臺灣學習中文。\n".encode()
    of_image = _engine.Engine(image, [], alternate=alternate, base=base, marks=marks)
    of_list = _engine.Engine(words.read_list(path), [], alternate=alternate,
                             base=base if base is not None else str(path), marks=marks)
    assert of_image.segment(text) == of_list.segment(text)


def flip(at):
    def change(data):
        data[at(data)] ^= 0x40
    return change


def in_section(section, where=0.5):
    """A byte inside the array of `section`."""
    def at(data):
        offset, count, size, _, _ = SECTION.unpack_from(data, SECTIONS_AT + SECTION.size * section)
        return offset + int(count * size * where)
    return at


def edit_list(name, line):
    def change(folder):
        with open(folder / words.BUNDLED_LISTS[name].name, "ab") as f:
            f.write(line.encode())
    return change


# (what, change of the image's bytes, change of the folder, whether LexiconImage opens)
DAMAGE = [
    ("missing", None, lambda folder: (folder / "image").unlink(), False),
    ("empty", lambda data: data.clear(), None, False),
    ("truncated", lambda data: data.__delitem__(slice(len(data) // 2, None)), None, False),
    ("header only", lambda data: data.__delitem__(slice(HEADER_SIZE, None)), None, False),
    ("magic", flip(lambda data: 0), None, False),
    ("version", lambda data: struct.pack_into("<I", data, 8, 2), None, False),
    ("header byte", flip(lambda data: 100), None, False),
    ("huge count", lambda data: struct.pack_into("<Q", data, SECTIONS_AT + 8, 1 << 60), None, False),
    ("main trie byte", flip(in_section(SLOTS)), None, True),
    ("trie of both byte", flip(in_section(BOTH_SLOTS)), None, True),
    ("B/M/E/S byte", flip(in_section(EMIT_S, 0.99)), None, True),
    ("main list edited", None, edit_list("simplified", "好用电脑\t99999\n"), False),
    ("other list edited", None, edit_list("traditional", "台灣學習\t99999\n"), True),
]


@pytest.fixture
def bundled_copy(tmp_path, monkeypatch):
    """The bundled lists and the simplified list's image, copied where the package looks."""
    shutil.copy(installed_image("simplified"), tmp_path / "image")
    for name, path in words.BUNDLED_LISTS.items():
        shutil.copy(path, tmp_path / path.name)
    monkeypatch.setattr(words, "BUNDLED_LISTS",
                        {name: tmp_path / path.name for name, path in words.BUNDLED_LISTS.items()})
    monkeypatch.setattr(words, "BUNDLED_IMAGES", {"simplified": tmp_path / "image",
                                                  "traditional": tmp_path / "no-image"})
    return tmp_path


@pytest.mark.parametrize("what,change_image,change_folder,opens", DAMAGE, ids=[d[0] for d in DAMAGE])
def test_an_image_that_does_not_hold_gives_way_to_the_lists(bundled_copy, what, change_image,
                                                             change_folder, opens):
    image = bundled_copy / "image"
    if change_image is not None:
        data = bytearray(image.read_bytes())
        change_image(data)
        image.write_bytes(bytes(data))
    if change_folder is not None:
        change_folder(bundled_copy)
    assert (words.bundled_image("simplified") is not None) == opens
    for hmm in (False, True):
        built = lexicon.bundled("simplified").engine(hmm)
        assert built.segment(TEXT) == reference("simplified", True, hmm).segment(TEXT), what


@pytest.mark.parametrize("error,exception", [("directory", IsADirectoryError),
                                             ("foreign", ValueError)])
def test_an_image_that_cannot_be_read_raises_naming_it(tmp_path, error, exception):
    path = tmp_path / "image"
    if error == "directory":
        path.mkdir()
    else:
        path.write_bytes(b"#  not an image, a word list\n" * 40)
    lists = [str(words.BUNDLED_LISTS[name]) for name in ("simplified", "traditional")]
    with pytest.raises(exception, match="image"):
        _engine.LexiconImage(str(path), *lists)


def test_an_edited_list_reports_its_malformed_lines(bundled_copy, capsys):
    edit_list("simplified", "坏行\t-3\n")(bundled_copy)
    assert words.bundled_image("simplified") is None
    lexicon.bundled("simplified")
    assert "skipped line with a negative count: '坏行\\t-3'" in capsys.readouterr().err


# A corpus per script for a small tagger; its lexicon is the bundled list of that script.
CORPUS = {"simplified": ["我们 在 学习 中文", "电脑 软件 很 好用", "今天 天气 不错"] * 20,
          "traditional": ["我們 在 學習 中文", "電腦 軟體 很 好用", "今天 天氣 不錯"] * 20}
USERS = [{"学习中文": None, "好用电脑": 3, "天气不": 0, "學習中文": None}]


def list_words_text(script, count=400):
    """Lines of words drawn from the bundled list, so that listed words overlap everywhere."""
    pool = tagger.lexicon_words(script)
    draw = random.Random(5)
    return ["".join(draw.choice(pool) for _ in range(10)) for _ in range(count)] + [
        "我们在学习中文好用电脑", "我們在學習中文，天气不错"]


def tagger_of_list(trained, users=USERS):
    """The tagger bound to its lexicon as the list's words, as without an image."""
    lexicon_name = trained.tagger.lexicon
    return _engine.Tagger(trained.tagger.model, tagger.lexicon_words(lexicon_name, users),
                          tagger.user_words(users))


@pytest.mark.parametrize("script", ["simplified", "traditional"])
def test_a_tagger_reads_its_lexicon_from_the_image_as_from_the_words(script):
    installed_image(script)
    trained = training.train(CORPUS[script])
    assert trained.tagger.lexicon == script
    of_image = _engine.Tagger(trained.tagger.model, words.bundled_image(script),
                              tagger.user_words(USERS))
    of_list = tagger_of_list(trained)
    assert of_image.lexicon_size == of_list.lexicon_size
    for line in list_words_text(script):
        assert of_image.tags(line) == of_list.tags(line), line
    bound = trained.tagger.bind(USERS)
    assert [bound.tags(line) for line in list_words_text(script, 50)] == \
        [of_list.tags(line) for line in list_words_text(script, 50)]


def test_a_tagger_whose_image_trie_does_not_hold_reads_the_list(bundled_copy):
    image = bundled_copy / "image"
    data = bytearray(image.read_bytes())
    flip(in_section(SLOTS))(data)
    image.write_bytes(bytes(data))
    trained = training.train(CORPUS["simplified"])
    with pytest.raises(ValueError, match="lexicon image of .*: a corrupt lexicon image"):
        _engine.Tagger(trained.tagger.model, words.bundled_image("simplified"), [])
    bound, of_list = trained.tagger.bind(USERS), tagger_of_list(trained)
    assert bound.lexicon_size == of_list.lexicon_size
    for line in list_words_text("simplified", 50):
        assert bound.tags(line) == of_list.tags(line), line
