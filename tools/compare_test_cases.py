#!/usr/bin/env python3
"""Compares the test cases of two runs, from their GoogleTest result files.

    tools/compare_test_cases.py BEFORE_DIR AFTER_DIR

Each folder holds one <program>.xml per test program (build/<arch>/test-results).  Prints,
per program, the cases that only one run has and the cases whose outcome differs (passed,
failed, skipped), then one summary line.  Exits with 1 when the two runs do not have the
same cases with the same outcomes, 2 when a folder cannot be read.
"""
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_summary import read_cases  # noqa: E402


def cases(folder):
    """{program: {suite.case: outcome}} of the result files in folder."""
    runs = {}
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.xml'):
            continue
        program = name[:-4]
        try:
            runs[program] = read_cases(os.path.join(folder, name))
        except (OSError, ET.ParseError) as e:
            print(f'{program}: unreadable result file ({e})')
            runs[program] = None
    return runs


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        before, after = cases(argv[1]), cases(argv[2])
    except OSError as e:
        print(e, file=sys.stderr)
        return 2
    same = True
    total_before = total_after = 0
    for program in sorted(set(before) | set(after)):
        b, a = before.get(program), after.get(program)
        if b is None or a is None:
            print(f'{program}: only in {"after" if b is None else "before"} (or unreadable)')
            same = False
            total_before += len(b or {})
            total_after += len(a or {})
            continue
        total_before += len(b)
        total_after += len(a)
        lines = [f'  only before: {c}' for c in sorted(set(b) - set(a))]
        lines += [f'  only after:  {c}' for c in sorted(set(a) - set(b))]
        lines += [f'  {c}: {b[c]} -> {a[c]}' for c in sorted(set(a) & set(b)) if a[c] != b[c]]
        if lines:
            same = False
            print(f'{program}:')
            print('\n'.join(lines))
    print(f'{"same" if same else "different"}: {total_before} cases before, {total_after} after, '
          f'{len(set(before) | set(after))} programs')
    return 0 if same else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv))
