"""F of the segmenter on the four SIGHAN test sets, per token rule.

For every rule of tokenizer.TOKEN_RULES: the F with no rule at all, with
that rule alone, with all rules but that one, and with all of them; and how
many tokens of the rule's kind the set's text has. A rule earns its place if
it raises F on the sets whose text has its tokens and lowers it on none;
the rows after "all" are the rules the segmenter applies by default, and
the default with each rule it leaves out added (the measure for adopting one).
The bundled list of the set's script is used, alone (no mixed script, no
HMM), so that the rules are all that changes.

    TESSERA_SIGHAN=... python bench/token_rules.py
"""

from __future__ import annotations

import sys

import sighan_sets
from tessera_segment import Segmenter, bundled_list, read_word_list
from tessera_segment.tokenizer import DEFAULT_RULES, TOKEN_RULES, token_pattern


def rule_tokens(rule: str, lines: list[str]) -> int:
    """How many tokens the rule alone makes in `lines` that no rule at all would make."""
    with_rule, plain = token_pattern((rule,)), token_pattern(())
    made = 0
    for line in lines:
        before = {(m.start(), m.end()) for m in plain.finditer(line)}
        made += sum((m.start(), m.end()) not in before for m in with_rule.finditer(line))
    return made


def main() -> int:
    configs = [("none", ())]
    for rule in TOKEN_RULES:
        configs.append((f"{rule} alone", (rule,)))
        configs.append((f"all but {rule}", tuple(r for r in TOKEN_RULES if r != rule)))
    configs.append(("all", TOKEN_RULES))
    configs.append(("default (DEFAULT_RULES)", DEFAULT_RULES))
    for rule in TOKEN_RULES:
        if rule not in DEFAULT_RULES:
            configs.append((f"default + {rule}", DEFAULT_RULES + (rule,)))
    for rule in DEFAULT_RULES:
        configs.append((f"default - {rule}", tuple(r for r in DEFAULT_RULES if r != rule)))
    lists = {}
    table = {}
    counts = {}
    for name in sighan_sets.SETS:
        text, gold, script = sighan_sets.files(name)
        if script not in lists:
            lists[script] = read_word_list(bundled_list(script))
        lines = sighan_sets.lines(text)
        counts[name] = {rule: rule_tokens(rule, lines) for rule in TOKEN_RULES}
        for label, rules in configs:
            segmenter = Segmenter(lists[script], token_rules=rules)
            table[label, name] = sighan_sets.score(segmenter.segment_line, text, gold)
    names = list(sighan_sets.SETS)
    print("| rules | " + " | ".join(names) + " |")
    print("|---|" + "---:|" * len(names))
    print("| tokens of the rule in the text | | | | |")
    for rule in TOKEN_RULES:
        print(f"| {rule} | " + " | ".join(str(counts[n][rule]) for n in names) + " |")
    print("| F | | | | |")
    for label, _ in configs:
        cells = []
        for name in names:
            f = table[label, name]
            # Against no rule, or against the default for a change of the default.
            base = "default (DEFAULT_RULES)" if label.startswith(("default +", "default -")) else "none"
            delta = f - table[base, name]
            cells.append(f"{f:.4f}" + (f" ({delta:+.5f})" if label not in ("none", base) else ""))
        print(f"| {label} | " + " | ".join(cells) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
