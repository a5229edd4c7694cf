"""The table of targets: every row of a benchmark run's output that has one.

    python3 bench/targets.py LOG

A row is a line with "(target <= T)" or "(target >= T)"; its figure is the
last number before that, its benchmark the "== NAME" heading above it, and an
indented row is named after the line above it that is not.  A line may hold
more than one target.
"""

import re
import sys

TARGET = re.compile(r"\(target (<=|>=) ([0-9.]+)\)")
NUMBER = re.compile(r"[0-9]+(?:\.[0-9]+)?")


def rows(lines):
    benchmark = context = ""
    for line in lines:
        line = line.rstrip("\n")
        if line.startswith("== "):
            benchmark, context = line[3:].strip(), ""
            continue
        # An indented row belongs to the line above it that is not indented.
        indented = line[:1].isspace()
        if line.strip() and not indented:
            context = line.split(",")[0].strip()
        start = 0
        for target in TARGET.finditer(line):
            before = line[start : target.start()]
            figures = NUMBER.findall(before)
            if figures:
                label = re.sub(r"\s+", " ", before).strip(" ,;:")
                if indented and context:
                    label = f"{context}: {label}"
                yield benchmark, label, figures[-1], target.group(1), target.group(2)
            start = target.end()


def main():
    with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
        table = list(rows(log))
    print("== targets")
    if not table:
        print("no row with a target was printed")
        return
    width = min(72, max(len(label) for _, label, *_ in table))
    missed = 0
    for benchmark, label, figure, sign, target in table:
        met = float(figure) <= float(target) if sign == "<=" else float(figure) >= float(target)
        missed += not met
        shown = label if len(label) <= width else "..." + label[-(width - 3) :]
        print(f"{benchmark:<18} {shown:<{width}}  {figure:>7} {sign} {target:<5} {'met' if met else 'NOT MET'}")
    print(f"{len(table)} rows with a target, {len(table) - missed} met, {missed} not met in this run")


if __name__ == "__main__":
    main()
