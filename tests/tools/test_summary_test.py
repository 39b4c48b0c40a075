"""The test command's summary line and its reruns, over result-file fixtures: what passed
only when it ran again is counted on the last line and named on the lines before it.

The reruns go through tools/rerun_failed.py itself, with a stand-in ctest on PATH (it lists
and starts the build folder's programs from a JSON file) and a stand-in test program (it
writes a GoogleTest result file of the cases it is given)."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, 'tools'))
import test_summary  # noqa: E402

# What CI reads of the last line.
LEADING_FORM = re.compile(r'^Tests: (\d+) passed, (\d+) failed, (\d+) skipped')

# The stand-in ctest: "--show-only=json-v1" prints the folder's fake-ctest.json; "-R RE"
# starts the commands of the programs whose names match, as ctest runs them again.
FAKE_CTEST = textwrap.dedent('''\
    #!/usr/bin/env python3
    import json, os, re, subprocess, sys
    args = sys.argv[1:]
    build = args[args.index('--test-dir') + 1]
    with open(os.path.join(build, 'fake-ctest.json')) as f:
        listed = json.load(f)
    if '--show-only=json-v1' in args:
        print(json.dumps(listed))
        sys.exit(0)
    pattern = re.compile(args[args.index('-R') + 1])
    rc = 0
    for t in listed['tests']:
        if pattern.search(t['name']):
            rc |= subprocess.run(t['command']).returncode
    sys.exit(1 if rc else 0)
    ''')

# The stand-in test program: PLAN.json holds {case: outcome} of its second run; it writes
# the cases its filter names (all without one) and fails when one of them fails.
FAKE_PROGRAM = textwrap.dedent('''\
    import json, sys
    sys.path.insert(0, sys.argv[1])
    import test_summary_test as t
    with open(sys.argv[2]) as f:
        plan = json.load(f)
    out = [a.split(':', 1)[1] for a in sys.argv[3:] if a.startswith('--gtest_output=xml:')][0]
    wanted = [a.split('=', 1)[1].split(':') for a in sys.argv[3:] if a.startswith('--gtest_filter=')]
    cases = {c: o for c, o in plan.items() if not wanted or c in wanted[0]}
    t.write_results(out, cases)
    for c, o in cases.items():
        if o == 'failed':
            print(c + ': Failure')
    sys.exit(1 if 'failed' in cases.values() else 0)
    ''')


def write_results(path, cases):
    """A GoogleTest result file of {suite.case: 'passed' | 'failed' | 'skipped' | 'notrun'}."""
    root = ET.Element('testsuites')
    suites = {}
    for name, outcome in cases.items():
        suite, case = name.split('.', 1)
        if suite not in suites:
            suites[suite] = ET.SubElement(root, 'testsuite', name=suite)
        tc = ET.SubElement(suites[suite], 'testcase', name=case, classname=suite,
                           status='notrun' if outcome == 'notrun' else 'run',
                           result='skipped' if outcome == 'skipped' else 'completed')
        if outcome == 'failed':
            ET.SubElement(tc, 'failure', message='expected true')
        elif outcome == 'skipped':
            ET.SubElement(tc, 'skipped')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    ET.ElementTree(root).write(path, encoding='UTF-8', xml_declaration=True)


class Build:
    """A build folder as ctest and the test command leave it."""

    def __init__(self, top):
        self.dir = os.path.join(top, 'build', 'x64')
        self.results = os.path.join(self.dir, 'test-results')
        self.temporary = os.path.join(self.dir, 'Testing', 'Temporary')
        os.makedirs(self.results)
        os.makedirs(self.temporary)
        self.listed = {'tests': []}
        self.failed = []
        self.log = ''

    def first_run(self, name, cases=None, output='', second=None):
        """A program's first run: its result file (None: it left none), its output in
        ctest's log, and the plan of its second run when it failed."""
        if cases is not None:
            write_results(os.path.join(self.results, f'{name}.xml'), cases)
        n = len(self.listed['tests']) + 1
        self.log += (f'{n}/{n} Test: {name}\nCommand: "{name}.exe"\nOutput:\n'
                     f'----------------------------------------------------------\n{output}<end of output>\n')
        plan = os.path.join(self.dir, f'{name}.plan.json')
        with open(plan, 'w') as f:
            json.dump(second or {}, f)
        command = [sys.executable, os.path.join(self.dir, 'program.py'), os.path.dirname(os.path.abspath(__file__)),
                   plan, f'--gtest_output=xml:{os.path.join(self.results, name + ".xml")}', '--gtest_brief=1']
        self.listed['tests'].append({'name': name, 'command': command, 'properties': [
            {'name': 'WORKING_DIRECTORY', 'value': self.dir}, {'name': 'TIMEOUT', 'value': 60}]})
        if second is not None:
            self.failed.append(name)

    def rerun(self):
        """tools/rerun_failed.py over the folder; its exit status and output."""
        with open(os.path.join(self.temporary, 'LastTestsFailed.log'), 'w') as f:
            f.writelines(f'{i + 1}:{name}\n' for i, name in enumerate(self.failed))
        with open(os.path.join(self.temporary, 'LastTest.log'), 'w') as f:
            f.write(self.log)
        with open(os.path.join(self.dir, 'fake-ctest.json'), 'w') as f:
            json.dump(self.listed, f)
        with open(os.path.join(self.dir, 'program.py'), 'w') as f:
            f.write(FAKE_PROGRAM)
        bindir = os.path.join(self.dir, 'fake-bin')
        os.makedirs(bindir, exist_ok=True)
        ctest = os.path.join(bindir, 'ctest')
        with open(ctest, 'w') as f:
            f.write(FAKE_CTEST.replace('/usr/bin/env python3', sys.executable, 1))
        os.chmod(ctest, 0o755)
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get('PATH', ''))
        p = subprocess.run([sys.executable, os.path.join(ROOT, 'tools', 'rerun_failed.py'), self.dir, 'tests x64'],
                           env=env, capture_output=True, text=True)
        return p.returncode, p.stdout + p.stderr

    def summary(self):
        names = [t['name'] for t in self.listed['tests']]
        lines, _ = test_summary.summarise([('x64', self.dir, names)])
        return lines


class TestSummary(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix='summary-test-')
        self.addCleanup(shutil.rmtree, self.top, True)
        self.build = Build(self.top)

    def assertLastLine(self, lines, passed, failed, skipped, rerun):
        self.assertEqual(lines[-1], f'Tests: {passed} passed, {failed} failed, {skipped} skipped, '
                                    f'{rerun} passed on a rerun', '\n'.join(lines))
        self.assertRegex(lines[-1], LEADING_FORM)

    def test_none_rerun(self):
        b = self.build
        b.first_run('alpha', {'A.one': 'passed', 'A.two': 'skipped', 'A.child': 'notrun'})
        b.first_run('beta', {'B.one': 'passed', 'B.two': 'failed'})
        b.first_run('gamma')   # no result file: one failed case
        lines = b.summary()
        self.assertLastLine(lines, 2, 2, 1, 0)
        self.assertEqual(len(lines), 2, '\n'.join(lines))
        self.assertIn('==> x64 gamma: no readable result file', lines[0])

    def test_reruns(self):
        """Each row: the programs' first runs (name, result file or None, printed output, the
        plan of a second run or None), what the rerun's exit status and log say, the last
        line's figures and the lines naming what passed only on the rerun."""
        rows = [
            ('a case that failed then passed',
             [('alpha', {'A.one': 'passed', 'A.two': 'failed', 'A.three': 'skipped'}, 'a.cpp:10: Failure\n',
               {'A.one': 'passed', 'A.two': 'passed', 'A.three': 'skipped'}),
              ('beta', {'B.one': 'passed'}, '', None)],
             0, 'alpha: running its 1 failed case(s) once more: A.two', (3, 0, 1, 1),
             ['==> x64 alpha: A.two passed on a rerun (first run: failed)']),
            ('a case that failed twice',
             [('alpha', {'A.one': 'passed', 'A.two': 'failed'}, 'a.cpp:10: Failure\n',
               {'A.one': 'passed', 'A.two': 'failed'})],
             1, 'alpha: failed again', (1, 1, 0, 0), []),
            # It left no result file: every case's first result is lost.
            ('a crashed program runs again whole',
             [('alpha', None, 'wine: Unhandled page fault\n', {'A.one': 'passed', 'A.two': 'passed', 'A.three': 'skipped'}),
              ('beta', {'B.one': 'passed'}, '', None)],
             0, 'alpha runs again whole (no readable result file)', (3, 0, 1, 2),
             ['==> x64 alpha: its first run left no results (no readable result file); 2 of its cases passed on its rerun',
              '==> x64 alpha: A.one passed on a rerun (first run: lost)',
              '==> x64 alpha: A.two passed on a rerun (first run: lost)']),
            # Every case passed; the program failed at its exit (its printed failure is in no case).
            ('a program that failed outside its cases counts once',
             [('alpha', {'A.one': 'passed'}, 'exit.cpp:5: Failure\n', {'A.one': 'passed'})],
             0, 'alpha runs again whole', (1, 0, 0, 1),
             ['==> x64 alpha: the program passed on a rerun (its first run failed outside its cases: '
              'a set-up, its exit or a crash)']),
        ]
        for name, runs, rc, said, last, named in rows:
            with self.subTest(name):
                b = Build(tempfile.mkdtemp(dir=self.top))
                for program, cases, output, second in runs:
                    b.first_run(program, cases, output, second)
                code, out = b.rerun()
                self.assertEqual(code, rc, out)
                self.assertIn(said, out)
                lines = b.summary()
                self.assertLastLine(lines, *last)
                self.assertEqual(lines[:-1], named)

if __name__ == '__main__':
    unittest.main()
