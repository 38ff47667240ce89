"""The neural tier: a fine-tuned BERT that tags each character B/M/E/S, decoded through ONNX Runtime.

Nothing here imports torch, transformers or onnxruntime at import time: they
come with the `neural` extra and are imported by the functions that need
them, so that the command and its --help work without the extra, and a
neural option without it ends in one line saying what to install.
"""

from __future__ import annotations

import importlib
TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up

if TYPE_CHECKING:
    from typing import Iterable, List

# The project is installed from its folder (pip install '.[neural]'); the
# distribution's name works once it is installed that way.
INSTALL_HINT = "pip install 'tessera_next_forge[neural]' (or pip install '.[neural]' in the project's folder)"
# The distributions each part of the tier needs, by the module that brings them.
TRAINING_MODULES = ("torch", "transformers", "onnxruntime", "onnx")
DECODING_MODULES = ("onnxruntime", "numpy")


class NeuralError(Exception):
    """A neural model, its base model or its input that cannot be used; one line naming it and why."""


def require(what: str, modules: Iterable[str]) -> None:
    """Import `modules` (names), or raise NeuralError saying that `what` needs the extra."""
    missing: List[str] = []
    for name in modules:
        try:
            importlib.import_module(name)
        except ImportError:
            missing.append(name)
    if missing:
        raise NeuralError(f"{what} needs the neural extra ({', '.join(missing)} not installed): "
                          f"{INSTALL_HINT}")
