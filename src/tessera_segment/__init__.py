"""tessera_segment: a Chinese word segmenter around the tessera_next_forge module.

    >>> from tessera_segment import load
    >>> segmenter = load(script="simplified")
    >>> segmenter.segment_line("我们今天去公园")
    ['我们', '今天', '去', '公园']
    >>> list(segmenter.tokenize("我们去公园"))
    [('我们', 0, 2), ('去', 2, 3), ('公园', 3, 5)]

The command `tessera-segment` (or `python -m tessera_segment`) segments files
and standard input; see its --help.
"""

from .hmm import estimate_bmes_model, path_to_words
from .segmenter import Segmenter
from .tokenizer import tokens
from .words import (BUNDLED_LISTS, DEFAULT_LIST, MAX_COUNT, WordListError, add_user_words,
                    bundled_list, load_user_list, read_word_list)

__all__ = [
    "BUNDLED_LISTS", "DEFAULT_LIST", "MAX_COUNT", "Segmenter", "WordListError", "add_user_words",
    "bundled_list", "estimate_bmes_model", "load", "load_user_list", "path_to_words",
    "read_word_list", "tokens",
]


def load(dictionary=None, user_dicts=(), script=DEFAULT_LIST, hmm=False, mixed_script=True):
    """A Segmenter from word list files, as the command builds it.

    `dictionary` is a word list path (default: the bundled list named by
    `script`); `user_dicts` are paths of user lists put on top of it in
    order, or dicts word -> count (None: keep the word whole); `hmm` adds
    the HMM estimated from the combined list. With a bundled list and
    `mixed_script`, Han runs that the other bundled list knows better are
    routed by that one (the user words go on top of both).
    """
    freq = read_word_list(dictionary if dictionary is not None else bundled_list(script))
    users = [load_user_list(u) if not isinstance(u, dict) else u for u in user_dicts]
    freq = add_user_words(freq, *users)
    alternate = None
    if dictionary is None and mixed_script:
        other = next(name for name in BUNDLED_LISTS if name != script)
        alternate = add_user_words(read_word_list(bundled_list(other)), *users)
    return Segmenter(freq, estimate_bmes_model(freq) if hmm else None, alternate=alternate)
