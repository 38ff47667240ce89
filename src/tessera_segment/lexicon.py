"""Lexicon: the word lists a Segmenter segments with, put together in one place for load() and the command.

A Lexicon holds native word lists (tessera_segment._engine.WordList), never
a dict: the main list with the user words on top, the user lists
themselves (which go on top of the other script's list too), the path of
that other list (read by the engine when a run first needs it) and the Han
characters of both lists when they are known without reading the other one.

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
    from typing import Any, Callable, FrozenSet, List, Optional, Sequence, Tuple

    HmmModel = Tuple[Any, Any, Any]


class Lexicon:
    __slots__ = ("main", "users", "alternate", "alternate_list", "characters", "counted", "model",
                 "token_rules", "remake")

    def __init__(self, main: Any, users: Tuple[Any, ...] = (), alternate: Optional[str] = None,
                 alternate_list: Any = None, characters: Optional[Tuple[str, str]] = None,
                 counted: bool = True, model: Optional[HmmModel] = None,
                 token_rules: Tuple[str, ...] = tokenizer.DEFAULT_RULES,
                 remake: Optional[Callable[[], Any]] = None) -> None:
        self.main = main                      # WordList, the user words on top
        self.users = users                    # WordLists, in order
        self.alternate = alternate            # path of the other script's list
        self.alternate_list = alternate_list  # ... or that list itself (WordList)
        self.characters = characters          # Han characters of (main, alternate)
        self.counted = counted                # whether the main list's counts tell words apart
        self.model = model                    # a trained B/M/E/S model
        self.token_rules = token_rules
        self.remake = remake  # makes `main` again, quietly, once released() let it go

    def released(self) -> Lexicon:
        """This Lexicon without its main list, which its engine no longer needs: words()
        makes it again when asked (the command asks only for --eval)."""
        if self.remake is None:
            return self
        other = copy.copy(self)
        other.main = None
        return other

    def engine(self, hmm: bool = False, background: bool = False) -> Any:
        """The native engine of these lists; with `hmm`, the trained model or the estimate.
        With `background`, the other script's list is built at once on a thread of its own,
        beside the main one (for callers with cores to spare)."""
        from ._engine import Engine

        model = pack_model(self.model) if hmm and self.model is not None else None
        alternate = self.alternate if self.alternate is not None else self.alternate_list
        return Engine(self.main, self.token_rules, hmm=hmm and model is None, alternate=alternate,
                      users=list(self.users), characters=self.characters, model=model,
                      background=background)

    def words(self) -> FrozenSet[str]:
        """The words the route can take (a positive count, in either list)."""
        main = self.main if self.main is not None else self.remake()  # type: ignore[misc]
        found = set(main.positive_words())
        other = self.alternate_list
        if self.alternate is not None:
            other = words.read_list(self.alternate, quiet=True)
        if other is not None:
            found.update(other.with_users(list(self.users)).positive_words())
        return frozenset(found)


def user_lists(paths: Sequence[Any]) -> List[Any]:
    """The user lists of `paths` (file paths, or dicts word -> count or None), in order."""
    from ._engine import WordList

    return [WordList.from_pairs(list(p.items())) if isinstance(p, dict)
            else words.read_list(p, user=True) for p in paths]


def from_file(path: Any, users: Sequence[Any] = ()) -> Lexicon:
    """The list of `path` with `users` on top."""
    main = words.read_list(path)
    return Lexicon(main.with_users(list(users)), tuple(users), counted=main.has_counts,
                   remake=lambda: words.read_list(path, quiet=True).with_users(list(users)))


def bundled(script: str, users: Sequence[Any] = (), mixed_script: bool = True) -> Lexicon:
    """The bundled list `script` with `users` on top; with `mixed_script`, the other bundled
    list serves the Han runs it knows better, read when one first needs it."""
    path = words.bundled_list(script)
    main = words.read_list(path)
    merged = main.with_users(list(users))

    def remake() -> Any:
        return words.read_list(path, quiet=True).with_users(list(users))

    if not mixed_script:
        return Lexicon(merged, tuple(users), counted=main.has_counts, remake=remake)
    other = next(name for name in words.BUNDLED_LISTS if name != script)
    given = [dict(user.items()) for user in users]
    mine = words.bundled_characters(script, given)
    theirs = words.bundled_characters(other, given)
    characters = None
    if mine is not None and theirs is not None:
        characters = ("".join(sorted(mine)), "".join(sorted(theirs)))
    return Lexicon(merged, tuple(users), alternate=str(words.bundled_list(other)),
                   characters=characters, counted=main.has_counts, remake=remake)


def from_model(directory: Any, users: Sequence[Any] = ()) -> Lexicon:
    """The word list and B/M/E/S model of a folder that `train` made."""
    from .training import TrainedModel, load_trained

    trained = directory if isinstance(directory, TrainedModel) else load_trained(directory)
    from ._engine import WordList

    main = WordList.from_pairs(list(trained.freq.items()))
    return Lexicon(main.with_users(list(users)), tuple(users), model=trained.hmm_model)


def from_dicts(freq: dict, user_words: Sequence[dict] = (), alternate: Any = None,
               characters: Any = None, model: Optional[HmmModel] = None,
               token_rules: Sequence[str] = tokenizer.DEFAULT_RULES) -> Lexicon:
    """A Lexicon from word lists given as dicts (the Segmenter's own constructor)."""
    from ._engine import WordList

    users = tuple(WordList.from_pairs(list(u.items())) for u in user_words)
    main = WordList.from_pairs(list(freq.items())).with_users(list(users))
    other = None
    if alternate is not None:
        other = WordList.from_pairs(list((alternate() if callable(alternate) else alternate).items()))
        if characters is not None:
            characters = tuple("".join(sorted(c)) for c in characters)
    else:
        characters = None
    return Lexicon(main, users, alternate_list=other, characters=characters, model=model,
                   token_rules=tuple(token_rules))


