#!/usr/bin/env python3
"""The test command's summary: the test cases of build folders, counted from their result files.

    tools/test_summary.py ARCH 'PROGRAM ...' [ARCH 'PROGRAM ...' ...]

Reads build/<ARCH>/test-results/<PROGRAM>.xml for each program ctest lists (a program
without a readable result file counts as one failed case) and ends with the line

    Tests: N passed, N failed, N skipped, N passed on a rerun

The last figure counts what passed only when it ran again (tools/rerun_failed.py keeps
each rerun program's first result file in test-results/reruns, or notes that it left
none): a case that failed its first run, a case whose first result was lost (the first run
crashed, ran out of time or wrote no readable result file), and a program whose first run
failed outside its cases (its set-up or exit) while every case passed.  The lines before
it name each one.  A case that passes only on a rerun is a fault to find, so it is shown,
never folded into the passes unseen.  Exits with 1 when no result was found.
"""
import os
import sys
import xml.etree.ElementTree as ET

RERUNS = 'reruns'


def outcome(tc):
    """'failed', 'skipped' or 'passed': a GoogleTest result file's case."""
    if tc.find('failure') is not None:
        return 'failed'
    if tc.get('result') == 'skipped' or tc.find('skipped') is not None:
        return 'skipped'
    return 'passed'


def read_cases(path):
    """{suite.case: outcome} of a result file (raises OSError or ET.ParseError)."""
    found = {}
    for tc in ET.parse(path).getroot().iter('testcase'):
        # Disabled entry points that test programs start as their own children.
        if tc.get('result') == 'suppressed' or tc.get('status') == 'notrun':
            continue
        found[f"{tc.get('classname', '')}.{tc.get('name', '')}"] = outcome(tc)
    return found


def first_run(results, name):
    """What the first run of a program that ran again left: ({case: outcome}, None), or
    ({}, reason) when its results were lost; None when the program did not run again."""
    kept = os.path.join(results, RERUNS, f'{name}.first.xml')
    lost = os.path.join(results, RERUNS, f'{name}.lost')
    if os.path.exists(kept):
        try:
            return read_cases(kept), None
        except (OSError, ET.ParseError) as e:
            return {}, f'its kept first result file is unreadable ({e})'
    if os.path.exists(lost):
        with open(lost, encoding='utf-8', errors='replace') as f:
            return {}, f.read().strip() or 'no readable result file'
    return None


def summarise(builds):
    """builds: [(label, build folder, [program names])].  Returns (lines, counts) with
    counts = {'passed', 'failed', 'skipped', 'rerun'}: the log lines naming what failed to
    report and what passed only on a rerun, then the summary line."""
    counts = {'passed': 0, 'failed': 0, 'skipped': 0, 'rerun': 0}
    lines = []
    for label, build, names in builds:
        results = os.path.join(build, 'test-results')
        for name in names:
            path = os.path.join(results, f'{name}.xml')
            try:
                cases = read_cases(path)
            except (OSError, ET.ParseError):
                lines.append(f'==> {label} {name}: no readable result file ({path}): counted as failed')
                counts['failed'] += 1
                continue
            for result in cases.values():
                counts[result] += 1
            first = first_run(results, name)
            if first is None:
                continue
            before, lost = first
            # Passed now, and not in the first run: failed there, or its result lost.
            again = [case for case, result in cases.items()
                     if result == 'passed' and before.get(case, 'lost') in ('failed', 'lost')]
            if lost:
                lines.append(f'==> {label} {name}: its first run left no results ({lost}); '
                             f'{len(again)} of its cases passed on its rerun')
            for case in again:
                lines.append(f'==> {label} {name}: {case} passed on a rerun (first run: {before.get(case, "lost")})')
            # A program that passed again with no case to name failed outside its cases
            # the first time (a set-up, its exit, a crash after its last case): it counts.
            if not again and 'failed' not in cases.values():
                why = lost or 'its first run failed outside its cases: a set-up, its exit or a crash'
                lines.append(f'==> {label} {name}: the program passed on a rerun ({why})')
                again = [name]
            counts['rerun'] += len(again)
    lines.append(f"Tests: {counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped, "
                 f"{counts['rerun']} passed on a rerun")
    return lines, counts


def main(argv):
    args = argv[1:]
    if not args or len(args) % 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    builds = [(arch, os.path.join('build', arch), names.split()) for arch, names in zip(args[0::2], args[1::2])]
    lines, counts = summarise(builds)
    # The summary line is the run's last line.
    print('\n'.join(lines))
    if counts['passed'] + counts['failed'] == 0:
        print('no test results were found', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
