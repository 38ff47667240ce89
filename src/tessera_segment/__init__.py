"""tessera_segment: a Chinese word segmenter around the tessera_next_forge module.

    >>> from tessera_segment import load
    >>> segmenter = load(script="simplified")
    >>> segmenter.segment_line("我们今天去公园")
    ['我们', '今天', '去', '公园']
    >>> list(segmenter.tokenize("我们去公园"))
    [('我们', 0, 2), ('去', 2, 3), ('公园', 3, 5)]

A word list and a model trained from segmented text:

    >>> from tessera_segment import train
    >>> train(["我们 去 公园", "他们 去 学校"]).save("my-model")   # doctest: +SKIP
    >>> load(model="my-model", hmm=True).segment_line("我们去学校")  # doctest: +SKIP
    ['我们', '去', '学校']

The command `tessera-segment` (or `python -m tessera_segment`) segments files
and standard input; see its --help.
"""

from os import PathLike
from typing import Dict, Iterable, Optional, Union

from . import checks
from .build import SCRIPTS, bundled_segmenter
from .hmm import estimate_bmes_model, path_to_words
from .segmenter import Segmenter
from .tokenizer import tokens
from .training import TrainedModel, TrainingError, load_trained, train
from .words import (BUNDLED_LISTS, DEFAULT_LIST, MAX_COUNT, WordListError, add_user_words,
                    bundled_characters, bundled_list, load_user_list, read_word_list)

_Path = Union[str, "PathLike[str]"]

__all__ = [
    "BUNDLED_LISTS", "DEFAULT_LIST", "MAX_COUNT", "Segmenter", "WordListError", "add_user_words",
    "bundled_list", "estimate_bmes_model", "load", "load_user_list", "path_to_words",
    "read_word_list", "tokens", "TrainedModel", "TrainingError", "load_trained", "train",
]


def load(dictionary: Optional[_Path] = None,
         user_dicts: Iterable[Union[_Path, Dict[str, Optional[int]]]] = (),
         script: str = "auto", hmm: bool = False, mixed_script: bool = True,
         model: Union[_Path, TrainedModel, None] = None,
         sample: Union[str, bytes] = "") -> Segmenter:
    """A Segmenter from word list files, as the command builds it.

    `dictionary` is a word list path (default: the bundled list named by
    `script`); `user_dicts` are paths of user lists put on top of it in
    order, or dicts word -> count (None: keep the word whole); `hmm` adds
    the HMM estimated from the combined list. `script` is "auto" (the
    command's default), "traditional" or "simplified": auto picks the list
    by the Han characters of `sample` (the start of the text to segment)
    that only one list has, traditional on a tie or with no sample. With a
    bundled list and `mixed_script` (always, with auto), Han runs that the
    other bundled list knows better are routed by that one (the user words
    go on top of both). `model` is a folder made by train (or a
    TrainedModel): its word list replaces the bundled one (`dictionary` and
    `script` may not be given with it), and `hmm` uses its trained model.
    """
    if dictionary is not None:
        checks.require_path(dictionary, "load", "dictionary")
    users = [u if isinstance(u, dict) else load_user_list(u) for u in checks.require_items(
        user_dicts, (*checks.PATH_TYPES, dict), "load", "user_dicts", "paths or dicts")]
    checks.require_choice(script, SCRIPTS, "load", "script")
    checks.require(sample, (str, bytes), "load", "sample", "str or bytes")
    if model is not None:
        if dictionary is not None or script != "auto":
            raise ValueError("load(): a trained model gives the word list: "
                             "no dictionary or script with it")
        trained = model if isinstance(model, TrainedModel) else load_trained(
            checks.require_path(model, "load", "model"))
        return Segmenter(add_user_words(trained.freq, *users),
                         trained.hmm_model if hmm else None)
    if dictionary is not None:
        freq = add_user_words(read_word_list(dictionary), *users)
        return Segmenter(freq, estimate_bmes_model(freq) if hmm else None)
    return bundled_segmenter(script, users, sample, hmm, mixed_script)[0]
