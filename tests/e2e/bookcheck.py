"""Compares a saved book with the book it was opened from.

  bookcheck.py ORIGINAL SAVED ENTRY WORD

Passes when the saved book has the same entries, every one unchanged but
entry ENTRY (counted from 0), whose text holds WORD once and is the
original's with it taken out. An entry is its text lines, a marker line,
its link line and a marker line; a saved book may begin with a byte-order
mark.
"""

import sys

MARKER = "####"


def entries(path):
    with open(path, encoding="utf-8-sig", newline="") as book:
        lines = book.read().split("\n")
    if lines[-1] != "":
        sys.exit(f"{path}: the last line has no line end")
    lines.pop()
    result, text, i = [], [], 0
    while i < len(lines):
        if lines[i] != MARKER:
            text.append(lines[i] + "\n")
            i += 1
            continue
        if i + 2 >= len(lines) or lines[i + 2] != MARKER:
            sys.exit(f"{path}: entry {len(result)} has no link line between two markers")
        result.append(("".join(text), lines[i + 1]))
        text, i = [], i + 3
    if text:
        sys.exit(f"{path}: text after the last entry")
    return result


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    original_path, saved_path, edited, word = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    original, saved = entries(original_path), entries(saved_path)
    if len(saved) != len(original):
        sys.exit(f"the saved book has {len(saved)} entries, the original {len(original)}")
    for n, (before, after) in enumerate(zip(original, saved)):
        if n == edited:
            if after[1] != before[1]:
                sys.exit(f"entry {n}: link line {after[1]!r}, was {before[1]!r}")
            if after[0].count(word) != 1 or after[0].replace(word, "", 1) != before[0]:
                sys.exit(f"entry {n}: text {after[0]!r} is not {before[0]!r} with {word!r} typed in")
        elif after != before:
            sys.exit(f"entry {n} changed: {after!r}, was {before!r}")


if __name__ == "__main__":
    main()
