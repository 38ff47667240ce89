# Type stubs of tessera_segment._engine, the package's native module.
from typing import Callable, Iterable, Optional, Union, final
import os

__all__: list[str]

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

@final
class TaggerModel:
    """The weights of a trained character tagger, read from the model file at `path`.

    A truncated, corrupt or foreign file raises ValueError naming it; one that
    cannot be read, OSError.
    """

    def __new__(cls, path: _Path) -> TaggerModel: ...
    def save(self, path: _Path) -> None:
        """Write the model file `path` (made or replaced)."""
    def with_note(self, note: str) -> TaggerModel:
        """The same weights with another note (a str)."""
    @property
    def note(self) -> str: ...
    @property
    def feature_count(self) -> int: ...
    @property
    def file_size(self) -> int: ...

@final
class Tagger:
    """A TaggerModel with the words of its dictionary features (`lexicon`) and the words it
    always keeps whole (`forced`)."""

    def __new__(cls, model: TaggerModel, lexicon: Iterable[str], forced: Iterable[str]) -> Tagger: ...
    def route(self, sentence: str) -> list[int]:
        """For each position of a Han run, the last position of its word; 0 after the end."""
    def cut(self, sentence: str) -> str:
        """The words of a Han run, separated by single spaces."""
    def tags(self, sentence: str) -> str:
        """The B/M/E/S tag of each character of a Han run."""
    @property
    def lexicon_size(self) -> int: ...

def train_tagger(
    sentences: Iterable[str],
    held_out: Iterable[str],
    lexicon: Iterable[str],
    epochs: int,
    seed: int,
    note: str,
    progress: Optional[Callable[[int, bool, float, float], object]],
) -> tuple[TaggerModel, int, float, int]:
    """Train a TaggerModel on Han runs whose words are separated by spaces; returns
    (model, epochs, held_out_f, held_out_sentences)."""
