# Type stub for the tessera_next_forge extension module.

__all__: list[str]

def _get_DAG_and_calc(freq: dict[str, object], sentence: str, route: list[int], total: float) -> None:
    """Append the maximum-probability route of `sentence` (N+1 ints) to `route`."""
