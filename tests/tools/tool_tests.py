#!/usr/bin/env python3
"""The test command's own tools under test: tests/tools/*_test.py (Python's unittest) run as
one test program of the suite.

    tests/tools/tool_tests.py [--gtest_output=xml:PATH] [--gtest_filter=Suite.case:...]

It takes GoogleTest's two options and writes its result file as a GoogleTest program does
(a suite per test class, a case per test method), so ctest, the summary and the reruns
(tools/test_summary.py, tools/rerun_failed.py) treat it as they treat the Windows programs.
Each failure is printed as a line ending in ": Failure", as GoogleTest prints one.  Exits
with 1 when a case failed.
"""
import os
import sys
import traceback
import unittest
import xml.etree.ElementTree as ET


def flatten(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from flatten(item)
        else:
            yield item


def full_name(test):
    return f'{type(test).__name__}.{test._testMethodName}'


class Recorder(unittest.TestResult):
    """Each case's outcome ('passed', 'failed', 'skipped') and text."""

    def __init__(self):
        super().__init__()
        self.outcomes = {}

    def _set(self, test, outcome, text=''):
        self.outcomes[full_name(test)] = (outcome, text)

    def addSuccess(self, test):
        self._set(test, 'passed')

    def addFailure(self, test, err):
        self._set(test, 'failed', ''.join(traceback.format_exception(*err)))

    def addError(self, test, err):
        self._set(test, 'failed', ''.join(traceback.format_exception(*err)))

    def addSkip(self, test, reason):
        self._set(test, 'skipped', reason)

    def addSubTest(self, test, subtest, err):
        # A failed row fails its case, with each failed row's text; a case whose rows all
        # passed is recorded by addSuccess.
        if err is not None:
            outcome, text = self.outcomes.get(full_name(test), ('failed', ''))
            self._set(test, 'failed', text + f'{subtest}:\n' + ''.join(traceback.format_exception(*err)))


def write_results(path, tests, outcomes):
    root = ET.Element('testsuites', name='AllTests')
    suites = {}
    for test in tests:
        suite_name, case = full_name(test).split('.', 1)
        if suite_name not in suites:
            suites[suite_name] = ET.SubElement(root, 'testsuite', name=suite_name)
        outcome, text = outcomes[full_name(test)]
        tc = ET.SubElement(suites[suite_name], 'testcase', name=case, classname=suite_name, status='run',
                           result='skipped' if outcome == 'skipped' else 'completed')
        if outcome == 'failed':
            ET.SubElement(tc, 'failure', message=text.strip().splitlines()[-1] if text.strip() else 'failed').text = text
        elif outcome == 'skipped':
            ET.SubElement(tc, 'skipped', message=text)
    for suite in suites.values():
        cases = list(suite)
        suite.set('tests', str(len(cases)))
        suite.set('failures', str(sum(tc.find('failure') is not None for tc in cases)))
        suite.set('skipped', str(sum(tc.get('result') == 'skipped' for tc in cases)))
    root.set('tests', str(len(tests)))
    root.set('failures', str(sum(int(s.get('failures')) for s in suites.values())))
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    ET.ElementTree(root).write(path, encoding='UTF-8', xml_declaration=True)


def main(argv):
    output, wanted = None, None
    for a in argv[1:]:
        if a.startswith('--gtest_output=xml:'):
            output = a[len('--gtest_output=xml:'):]
        elif a.startswith('--gtest_filter='):
            wanted = set(a[len('--gtest_filter='):].split(':'))
    here = os.path.dirname(os.path.abspath(__file__))
    tests = [t for t in flatten(unittest.defaultTestLoader.discover(here, pattern='*_test.py', top_level_dir=here))
             if wanted is None or full_name(t) in wanted]
    result = Recorder()
    for test in tests:
        test.run(result)
        outcome, text = result.outcomes.get(full_name(test), ('failed', 'the case reported nothing'))
        result.outcomes[full_name(test)] = (outcome, text)
        if outcome == 'failed':
            print(f'{full_name(test)}: Failure\n{text}')
    if output:
        write_results(output, tests, result.outcomes)
    failed = [name for name, (outcome, _) in result.outcomes.items() if outcome == 'failed']
    print(f'{len(tests)} case(s), {len(failed)} failed' + (': ' + ' '.join(failed) if failed else ''))
    return 1 if failed or not tests else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
