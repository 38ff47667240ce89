"""Viterbi decoding under the cached model: the worked BMES table, the edges of
the fixed predecessor structure, and the shape of the result.

The first model a process converts is kept for the life of the process, so
every model here is decoded in a fresh interpreter; scores travel back as
float.hex() so that they compare to the bit.
"""
import ast
import textwrap

import pytest

from children import run_child
from reference_model import MIN_LOG_PROB as MIN


def decode_fresh(model, observations):
    """(score, path) of each observation, decoded in a new interpreter whose
    first _viterbi call converts `model` (states, start_p, trans_p, emit_p)."""
    code = textwrap.dedent(
        f"""
        from math import inf, nan  # for the repr of the model's values
        import tessera_next_forge as forge
        model = {model!r}
        out = []
        for obs in {list(observations)!r}:
            score, path = forge._viterbi(obs, *model)
            out.append((score.hex(), path))
        print(repr(out))
        """
    )
    done = run_child(code, timeout=120)
    return [(float.fromhex(score), path) for score, path in ast.literal_eval(done.stdout)]


# B is state 0, M 1, E 2, S 3; absent cells of the table are absent keys.
WORKED_MODEL = (
    "BMES",
    {"B": -0.5, "S": -1.0},
    {
        "B": {"E": -0.5, "M": -1.0},
        "M": {"E": -0.25, "M": -1.5},
        "E": {"B": -0.75, "S": -0.5},
        "S": {"B": -0.5, "S": -1.0},
    },
    {
        "B": {"x": -1.0, "y": -2.0},
        "M": {"x": -1.5, "y": -1.5},
        "E": {"x": -2.0, "y": -1.0},
        "S": {"x": -1.0, "y": -1.0},
    },
)

WORKED_TABLE = [
    pytest.param("", 0.0, [], id="empty"),
    pytest.param("x", -2.0, ["S"], id="single-position-S-beats-E"),
    pytest.param("xy", -3.0, ["B", "E"], id="one-transition"),
    pytest.param("xx", -4.0, ["B", "E"], id="end-tie-goes-to-E"),
    pytest.param("xxxx", -7.5, ["B", "E", "S", "S"], id="candidate-tie-goes-to-first"),
    pytest.param("xz", MIN, ["M", "E"], id="unemitted-char-falls-back"),
    pytest.param("z", MIN, ["S"], id="unemitted-first-char"),
]



def with_bystander_states(model):
    """`model` plus four states outside B, M, E and S, each emitting ten
    characters of its own. No predecessor row names them and a path never
    ends in them, so they change no result; they leave the model with far more
    emission characters than shared ones, which it must decode all the same."""
    states, start_p, trans_p, emit_p = model
    emit_p = dict(emit_p)
    for k, state in enumerate("VWXY"):
        emit_p[state] = {chr(0x100 + 10 * k + i): -0.5 for i in range(10)}
    return states + "VWXY", start_p, trans_p, emit_p


@pytest.fixture(scope="module", params=["bmes", "bmes-and-bystanders"])
def worked_results(request):
    model = WORKED_MODEL if request.param == "bmes" else with_bystander_states(WORKED_MODEL)
    observations = [case.values[0] for case in WORKED_TABLE]
    return dict(zip(observations, decode_fresh(model, observations)))


@pytest.mark.parametrize("obs, score, path", WORKED_TABLE)
def test_worked_table(worked_results, obs, score, path):
    assert worked_results[obs] == (score, path)
    assert worked_results[obs][0].hex() == score.hex()


@pytest.mark.parametrize(
    "model, obs, expected",
    [
        pytest.param(
            ("", {"S": 0.0}, {}, {"S": {"x": 0.0}}), "xyz", (0.0, []), id="no-states"
        ),
        # Neither E nor S: the path ends in state 0 (B) although M scores higher,
        # and B, with no predecessor and no fallback state, falls back to itself.
        pytest.param(
            ("BM", {"B": 0.0, "M": -1.0}, {"B": {"M": -0.5}, "M": {"M": -1.0}},
             {"B": {"x": 0.0}, "M": {"x": 0.0}}),
            "xx", (MIN, ["B", "B"]), id="no-E-no-S-ends-in-state-0",
        ),
        # X takes the row of S: it comes from S (then E), never from itself,
        # although X -> X would score best.
        pytest.param(
            ("XS", {"X": 0.0, "S": -1.0}, {"S": {"X": -0.25, "S": -2.0}, "X": {"X": 0.0}},
             {"X": {"x": 0.0}, "S": {"x": 0.0}}),
            "xx", (-1.25, ["S", "X"]), id="other-character-uses-S-row",
        ),
        # Candidates that are NaN, -inf or exactly MIN_LOG_PROB never win.
        pytest.param(
            ("S", {"S": 0.0}, {"S": {"S": 0.0}}, {"S": {"x": float("nan")}}),
            "xx", (MIN, ["S", "S"]), id="nan-never-chosen",
        ),
        pytest.param(
            ("S", {"S": 0.0}, {"S": {"S": float("-inf")}}, {"S": {"x": 0.0}}),
            "xx", (MIN, ["S", "S"]), id="minus-infinity-never-chosen",
        ),
        pytest.param(
            ("S", {"S": 0.0}, {"S": {"S": float("inf")}}, {"S": {"x": 0.0}}),
            "xx", (float("inf"), ["S", "S"]), id="infinity-chosen",
        ),
    ],
)
def test_predecessor_structure_edges(model, obs, expected):
    [result] = decode_fresh(model, [obs])
    assert result == expected


def test_observations_of_every_storage_width():
    # One state S emitting characters of 1, 2 and 4 bytes per code point; an
    # ASCII character in a wider string must be found all the same.
    model = ("S", {"S": 0.0}, {"S": {"S": 0.0}},
             {"S": {"é": -1.0, "中": -2.0, "\U00020000": -4.0, "x": -8.0}})
    observations = ["éé", "中中", "\U00020000\U00020000", "x中", "x\U00020000"]
    results = decode_fresh(model, observations)
    assert [score for score, _ in results] == [-2.0, -4.0, -8.0, -10.0, -12.0]
    assert [path for _, path in results] == [["S", "S"]] * 5


def test_result_shape_and_state_strings():
    code = textwrap.dedent(
        """
        import tessera_next_forge as forge
        # A state character outside Latin-1, which the interpreter keeps no
        # cached str for: every item must still be an exact one-character str.
        result = forge._viterbi("xxx", "中", {"中": 0.0}, {}, {"中": {"x": -1.0}})
        score, path = result
        assert type(result) is tuple and len(result) == 2, result
        assert type(score) is float and type(path) is list, result
        assert path == ["中"] * 3 and all(type(s) is str for s in path), path
        print("ok")
        """
    )
    done = run_child(code, timeout=120)
    assert done.stdout.strip() == "ok"
