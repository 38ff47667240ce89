"""Lexicon: the word lists a Segmenter segments with, put together in one place for load() and the command.

A Lexicon holds native word lists (tessera_segment._engine.WordList), never
a dict: the main list with the user words on top (or, for a bundled list
with none, its lexicon image, _engine.LexiconImage, which the engine reads
in place of the list), the user lists
themselves (which go on top of the list of both scripts too), the path of
the other script's list and of the main one without the user words (read by
the engine when a run first needs the list of both), and the script of the
main list, whose other script's marks send a run to both lists.

Invariants: built by one of the functions below and not changed after; the
engine it makes (engine()) owns its tries and its model.
"""

from __future__ import annotations

import copy
TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up

from . import tokenizer, words
from .hmm import pack_model

if TYPE_CHECKING:  # not imported at run time: the command's start-up pays for every import
    from pathlib import Path
    from typing import Any, Callable, Dict, FrozenSet, List, Optional, Sequence, Tuple

    from ._engine import Engine

    HmmModel = Tuple[Any, Any, Any]


class Lexicon:
    __slots__ = ("main", "users", "alternate", "alternate_list", "base", "script", "counted",
                 "model", "tagger", "token_rules", "remake")

    def __init__(self, main: Any, users: Tuple[Any, ...] = (), alternate: Optional[str] = None,
                 alternate_list: Any = None, base: Any = None, script: Optional[str] = None,
                 counted: bool = True, model: Optional[HmmModel] = None, tagger: Any = None,
                 token_rules: Tuple[str, ...] = tokenizer.DEFAULT_RULES,
                 remake: Optional[Callable[[], Any]] = None) -> None:
        self.main = main                      # WordList, the user words on top, or a LexiconImage
        self.users = users                    # WordLists, in order
        self.alternate = alternate            # path of the other script's list
        self.alternate_list = alternate_list  # ... or that list itself (WordList)
        self.base = base                      # the main list without the user words (path
                                              # or WordList), None: `main` has none
        self.script = script                  # of the main list, when there is an alternate
        self.counted = counted                # whether the main list's counts tell words apart
        self.model = model                    # a trained B/M/E/S model
        self.tagger = tagger                  # an _engine.Tagger that cuts every Han run
        self.token_rules = token_rules
        self.remake = remake  # makes `main` again, quietly, once released() let it go

    def released(self) -> Lexicon:
        """This Lexicon without its main list, which its engine no longer needs: words()
        makes it again when asked (the command asks only for --eval)."""
        if self.remake is None or not hasattr(self.main, "positive_words"):
            return self  # no list to let go: an image holds no more than its header
        other = copy.copy(self)
        other.main = None
        return other

    def engine(self, hmm: bool = False, background: bool = False) -> Engine:
        """The native engine of these lists; with `hmm`, the trained model or the estimate.
        With `background`, the other script's list is built at once on a thread of its own,
        beside the main one (for callers with cores to spare)."""
        from ._engine import Engine

        model = pack_model(self.model) if hmm and self.model is not None else None
        alternate = self.alternate if self.alternate is not None else self.alternate_list
        marks = None
        if alternate is not None:
            from . import scripts

            marks = "".join(sorted(scripts.marks(scripts.other(self.script))))
        return Engine(self.main, self.token_rules, hmm=hmm and model is None, alternate=alternate,
                      users=list(self.users), marks=marks, base=self.base, model=model,
                      tagger=self.tagger, background=background)

    def words(self) -> FrozenSet[str]:
        """The words the route can take (a positive count, in the main list or in that of both)."""
        from ._engine import WordList

        main = self.main if hasattr(self.main, "positive_words") else self.remake()  # type: ignore[misc]
        found = set(main.positive_words())
        other = self.alternate_list
        if self.alternate is not None:
            other = words.read_list(self.alternate, quiet=True)
        if other is not None:
            base = self.base
            if base is None:
                base = main
            elif not hasattr(base, "items"):
                base = words.read_list(base, quiet=True)
            both = dict(other.items())
            both.update(base.items())
            found.update(WordList.from_pairs(list(both.items()))
                         .with_users(list(self.users)).positive_words())
        return frozenset(found)


def user_lists(paths: Sequence[Any]) -> List[Any]:
    """The user lists of `paths` (file paths, dicts word -> count or None, or WordLists), in order."""
    from ._engine import WordList

    return [p if isinstance(p, WordList) else WordList.from_pairs(list(p.items()))
            if isinstance(p, dict) else words.read_list(p, user=True) for p in paths]


def from_file(path: Any, users: Sequence[Any] = ()) -> Lexicon:
    """The list of `path` with `users` on top."""
    main = words.read_list(path)
    return Lexicon(main.with_users(list(users)), tuple(users), counted=main.has_counts,
                   remake=lambda: words.read_list(path, quiet=True).with_users(list(users)))


def bundled(script: str, users: Sequence[Any] = (), mixed_script: bool = True) -> Lexicon:
    """The bundled list `script` with `users` on top; with `mixed_script`, a Han run holding
    a mark of the other script is routed by both bundled lists, read when one first needs it."""
    path = words.bundled_list(script)

    def remake() -> Any:
        return words.read_list(path, quiet=True).with_users(list(users))

    other = next(name for name in words.BUNDLED_LISTS if name != script)
    image = None if users else words.bundled_image(script)
    if image is not None:
        # The engine reads the image's lexicons, or the lists themselves if a part of it
        # turns out not to hold; words() reads the list.
        return Lexicon(image, (), alternate=str(words.bundled_list(other)) if mixed_script else None,
                       script=script if mixed_script else None, counted=image.has_counts,
                       remake=remake)
    main = words.read_list(path)
    merged = main.with_users(list(users))
    if not mixed_script:
        return Lexicon(merged, tuple(users), counted=main.has_counts, remake=remake)
    # The engine reads the main list again for the list of both only if it
    # has user words on top and a run needs both; so the command can let it go.
    return Lexicon(merged, tuple(users), alternate=str(words.bundled_list(other)),
                   base=str(path) if users else None, script=script, counted=main.has_counts,
                   remake=remake)


def from_model(directory: Any, users: Sequence[Any] = (), tagger: bool = False) -> Lexicon:
    """The word list and B/M/E/S model of a folder that `train` made; with `tagger`, its
    tagger, bound to its lexicon and `users`, cuts the Han runs in place of the route."""
    from .training import TrainedModel, load_trained

    trained = directory if isinstance(directory, TrainedModel) else load_trained(directory)
    from ._engine import WordList

    main = WordList.from_pairs(list(trained.freq.items()))
    # `tagger` is asked for only of a model that has one (see load())
    bound = trained.tagger.bind(users) if tagger else None  # type: ignore[union-attr]
    return Lexicon(main.with_users(list(users)), tuple(users),
                   model=None if tagger else trained.hmm_model, tagger=bound)


def from_dicts(freq: Dict[str, int], user_words: Sequence[Dict[str, Optional[int]]] = (),
               alternate: Any = None,
               script: Optional[str] = None, model: Optional[HmmModel] = None,
               token_rules: Sequence[str] = tokenizer.DEFAULT_RULES) -> Lexicon:
    """A Lexicon from word lists given as dicts (the Segmenter's own constructor); with an
    alternate list and no `script`, the main list's is the one more of its words hold marks of."""
    from . import scripts
    from ._engine import WordList

    users = tuple(WordList.from_pairs(list(u.items())) for u in user_words)
    base = WordList.from_pairs(list(freq.items()))
    main = base.with_users(list(users))
    other = None
    if alternate is not None:
        other = WordList.from_pairs(list((alternate() if callable(alternate) else alternate).items()))
        if script is None:
            script = scripts.script_of_list(dict(main.items()))
        elif script not in scripts.SCRIPTS:
            raise ValueError(f"script must be one of {', '.join(map(repr, scripts.SCRIPTS))}, "
                             f"not {script!r}")
    return Lexicon(main, users, alternate_list=other, base=base if users else None,
                   script=script, model=model, token_rules=tuple(token_rules))


