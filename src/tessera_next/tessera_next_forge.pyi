# Type stub for the tessera_next_forge extension module.

__all__: list[str]

class PrefixDict:
    """A word-frequency dict copied once into a character trie.

    Every key of `freq` must be a str; a value counts as a word when it is an
    int (or has __index__) greater than 0. `total` is the total of the counts.
    """

    def __new__(cls, freq: dict[str, object], total: float) -> PrefixDict: ...
    def get_dag_and_calc(self, sentence: str) -> list[int]:
        """Compute route (size N+1) using the internal trie for fast DAG+DP."""

def _get_DAG_and_calc(freq: dict[str, object], sentence: str, route: list[int], total: float) -> None:
    """Append the maximum-probability route of `sentence` (N+1 ints) to `route`."""

def _viterbi(
    obs: str,
    states: str,
    start_p: dict[str, float],
    trans_p: dict[str, dict[str, float]],
    emit_p: dict[str, dict[str, float]],
) -> tuple[float, list[str]]:
    """Most probable state path of `obs` and its log-probability, under the model
    that the first successful call of the process converted (later calls decode
    with that model whatever they pass)."""
