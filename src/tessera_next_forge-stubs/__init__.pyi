# Type stubs for the tessera_next_forge extension module, shipped as the
# stub-only package tessera_next_forge-stubs so that type checkers find them
# next to the compiled module.
#
# Dictionary values are typed Any: the module reads them leniently (an int, a
# float, anything with __index__ or a truth value), and dict is invariant, so
# a narrower value type would reject a caller's dict[str, int].
from typing import Any, SupportsFloat, SupportsIndex, Union, final

__all__: list[str]

_Total = Union[SupportsFloat, SupportsIndex]

@final
class PrefixDict:
    """A word-frequency dict copied once into a character trie.

    Every key of `freq` must be a str; a value counts as a word when it is an
    int (or has __index__) greater than 0. `total` is the total of the counts.
    """

    def __new__(cls, freq: dict[str, Any], total: _Total) -> PrefixDict: ...
    def get_dag_and_calc(self, sentence: str) -> list[int]:
        """Compute route (size N+1) using the internal trie for fast DAG+DP."""

def _get_DAG_and_calc(freq: dict[str, Any], sentence: str, route: list[int], total: _Total) -> None:
    """Append the maximum-probability route of `sentence` (N+1 ints) to `route`."""

def _viterbi(
    obs: str,
    states: str,
    start_p: dict[str, Any],
    trans_p: dict[str, dict[str, Any]],
    emit_p: dict[str, dict[str, Any]],
) -> tuple[float, list[str]]:
    """Most probable state path of `obs` and its log-probability, under the model
    that the first successful call of the process converted (later calls decode
    with that model whatever they pass)."""
