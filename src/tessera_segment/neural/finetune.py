"""Fine-tuning a pretrained BERT on gold lines as a B/M/E/S tagger, and writing its folder.

The base model comes from the model hub by name through transformers'
standard client, or from a folder. Each gold line's characters (whitespace
dropped) are one token each, cut into pieces the model takes at sentence
marks (see windows.py); the loss is the cross-entropy of their tags. The
held-out lines (--dev, else the last twentieth of the gold) are scored
after each epoch through the same decoding as the command's.

Invariants: the folder is written by training.write_model_folder, whole or
not at all, also on Ctrl-C or a full disk; the ONNX file that decodes is the
int8 one unless it scores more than MAX_INT8_LOSS below the fp32 one on the
held-out lines; training never reads the held-out lines.
"""

from __future__ import annotations

import collections
import math
import os
import random
import time

from .. import evaluate
from ..progress import minutes
from ..training import (TrainingError, check_model_place, is_trained_folder,
                        write_model_folder)
from . import TRAINING_MODULES, NeuralError, require
from .folder import (CHARACTERS_FILE, FORMAT, LABELS, MANIFEST_FILE, ONNX_FILE, WEIGHTS_DIR,
                     WORDS_FILE, CharacterTable, is_neural_folder, write_json)
from .segmenter import NeuralSegmenter, onnx_scorer
from .tags import labels_of
from .windows import cut

TYPE_CHECKING = False  # typing.TYPE_CHECKING without importing typing at start-up
if TYPE_CHECKING:
    from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple

    from .folder import CharacterTable as _CharacterTable

DEFAULT_BASE_MODEL = "google-bert/bert-base-chinese"
# The base model's first 6 layers (of bert-base-chinese's 12): on the SIGHAN gold, 0.2 to 0.7
# points of F below all 12, at twice the speed in training and in decoding.
DEFAULT_LAYERS = 6
MAX_LENGTH = 128
MAX_INT8_LOSS = 0.002
HELD_OUT_SHARE = 20  # one line in this many, from the end, when no --dev is given
IGNORED = -100       # the loss's label for the special tokens and the padding


class Settings:
    """What a fine-tuning run may be given (the command's options)."""

    def __init__(self, base_model: str = DEFAULT_BASE_MODEL, epochs: int = 4,
                 max_minutes: Optional[float] = None, layers: Optional[int] = None,
                 threads: int = 1, batch_size: int = 32, learning_rate: float = 5e-5,
                 max_length: int = MAX_LENGTH, seed: int = 0) -> None:
        self.base_model = base_model
        self.epochs = epochs
        self.max_minutes = max_minutes
        self.layers = layers
        self.threads = threads
        self.batch_size = batch_size
        self.learning_rate = learning_rate
        self.max_length = max_length
        self.seed = seed


def read_lines(paths: Iterable[str]) -> List[List[str]]:
    """The gold lines of `paths` (lists of words); an unsegmented file raises NeuralError."""
    lines: List[List[str]] = []
    for path in paths:
        try:
            lines.extend(evaluate.read_gold(path))
        except evaluate.GoldError as exc:
            raise NeuralError(str(exc)) from None
    return lines


def split_held_out(lines: Sequence[List[str]]) -> Tuple[List[List[str]], List[List[str]]]:
    """(training lines, held-out lines): the last twentieth held out, at least one line."""
    lines = [words for words in lines if words]
    if len(lines) < 2:
        raise NeuralError("the gold has fewer than two segmented lines: nothing to hold out "
                          "for scoring (give more, or --dev FILE)")
    held = max(1, len(lines) // HELD_OUT_SHARE)
    return lines[:-held], lines[-held:]


def _short(exc: BaseException) -> str:
    text = str(exc).strip()
    return (text.splitlines()[0] if text else type(exc).__name__)[:200]


def load_base(name: str, layers: Optional[int] = None) -> Tuple[Any, Any]:
    """(tokenizer, model with a 4-label head) of the base model `name` (hub name or folder), its
    first `layers` layers kept (by default DEFAULT_LAYERS, or all it has where it has fewer)."""
    import transformers

    transformers.logging.set_verbosity_error()
    transformers.logging.disable_progress_bar()
    is_folder = os.path.isdir(name)
    how = ("pass a model folder (a transformers save_pretrained folder with config.json, the "
           "weights and the tokenizer) with --base-model DIR")
    if is_folder and not os.path.isfile(os.path.join(name, "config.json")):
        raise NeuralError(f"base model folder {name} is not a model (no config.json); {how}")
    model = None
    try:
        tokenizer = transformers.AutoTokenizer.from_pretrained(name)
        has = getattr(transformers.AutoConfig.from_pretrained(name), "num_hidden_layers", None)
        keep = layers if layers is not None or has is None else min(DEFAULT_LAYERS, has)
        # More layers than the base has would be new ones, randomly initialised: refused below.
        if has is None or keep is None or keep <= has:
            model = transformers.AutoModelForTokenClassification.from_pretrained(
                name, num_labels=len(LABELS), id2label=dict(enumerate(LABELS)),
                label2id={label: i for i, label in enumerate(LABELS)},
                attn_implementation="eager",
                **({} if keep is None else {"num_hidden_layers": keep}))
    except Exception as exc:  # OSError, ValueError, the hub client's errors: all one answer
        if is_folder:
            raise NeuralError(f"base model folder {name} is not a model ({_short(exc)}); "
                              f"{how}") from None
        raise NeuralError(f"cannot fetch base model {name} ({_short(exc)}); {how}") from None
    if model is None or (keep is not None
                         and getattr(model.config, "num_hidden_layers", keep) != keep):
        size = f" has {has} layers:" if has is not None else ":"
        raise NeuralError(f"base model {name}{size} --layers {layers} does not apply to it")
    for key in ("cls_token_id", "sep_token_id", "pad_token_id", "unk_token_id"):
        if getattr(tokenizer, key, None) is None:
            raise NeuralError(f"base model {name}: its tokenizer has no {key[:-9]} token; "
                              f"a BERT-like model is needed; {how}")
    return tokenizer, model


class _Examples:
    """The training pieces: token ids and tags, each at most the model's length."""

    def __init__(self, lines: Iterable[Sequence[str]], characters: _CharacterTable,
                 width: int) -> None:
        self.pieces: List[Tuple[List[int], List[int]]] = []
        for words in lines:
            text = "".join(words)
            tags = labels_of(words)
            for start, end, _, _ in cut(text, width, 0):
                self.pieces.append((characters.encode(text[start:end]), tags[start:end]))
        self.characters = sum(len(ids) for ids, _ in self.pieces)

    def batches(self, batch_size: int, rng: random.Random) -> List[List[int]]:
        """Batches of pieces of about the same length, in an order shuffled by `rng`."""
        order = list(range(len(self.pieces)))
        rng.shuffle(order)
        # Sorted by length within groups of many batches: little padding, still shuffled.
        group = batch_size * 50
        batches: List[List[int]] = []
        for g in range(0, len(order), group):
            chunk = sorted(order[g:g + group], key=lambda i: len(self.pieces[i][0]))
            batches.extend(chunk[b:b + batch_size] for b in range(0, len(chunk), batch_size))
        rng.shuffle(batches)
        return batches


def torch_scorer(model: Any) -> Callable[[Any, Any], Any]:
    """A scorer (see segmenter.py) running the framework's model."""
    import torch

    def score(ids: Any, mask: Any) -> Any:
        with torch.inference_mode():
            logits = model(input_ids=torch.from_numpy(ids),
                           attention_mask=torch.from_numpy(mask)).logits
            return torch.log_softmax(logits.float(), dim=-1).numpy()

    return score


def f_score(segmenter: NeuralSegmenter, lines: Sequence[Sequence[str]]) -> float:
    """F of `segmenter` on the gold `lines`."""
    scores = evaluate.Scores(frozenset())
    out = segmenter.segment_lines(["".join(words) for words in lines])
    for number, (words, gold) in enumerate(zip(out, lines), 1):
        scores.add_line(number, words, gold)
    precision = scores.correct / scores.segmented if scores.segmented else 0.0
    recall = scores.correct / scores.gold if scores.gold else 0.0
    return 2 * precision * recall / (precision + recall) if precision + recall else 0.0


def _manifest(settings: Settings, tokenizer: Any, model: Any) -> Dict[str, Any]:
    """The manifest's fields known before training (fine_tune adds the scores)."""
    return {
        "format": FORMAT,
        "base_model": settings.base_model,
        "labels": LABELS,
        "max_length": settings.max_length,
        "layers": getattr(model.config, "num_hidden_layers", None),
        "cls_id": tokenizer.cls_token_id, "sep_id": tokenizer.sep_token_id,
        "pad_id": tokenizer.pad_token_id, "unk_id": tokenizer.unk_token_id,
    }


def fine_tune(gold_paths: Iterable[str], output: str, settings: Settings,
              dev_paths: Iterable[str] = (), progress: Optional[Callable[[str, bool], object]] = None
              ) -> Dict[str, Any]:
    """Fine-tune on `gold_paths`, write the folder `output`, and return its manifest.

    `progress(text, epoch_done)` is given a progress line now and then (epoch,
    held-out F, characters per second, time left), epoch_done True at the end
    of each epoch.
    """
    require("train --neural", TRAINING_MODULES)
    import torch

    lines = read_lines(gold_paths)
    if dev_paths:
        train_lines, held_out = [w for w in lines if w], [w for w in read_lines(dev_paths) if w]
        if not train_lines or not held_out:
            raise NeuralError("the gold or the --dev file has no segmented line")
    else:
        train_lines, held_out = split_held_out(lines)
    try:
        check_model_place(output, _replaceable)
    except TrainingError as exc:
        raise NeuralError(str(exc)) from None
    torch.set_num_threads(max(1, settings.threads))
    torch.manual_seed(settings.seed)
    rng = random.Random(settings.seed)
    tokenizer, model = load_base(settings.base_model, settings.layers)
    limit = getattr(model.config, "max_position_embeddings", settings.max_length)
    settings.max_length = min(settings.max_length, limit)
    characters = CharacterTable.from_vocabulary(tokenizer.get_vocab(), tokenizer.unk_token_id)
    width = settings.max_length - 2
    examples = _Examples(train_lines, characters, width)
    unknown = sum(ids.count(characters.unk_id) for ids, _ in examples.pieces)
    if unknown * 2 > examples.characters:
        raise NeuralError(f"base model {settings.base_model} knows only "
                          f"{1 - unknown / examples.characters:.0%} of the gold's characters; "
                          "give a model whose vocabulary has them with --base-model")
    manifest = _manifest(settings, tokenizer, model)

    steps_per_epoch = math.ceil(len(examples.pieces) / settings.batch_size)
    total_steps = max(1, steps_per_epoch * settings.epochs)
    # The fused step updates all the weights in one pass: an eighth of a 12-layer step's time
    # saved on a CPU, against the loop over the tensors.
    optimizer = torch.optim.AdamW(model.parameters(), lr=settings.learning_rate, weight_decay=0.01,
                                  fused=True)
    warmup = max(1, total_steps // 16)
    schedule = torch.optim.lr_scheduler.LambdaLR(
        optimizer, lambda step: min((step + 1) / warmup, max(0.0, (total_steps - step)
                                                             / max(1, total_steps - warmup))))
    started = time.monotonic()
    deadline = started + settings.max_minutes * 60 if settings.max_minutes else None
    seen = 0
    step = 0
    last_shown = 0.0
    held_out_f: Optional[float] = None
    stopped_early = False

    def show(epoch: int, fraction: float, epoch_done: bool = False) -> None:
        elapsed = time.monotonic() - started
        rate = seen / elapsed if elapsed > 0 else 0.0
        done = (epoch - 1 + fraction) / settings.epochs
        left = elapsed / done - elapsed if done > 0 else float("nan")
        if deadline is not None:
            left = min(left, deadline - time.monotonic())
        f_text = f"held-out F {held_out_f:.4f}" if held_out_f is not None else "held-out F -"
        progress(f"epoch {epoch}/{settings.epochs} {fraction:4.0%}  {f_text}  "  # type: ignore[misc]
                 f"{rate:,.0f} chars/s  {minutes(left)} left", epoch_done)

    for epoch in range(1, settings.epochs + 1):
        model.train()
        batches = examples.batches(settings.batch_size, rng)
        for number, batch in enumerate(batches, 1):
            longest = max(len(examples.pieces[i][0]) for i in batch) + 2
            ids = torch.full((len(batch), longest), tokenizer.pad_token_id, dtype=torch.long)
            mask = torch.zeros((len(batch), longest), dtype=torch.long)
            tags = torch.full((len(batch), longest), IGNORED, dtype=torch.long)
            for row, i in enumerate(batch):
                piece_ids, piece_tags = examples.pieces[i]
                n = len(piece_ids)
                ids[row, 0] = tokenizer.cls_token_id
                ids[row, 1:n + 1] = torch.tensor(piece_ids)
                ids[row, n + 1] = tokenizer.sep_token_id
                mask[row, :n + 2] = 1
                tags[row, 1:n + 1] = torch.tensor(piece_tags)
                seen += n
            loss = model(input_ids=ids, attention_mask=mask, labels=tags).loss
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
            optimizer.step()
            schedule.step()
            optimizer.zero_grad(set_to_none=True)
            step += 1
            now = time.monotonic()
            if progress is not None and now - last_shown >= 5:
                last_shown = now
                show(epoch, number / len(batches))
            if deadline is not None and now >= deadline:
                stopped_early = True
                break
        model.eval()
        held_out_f = f_score(NeuralSegmenter(torch_scorer(model), manifest, characters),
                             held_out)
        if progress is not None:
            show(epoch, 1.0 if not stopped_early else number / len(batches), True)
        if stopped_early:
            break
    training_seconds = time.monotonic() - started

    words = collections.Counter(word for words in train_lines for word in words)

    def fill(temp: str) -> None:
        try:
            weights = os.path.join(temp, WEIGHTS_DIR)
            model.save_pretrained(weights)
            tokenizer.save_pretrained(weights)
            fp32 = os.path.join(temp, "model-fp32.onnx")
            export_onnx(model, fp32, settings.max_length)
            int8 = os.path.join(temp, ONNX_FILE)
            quantize(fp32, int8)
        except OSError:
            raise
        except Exception as exc:  # the savers' own errors for a write that failed
            raise OSError(_short(exc)) from None
        scored: Dict[str, float] = {}
        for kind, path in (("fp32", fp32), ("int8", int8)):
            scored[kind] = f_score(NeuralSegmenter(onnx_scorer(path, settings.threads),
                                                   manifest, characters), held_out)
        chosen = "int8" if scored["int8"] >= scored["fp32"] - MAX_INT8_LOSS else "fp32"
        if chosen == "fp32":
            os.replace(fp32, int8)
        else:
            os.remove(fp32)
        manifest.update({
            "onnx": chosen, "held_out_f": round(scored[chosen], 6),
            "held_out_f_fp32": round(scored["fp32"], 6), "held_out_f_int8": round(scored["int8"], 6),
            # held_out_f is set at the end of each epoch, and there is one at least
            "held_out_f_framework": round(held_out_f, 6),  # type: ignore[arg-type]
            "held_out_lines": len(held_out),
            "training_lines": len(train_lines), "training_characters": examples.characters,
            "epochs_run": epoch if not stopped_early else round(epoch - 1 + number / len(batches), 3),
            "training_seconds": round(training_seconds, 1),
        })
        characters.write(os.path.join(temp, CHARACTERS_FILE))
        _write_words(os.path.join(temp, WORDS_FILE), words, len(train_lines))
        write_json(os.path.join(temp, MANIFEST_FILE), manifest)

    try:
        write_model_folder(output, fill, _replaceable)
    except TrainingError as exc:
        raise NeuralError(str(exc)) from None
    return manifest


def _replaceable(path: str) -> bool:
    return is_neural_folder(path) or is_trained_folder(path)


def _write_words(path: str, counts: Dict[str, int], lines: int) -> None:
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(f"# Words of the {lines:,} training lines, word<TAB>count, most frequent first.\n")
        for word, count in sorted(counts.items(), key=lambda item: (-item[1], item[0])):
            out.write(f"{word}\t{count}\n")
        out.flush()
        os.fsync(out.fileno())


def _log_probabilities(model: Any) -> Any:
    """The model with log-softmax on its logits: the ONNX file's one output."""
    import torch

    # torch.nn.Module is Any where torch is not installed
    class LogProbabilities(torch.nn.Module):  # type: ignore[misc,unused-ignore]
        def __init__(self) -> None:
            super().__init__()
            self.model = model

        def forward(self, input_ids: Any, attention_mask: Any) -> Any:
            logits = self.model(input_ids=input_ids, attention_mask=attention_mask).logits
            return torch.log_softmax(logits, dim=-1)

    return LogProbabilities()


def export_onnx(model: Any, path: str, max_length: int) -> None:
    """Write the ONNX file of `model` (inputs input_ids, attention_mask; output logp), its
    layers fused."""
    import warnings

    import torch

    wrapped = _log_probabilities(model)
    wrapped.eval()
    ids = torch.ones((2, min(16, max_length)), dtype=torch.long)
    mask = torch.ones_like(ids)
    dynamic = {"input_ids": {0: "batch", 1: "length"}, "attention_mask": {0: "batch", 1: "length"},
               "logp": {0: "batch", 1: "length"}}
    traced = path + ".traced"
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            torch.onnx.export(wrapped, (ids, mask), traced,
                              input_names=["input_ids", "attention_mask"], output_names=["logp"],
                              dynamic_axes=dynamic, opset_version=17, dynamo=False)
        model.eval()  # the exporter puts the module back in the mode it found it in
        _fuse(traced, path, model.config)
    finally:
        if os.path.exists(traced):
            os.remove(traced)


def _fuse(source: str, target: str, config: Any) -> None:
    """Write `source` with each layer's attention, GELU and layer norms fused into ONNX Runtime's
    own kernels: a quarter faster on a CPU than the traced graph, with the same scores."""
    import logging

    from onnxruntime.transformers.optimizer import optimize_model

    logging.getLogger().setLevel(logging.ERROR)  # its report of each fusion
    fused = optimize_model(source, model_type="bert", num_heads=config.num_attention_heads,
                           hidden_size=config.hidden_size)
    fused.save_model_to_file(target)


def quantize(source: str, target: str) -> None:
    """Write the int8 dynamic quantisation of the ONNX file `source` to `target`."""
    import logging

    from onnx import TensorProto
    from onnxruntime.quantization import QuantType, quantize_dynamic

    logging.getLogger().setLevel(logging.ERROR)  # its advice to pre-process, on every call
    # Weights in 7 bits: without VNNI the int8 kernels add pairs of products in 16 bits, which
    # full-range weights can overflow (a 6-layer AS model's held-out F fell from 0.956 to 0.34
    # with full-range per-channel weights). In 7 bits, a scale per channel loses 0.0014 there,
    # one scale per matrix 0.0047. The fused kernels carry no type the quantiser can infer;
    # their tensors are all float.
    quantize_dynamic(source, target, weight_type=QuantType.QInt8, per_channel=True,
                     reduce_range=True, extra_options={"DefaultTensorType": TensorProto.FLOAT})
