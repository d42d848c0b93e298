#!/usr/bin/env python3
"""Writes tests/core/data/bidi_expectations.tsv: mixed right-to-left,
left-to-right and number lines with their display order as computed by an
independent implementation of the Unicode Bidirectional Algorithm
(python-bidi >= 0.5, `bidi.get_display`, which does not mirror).

Run it once in a throwaway virtual environment, not the system Python:

    python3 -m venv /tmp/bidi-venv
    /tmp/bidi-venv/bin/pip install "python-bidi>=0.5"
    /tmp/bidi-venv/bin/python tools/gen_bidi_expectations.py

Each output line is "input<TAB>expected", both written with \\uXXXX escapes
for everything outside printable ASCII so the fixture stays readable.
"""
import pathlib
import sys

from bidi import get_display

ALEF, BET, GIMEL, DALET = "\u05d0", "\u05d1", "\u05d2", "\u05d3"
SHALOM = "\u05e9\u05dc\u05d5\u05dd"
ARABIC_SALAM = "\u0633\u0644\u0627\u0645"
ARABIC_DIGITS = "\u0661\u0662\u0663"

LINES = [
    SHALOM,
    "abc " + SHALOM,
    SHALOM + " abc",
    "abc " + SHALOM + " def",
    SHALOM + " 123 " + ALEF + BET,
    ALEF + BET + " 12.5% " + GIMEL + DALET,
    "price " + ARABIC_SALAM + " 42 end",
    ARABIC_SALAM + " " + ARABIC_DIGITS + " " + ARABIC_SALAM,
    ARABIC_SALAM + " abc 123",
    "1. " + SHALOM + " 2. " + ALEF + BET,
    SHALOM + ", abc, def!",
    "(" + ALEF + BET + ") [x] " + GIMEL,
    "  " + SHALOM + "  ",
    "a\u05bc" + ALEF + "\u05b8" + BET,
]


def esc(s: str) -> str:
    out = []
    for ch in s:
        if 0x20 <= ord(ch) < 0x7F and ch != "\\":
            out.append(ch)
        else:
            out.append("\\u%04x" % ord(ch))
    return "".join(out)


def main() -> None:
    root = pathlib.Path(__file__).resolve().parent.parent
    target = root / "tests" / "core" / "data" / "bidi_expectations.tsv"
    rows = [f"{esc(line)}\t{esc(get_display(line))}\n" for line in LINES]
    target.write_text("".join(rows), encoding="ascii")
    sys.stdout.write(f"wrote {len(rows)} lines to {target}\n")


if __name__ == "__main__":
    main()
