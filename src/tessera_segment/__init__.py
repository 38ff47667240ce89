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

from __future__ import annotations

import os

from . import checks
from .build import SCRIPTS, bundled_segmenter
from .segmenter import Segmenter
from .words import (BUNDLED_LISTS, DEFAULT_LIST, MAX_COUNT, WordListError, add_user_words,
                    bundled_list, load_user_list, read_word_list)

TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up
if TYPE_CHECKING:
    from os import PathLike
    from typing import Any, Dict, Iterable, Optional, Union

    from .hmm import estimate_bmes_model, path_to_words
    from .neural.segmenter import NeuralSegmenter
    from .tokenizer import tokens
    from .training import TrainedModel, TrainingError, load_trained, train

    _Path = Union[str, PathLike[str]]
else:
    # Imported when first asked for, so that the command, which needs none of
    # them to segment, does not pay for their imports at start-up.
    _LAZY = {"estimate_bmes_model": "hmm", "path_to_words": "hmm", "tokens": "tokenizer",
             "TrainedModel": "training", "TrainingError": "training",
             "load_trained": "training", "train": "training"}

    def __getattr__(name):
        module = _LAZY.get(name)
        if module is None:
            raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
        import importlib

        value = getattr(importlib.import_module(f"{__name__}.{module}"), name)
        globals()[name] = value
        return value


__all__ = [
    "BUNDLED_LISTS", "DEFAULT_LIST", "MAX_COUNT", "Segmenter", "WordListError", "add_user_words",
    "bundled_list", "estimate_bmes_model", "load", "load_user_list", "path_to_words",
    "read_word_list", "tokens", "TrainedModel", "TrainingError", "load_trained", "train",
]


def load(dictionary: Optional[_Path] = None,
         user_dicts: Iterable[Union[_Path, Dict[str, Optional[int]]]] = (),
         script: str = "auto", hmm: bool = False, mixed_script: bool = True,
         model: Union[_Path, TrainedModel, None] = None,
         sample: Union[str, bytes] = "", tagger: Optional[bool] = None
         ) -> Union[Segmenter, "NeuralSegmenter"]:
    """A Segmenter from word list files, as the command builds it.

    `dictionary` is a word list path (default: the bundled list named by
    `script`); `user_dicts` are paths of user lists put on top of it in
    order, or dicts word -> count (None: keep the word whole); `hmm` adds
    the HMM estimated from the combined list. `script` is "auto" (the
    command's default), "traditional" or "simplified": auto picks the list
    by the characters of `sample` (the start of the text to segment) that
    mark each script, traditional on a tie or with no sample. With a bundled
    list and `mixed_script` (always, with auto), a Han run holding a
    character of the other script is routed by both bundled lists (the user
    words go on top of both). `model` is a folder made by train (or a
    TrainedModel): its word list replaces the bundled one (`dictionary` and
    `script` may not be given with it), and `hmm` uses its trained model. A
    model's tagger, when it has one, cuts the Han runs unless `hmm` is asked
    for or `tagger` is False; the user words act on it through its lexicon
    and are kept whole. A neural model folder (train --neural) gives its
    NeuralSegmenter, the user words kept whole (it needs the neural extra).
    """
    from . import lexicon

    if model is not None:
        from .training import TrainedModel, load_trained

    if dictionary is not None:
        checks.require_path(dictionary, "load", "dictionary")
    given = checks.require_items(user_dicts, (*checks.PATH_TYPES, dict), "load", "user_dicts",
                                 "paths or dicts")
    checks.require_choice(script, SCRIPTS, "load", "script")
    checks.require(sample, (str, bytes), "load", "sample", "str or bytes")
    users = lexicon.user_lists(given)
    if model is not None and not isinstance(model, TrainedModel) \
            and os.path.isfile(os.path.join(checks.require_path(model, "load", "model"),
                                            "manifest.json")):
        if dictionary is not None or script != "auto" or hmm or tagger:
            raise ValueError("load(): a neural model segments alone: no dictionary, script, "
                             "hmm or tagger with it")
        from .neural.segmenter import load_neural

        return load_neural(os.fspath(model), users)
    if model is not None:
        if dictionary is not None or script != "auto":
            raise ValueError("load(): a trained model gives the word list: "
                             "no dictionary or script with it")
        trained = model if isinstance(model, TrainedModel) else load_trained(
            checks.require_path(model, "load", "model"))
        if tagger is None:
            tagger = trained.tagger is not None and not hmm
        if tagger:
            if trained.tagger is None:
                raise ValueError("load(): the trained model has no tagger")
            if hmm:
                raise ValueError("load(): the tagger cuts every Han run: no hmm with it")
            return Segmenter.from_lexicon(lexicon.from_model(trained, users, tagger=True))
        return Segmenter.from_lexicon(lexicon.from_model(trained, users), hmm)
    if dictionary is not None:
        return Segmenter.from_lexicon(lexicon.from_file(dictionary, users), hmm)
    return bundled_segmenter(script, users, sample, hmm, mixed_script)[0]
