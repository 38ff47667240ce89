"""Checks of the public API's arguments: the one wording of a wrong type or a wrong value.

Every public function and class of the package checks its arguments here
before using them, so that a mistake is reported where it is made, in terms
of the call, instead of as an error from deep inside (a regular expression
given None, a str read a character at a time as a list of paths).

Invariants: a check returns its argument (a list made from it, for
`require_items`) or raises; a TypeError names the function, the parameter,
what it takes and the type it got; a ValueError names the allowed values and
the value it got. A str or bytes is never taken for a list of anything.
"""

from __future__ import annotations

import os
from collections.abc import Iterable
TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up
if TYPE_CHECKING:
    from typing import Any, Collection, List, Tuple, Type, Union

    Types = Union[Type[Any], Tuple[Type[Any], ...]]

# What a path parameter takes, as open() does (without its file descriptors).
PATH_TYPES: Tuple[Type[Any], ...] = (str, bytes, os.PathLike)


def type_name(value: object) -> str:
    """The name a message gives the type of `value` (None as None, as the interpreter's own do)."""
    return "None" if value is None else type(value).__name__


def require(value: Any, types: Types, where: str, name: str, expected: str) -> Any:
    """`value` if it is an instance of `types`, else a TypeError: `where`() argument `name` must be `expected`."""
    if not isinstance(value, types):
        raise TypeError(f"{where}() argument '{name}' must be {expected}, not {type_name(value)}")
    return value


def require_path(value: Any, where: str, name: str) -> Any:
    """A file or folder path: str, bytes or os.PathLike (not an int, which open() takes as a descriptor)."""
    return require(value, PATH_TYPES, where, name, "a path (str or os.PathLike)")


def require_choice(value: Any, choices: Collection[str], where: str, name: str) -> str:
    """`value` if it is one of `choices`, else a ValueError that lists them (a TypeError for a non-str)."""
    allowed = ", ".join(repr(choice) for choice in choices)
    require(value, str, where, name, f"one of {allowed}")
    if value not in choices:
        raise ValueError(f"{where}() argument '{name}' must be one of {allowed}, not {value!r}")
    return value  # type: ignore[no-any-return]  # a str: checked above


def require_iterable(value: Any, where: str, name: str, items: str) -> Iterable[Any]:
    """`value` if it is an iterable of many things, as in "a list of `items`".

    A str, bytes or a dict is refused: iterating one gives characters or
    keys, never what was meant (one path, one line, one list of words).
    """
    if isinstance(value, (str, bytes, dict)) or not isinstance(value, Iterable):
        shown = repr(value)
        hint = (f" (a single one goes in a list: [{shown}])"
                if isinstance(value, (str, dict)) and len(shown) <= 40 else "")
        raise TypeError(f"{where}() argument '{name}' must be a list of {items}, "
                        f"not {type_name(value)}{hint}")
    return value  # type: ignore[no-any-return]  # an Iterable: checked above


def require_item(item: Any, index: int, item_types: Types, where: str, name: str,
                 items: str) -> Any:
    """`item`, the item `index` of the argument `name`, if it is an instance of `item_types`."""
    if not isinstance(item, item_types):
        raise TypeError(f"{where}() argument '{name}' must be a list of {items}, "
                        f"but item {index} is {type_name(item)}")
    return item


def require_items(value: Any, item_types: Types, where: str, name: str, items: str) -> List[Any]:
    """The items of `value` (see require_iterable) as a list, each an instance of `item_types`."""
    found = list(require_iterable(value, where, name, items))
    for index, item in enumerate(found):
        require_item(item, index, item_types, where, name, items)
    return found
