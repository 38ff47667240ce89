# Type stubs of tessera_segment._engine, the package's native module.
from typing import Callable, Iterable, Optional, Sequence, Tuple, Union, final
import os

__all__: list[str]

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Event = Tuple[str, int, object]
_Model = Tuple[Sequence[Optional[float]], Sequence[Sequence[Optional[float]]], str,
               Sequence[Sequence[Optional[float]]]]


class WordList:
    def __new__(cls, path: _Path, user: bool = ...) -> WordList: ...
    @staticmethod
    def from_pairs(pairs: Sequence[Tuple[str, Optional[int]]]) -> WordList: ...
    def with_users(self, users: Sequence[WordList]) -> WordList: ...
    def positive_words(self) -> list[str]: ...
    def items(self) -> list[Tuple[str, Optional[int]]]: ...
    def __len__(self) -> int: ...
    @property
    def events(self) -> list[_Event]: ...
    @property
    def malformed(self) -> int: ...
    @property
    def has_positive(self) -> bool: ...
    @property
    def has_counts(self) -> bool: ...


@final
class LexiconImage:
    """The compiled form of the bundled list `main_list` (made with `other_list`, the other
    script's), checked against both; ValueError when it does not hold, OSError when it
    cannot be read."""

    def __new__(cls, image: _Path, main_list: _Path, other_list: _Path) -> LexiconImage: ...
    @property
    def has_positive(self) -> bool: ...
    @property
    def has_counts(self) -> bool: ...


class Engine:
    def __new__(cls, main: Union[WordList, LexiconImage], rules: Sequence[str], hmm: bool = ...,
                alternate: Union[None, str, WordList] = ..., users: Optional[Sequence[WordList]] = ...,
                marks: Optional[str] = ..., base: Union[None, str, WordList] = ...,
                model: Optional[_Model] = ..., tagger: Optional[Tagger] = ...,
                background: bool = ...) -> Engine: ...
    def segment(self, data: Union[bytes, str], format: str = ..., first_line: int = ...,
                column: int = ..., continues: bool = ...) -> bytes: ...
    def tokenize(self, line: str) -> list[Tuple[str, int, int]]: ...
    def words(self, line: str) -> list[str]: ...
    def prepare(self, wait: bool = ...) -> None: ...
    @property
    def has_alternate(self) -> bool: ...


def text_fault(data: Union[bytes, bytearray, memoryview], final: bool) -> Tuple[int, int, int]:
    """(bad, nul, whole) of a block of bytes: the offset of the first byte that is not UTF-8
    and of the first NUL byte (sought only when no byte is refused), -1 for none, and the
    length of its leading whole characters. A character cut off at the end is refused only
    when `final`."""



def count_line_ends(data: Union[bytes, bytearray, memoryview]) -> int:
    """The line ends (b"\\n") of a buffer of bytes."""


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
    always keeps whole (`forced`); `lexicon` may instead be a LexiconImage, whose list's words
    then join the forced ones as the lexicon."""

    def __new__(cls, model: TaggerModel, lexicon: Union[Iterable[str], LexiconImage],
                forced: Iterable[str]) -> Tagger: ...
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
