"""tessera_segment: a Chinese word segmenter around the tessera_next_forge module.

    >>> from tessera_segment import load
    >>> segmenter = load(script="simplified")
    >>> segmenter.segment_line("我们今天去公园")
    ['我们', '今天', '去', '公园']
    >>> list(segmenter.tokenize("我们去公园"))
    [('我们', 0, 2), ('去', 2, 3), ('公园', 3, 5)]

A word list, a model and a character tagger trained from segmented text:

    >>> from tessera_segment import train
    >>> trained = train(["我们 去 公园", "他们 去 学校"])          # doctest: +SKIP
    >>> load(model=trained).segment_line("我们去学校")            # doctest: +SKIP
    ['我们', '去', '学校']
    >>> trained.save("my-model")                                # doctest: +SKIP
    >>> load(model="my-model", hmm=True).segment_line("我们去学校")  # doctest: +SKIP
    ['我们', '去', '学校']

load(model=...) cuts Han runs with the tagger when the model has one; with
hmm=True (or tagger=False) it uses the trained word list (and its HMM).

The command `tessera-segment` (or `python -m tessera_segment`) segments files
and standard input; see its --help.
"""

import os

from .hmm import estimate_bmes_model, path_to_words
from .segmenter import Segmenter
from .tokenizer import tokens
from .training import TrainedModel, TrainingError, load_trained, train
from .words import (BUNDLED_LISTS, DEFAULT_LIST, MAX_COUNT, WordListError, add_user_words,
                    bundled_characters, bundled_list, load_user_list, read_word_list)

__all__ = [
    "BUNDLED_LISTS", "DEFAULT_LIST", "MAX_COUNT", "Segmenter", "WordListError", "add_user_words",
    "bundled_list", "estimate_bmes_model", "load", "load_user_list", "path_to_words",
    "read_word_list", "tokens", "TrainedModel", "TrainingError", "load_trained", "train",
]


def load(dictionary=None, user_dicts=(), script=DEFAULT_LIST, hmm=False, mixed_script=True,
         model=None, tagger=None):
    """A Segmenter from word list files, as the command builds it.

    `dictionary` is a word list path (default: the bundled list named by
    `script`); `user_dicts` are paths of user lists put on top of it in
    order, or dicts word -> count (None: keep the word whole); `hmm` adds
    the HMM estimated from the combined list. With a bundled list and
    `mixed_script`, Han runs that the other bundled list knows better are
    routed by that one (the user words go on top of both). `model` is a
    folder made by train (or a TrainedModel): its word list replaces the
    bundled one (`dictionary` and `script` may not be given with it), and
    `hmm` uses its trained model. A model's tagger, when it has one, cuts the
    Han runs unless `hmm` is asked for or `tagger` is False; the user words
    act on it through its lexicon and are kept whole. A neural model folder
    (train --neural) gives its NeuralSegmenter, the user words kept whole
    (it needs the neural extra).
    """
    users = [load_user_list(u) if not isinstance(u, dict) else u for u in user_dicts]
    if model is not None and not isinstance(model, TrainedModel) \
            and os.path.isfile(os.path.join(model, "manifest.json")):
        if dictionary is not None or script != DEFAULT_LIST or hmm or tagger:
            raise ValueError("a neural model segments alone: no dictionary, script, hmm or "
                             "tagger with it")
        from .neural.segmenter import load_neural

        return load_neural(os.fspath(model), users)
    if model is not None:
        if dictionary is not None or script != DEFAULT_LIST:
            raise ValueError("a trained model gives the word list: no dictionary or script with it")
        trained = model if isinstance(model, TrainedModel) else load_trained(model)
        if tagger is None:
            tagger = trained.tagger is not None and not hmm
        if tagger:
            if trained.tagger is None:
                raise ValueError("the trained model has no tagger")
            if hmm:
                raise ValueError("the tagger cuts every Han run: no hmm with it")
            return Segmenter(add_user_words(trained.freq, *users),
                             tagger=trained.tagger.bind(users))
        return Segmenter(add_user_words(trained.freq, *users),
                         trained.hmm_model if hmm else None)
    freq = read_word_list(dictionary if dictionary is not None else bundled_list(script))
    freq = add_user_words(freq, *users)
    alternate = characters = None
    if dictionary is None and mixed_script:
        # The other list is read when a run first needs it.
        other = next(name for name in BUNDLED_LISTS if name != script)
        alternate = (lambda: add_user_words(read_word_list(bundled_list(other)), *users))
        characters = bundled_characters(script, users), bundled_characters(other, users)
        if None in characters:
            characters = None
    return Segmenter(freq, estimate_bmes_model(freq) if hmm else None, alternate=alternate,
                     characters=characters)
