"""The neural model folder: what it holds, and reading and writing its small files.

A folder made by `train --neural` holds:

- manifest.json: the format tag, the base model, the labels (BMES), the
  longest sequence the model takes (special tokens included), the ids of
  the special tokens, which ONNX file decodes, and the F measured on the
  held-out lines;
- characters.txt: `character<TAB>id` a line, the model's vocabulary entries
  that are one character (whitespace left out), after one comment line;
- words.txt: the gold's words with their counts (the word list format of
  this package), which tells in-vocabulary words from new ones in --eval;
- model.onnx: the model that decodes (int8 or fp32, as the manifest says),
  taking input_ids and attention_mask and giving log-probabilities of the
  four labels per token;
- weights/: the fine-tuned model and its tokenizer in the format of
  transformers' save_pretrained, for further training.

Invariants: a folder is recognised by its manifest's format tag; characters
are looked up the same way when training and when decoding (see CharacterTable).
"""

from __future__ import annotations

import json
import os
import unicodedata
TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up

from . import NeuralError

if TYPE_CHECKING:
    from typing import Any, Dict, List, Mapping, Optional

MANIFEST_FILE = "manifest.json"
CHARACTERS_FILE = "characters.txt"
WORDS_FILE = "words.txt"
ONNX_FILE = "model.onnx"
WEIGHTS_DIR = "weights"
FORMAT = "tessera-neural-bmes 1"
LABELS = "BMES"
FOLDER_NAMES = {MANIFEST_FILE, CHARACTERS_FILE, WORDS_FILE, ONNX_FILE, WEIGHTS_DIR}


def is_neural_folder(path: str) -> bool:
    """Whether `path` is a folder that train --neural made (its manifest names the format)."""
    try:
        names = set(os.listdir(path))
        with open(os.path.join(path, MANIFEST_FILE), encoding="utf-8") as handle:
            manifest = json.load(handle)
    except (OSError, ValueError):
        return False
    return names <= FOLDER_NAMES and isinstance(manifest, dict) and manifest.get("format") == FORMAT


def read_manifest(folder: str) -> Dict[str, Any]:
    path = os.path.join(folder, MANIFEST_FILE)
    try:
        with open(path, encoding="utf-8") as handle:
            manifest: Dict[str, Any] = json.load(handle)
    except OSError as exc:
        raise NeuralError(f"cannot read {path}: {exc.strerror}") from None
    except ValueError:
        raise NeuralError(f"{path}: not a neural model manifest (not JSON)") from None
    needed = ("max_length", "cls_id", "sep_id", "pad_id", "unk_id")
    if not isinstance(manifest, dict) or manifest.get("format") != FORMAT \
            or not all(isinstance(manifest.get(key), int) for key in needed) \
            or manifest.get("labels") != LABELS or manifest["max_length"] < 3:
        raise NeuralError(f"{path}: not a neural model manifest of this version ({FORMAT})")
    return manifest


def write_json(path: str, value: object) -> None:
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        json.dump(value, out, ensure_ascii=False, indent=1)
        out.write("\n")
        out.flush()
        os.fsync(out.fileno())


class CharacterTable:
    """Character -> the model's token id: the character itself, else its lower case, else its
    compatibility form (full-width letters and digits), else the unknown token."""

    def __init__(self, ids: Dict[str, int], unk_id: int) -> None:
        self.ids = ids
        self.unk_id = unk_id
        self._seen: Dict[str, int] = {}

    @classmethod
    def from_vocabulary(cls, vocabulary: Mapping[str, int], unk_id: int) -> CharacterTable:
        """The table of a tokenizer's vocabulary (token -> id): its one-character entries."""
        return cls({token: index for token, index in vocabulary.items() if len(token) == 1},
                   unk_id)

    def __getitem__(self, ch: str) -> int:
        found = self._seen.get(ch)
        if found is None:
            ids = self.ids
            found = ids.get(ch)
            if found is None:
                found = ids.get(ch.lower())
            if found is None:
                found = ids.get(unicodedata.normalize("NFKC", ch), self.unk_id)
            if len(self._seen) < 1 << 16:
                self._seen[ch] = found
        return found

    def encode(self, text: str) -> List[int]:
        return [self[ch] for ch in text]

    def write(self, path: str) -> None:
        with open(path, "w", encoding="utf-8", newline="\n") as out:
            out.write("# The model's one-character tokens: character<TAB>id.\n")
            for ch, index in sorted(self.ids.items(), key=lambda item: item[1]):
                if ch.isspace():  # never fed to the model, and would break the line format
                    continue
                out.write(f"{ch}\t{index}\n")
            out.flush()
            os.fsync(out.fileno())

    @classmethod
    def read(cls, path: str, unk_id: int) -> CharacterTable:
        ids: Dict[str, int] = {}
        try:
            with open(path, encoding="utf-8", newline="\n") as handle:
                for lineno, line in enumerate(handle, 1):
                    line = line.rstrip("\n")
                    if lineno == 1 and line.startswith("#"):
                        continue
                    ch, tab, index = line.partition("\t")
                    if len(ch) != 1 or not tab or not index.isdigit():
                        raise NeuralError(f"{path}:{lineno}: not a character<TAB>id line")
                    ids[ch] = int(index)
        except OSError as exc:
            raise NeuralError(f"cannot read {path}: {exc.strerror}") from None
        except UnicodeDecodeError:
            raise NeuralError(f"{path}: not UTF-8 text") from None
        return cls(ids, unk_id)
