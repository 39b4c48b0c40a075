#!/usr/bin/env python3
"""Runs the test programs that failed in the last ctest run of a build folder once more.

    tools/rerun_failed.py BUILD_DIR LABEL

A program whose result file names its failed cases runs again with only those cases (a
GoogleTest filter), with the command line, environment, working folder and time limit ctest
gives it, and the cases' new results replace the first ones in its result file, so each case
counts once, with the outcome of its second run.  A program that crashed, ran out of time,
wrote no readable result file, or failed outside its cases (a suite's or the whole program's
set-up, its exit) runs again whole through ctest, as a first run does.  Each program's first
result file is kept in test-results/reruns (<name>.first.xml; <name>.lost with the reason
when it left none), so the summary counts and names what passed only on the rerun
(tools/test_summary.py).  LABEL starts the log lines (e.g. "tests x64").  Exits with 0 when
every program passed its second run, 1 otherwise.
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def failed_programs(build):
    """Names of the programs ctest's last run recorded as failed, in its order."""
    path = os.path.join(build, 'Testing', 'Temporary', 'LastTestsFailed.log')
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            return [line.strip().split(':', 1)[1] for line in f if ':' in line]
    except OSError:
        return []


def ctest_tests(build):
    """{name: {'command': [...], 'env': {...}, 'cwd': str, 'timeout': float}} from ctest."""
    out = subprocess.run(['ctest', '--test-dir', build, '--show-only=json-v1'],
                         check=True, capture_output=True, text=True).stdout
    tests = {}
    for t in json.loads(out).get('tests', []):
        props = {p['name']: p['value'] for p in t.get('properties', [])}
        env = dict(v.split('=', 1) for v in props.get('ENVIRONMENT', []) if '=' in v)
        tests[t['name']] = {'command': t.get('command') or [], 'env': env,
                            'cwd': props.get('WORKING_DIRECTORY', build),
                            'timeout': float(props.get('TIMEOUT', 1500))}
    return tests


def program_outputs(build):
    """{name: output} of the programs in ctest's last log; None for a cut output."""
    path = os.path.join(build, 'Testing', 'Temporary', 'LastTest.log')
    try:
        with open(path, encoding='utf-8', errors='replace') as f:
            text = f.read()
    except OSError:
        return {}
    outputs = {}
    for m in re.finditer(r'^\d+/\d+ Test: (\S+)\n.*?^Output:\n-+\n(.*?)<end of output>',
                         text, re.S | re.M):
        cut = 'The rest of the test output was removed' in m.group(2)
        outputs[m.group(1)] = None if cut else m.group(2)
    return outputs


def full_name(tc):
    return f"{tc.get('classname', '')}.{tc.get('name', '')}"


def failed_cases(root):
    """The failed cases' full names, or None when a failure lies outside a named case."""
    names = []
    for tc in root.iter('testcase'):
        if tc.find('failure') is None:
            continue
        name = full_name(tc)
        # A failure of the program's set-up or exit (GoogleTest's unnamed case), or a name
        # a filter cannot say exactly.
        if not tc.get('name') or not tc.get('classname') or re.search(r'[*?:\s-]', name):
            return None
        names.append(name)
    return names


def printed_failures(output):
    """GoogleTest prints each failure it records as a line ending in "Failure"."""
    return sum(1 for line in output.splitlines() if line.rstrip().endswith(': Failure'))


def merge(first, rerun, names):
    """Replaces the cases named in the first result tree by their rerun results."""
    new = {full_name(tc): tc for tc in rerun.iter('testcase') if full_name(tc) in names}
    for suite in first.iter('testsuite'):
        for i, tc in enumerate(list(suite)):
            if tc.tag == 'testcase' and full_name(tc) in new:
                suite[i] = new[full_name(tc)]
        cases = [tc for tc in suite if tc.tag == 'testcase']
        suite.set('failures', str(sum(tc.find('failure') is not None for tc in cases)))
        suite.set('skipped', str(sum(tc.get('result') == 'skipped' for tc in cases)))
    first.set('failures', str(sum(int(s.get('failures', '0')) for s in first.iter('testsuite'))))


def keep_first(reruns, name, first, why):
    """Keeps what a program's first run left before it runs again, for the summary
    (tools/test_summary.py): its result file as <name>.first.xml, or, when it left none
    readable, <name>.lost holding why."""
    if first is not None:
        first.write(os.path.join(reruns, f'{name}.first.xml'), encoding='UTF-8', xml_declaration=True)
        return
    with open(os.path.join(reruns, f'{name}.lost'), 'w', encoding='utf-8') as f:
        f.write((why or 'no readable result file') + '\n')


def run_cases(test, names, xml_path, log_path):
    """Runs the program with only the cases named; returns its exit status (None: killed)."""
    cmd = []
    for a in test['command']:
        cmd.append(f'--gtest_output=xml:{xml_path}' if a.startswith('--gtest_output=') else a)
    cmd.append('--gtest_filter=' + ':'.join(names))
    env = dict(os.environ)
    env.update(test['env'])
    with open(log_path, 'wb') as log:
        # Its own process group, so that the time limit ends the program, its display and
        # its Wine processes together.
        p = subprocess.Popen(cmd, cwd=test['cwd'], env=env, stdin=subprocess.DEVNULL,
                             stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        try:
            return p.wait(timeout=test['timeout'])
        except subprocess.TimeoutExpired:
            for sig, grace in ((signal.SIGTERM, 10), (signal.SIGKILL, None)):
                try:
                    os.killpg(p.pid, sig)
                except ProcessLookupError:
                    break
                try:
                    p.wait(timeout=grace)
                    break
                except subprocess.TimeoutExpired:
                    continue
            p.wait()
            return None


def main():
    # Absolute: the programs run in their own working folders.
    build, label = os.path.abspath(sys.argv[1]), sys.argv[2]
    programs = failed_programs(build)
    if not programs:
        print(f'==> {label}: ctest recorded no failed program to run again')
        return 1
    # Read before ctest runs again: any ctest run starts a new log.
    outputs = program_outputs(build)
    try:
        tests = ctest_tests(build)
    except (OSError, subprocess.CalledProcessError, ValueError, KeyError) as e:
        print(f'==> {label}: ctest did not list its tests ({e}): the failed programs run again whole')
        tests = {}
    results = os.path.join(build, 'test-results')
    reruns = os.path.join(results, 'reruns')
    os.makedirs(reruns, exist_ok=True)
    ok = True
    whole = []
    for name in programs:
        xml_path = os.path.join(results, f'{name}.xml')
        why = None
        try:
            first = ET.parse(xml_path)
            names = failed_cases(first.getroot())
        except (OSError, ET.ParseError):
            first, names = None, None
            why = 'no readable result file'
        if why is None and names is None:
            why = 'a failure outside its cases'
        elif why is None and not names:
            why = 'it failed with no failed case (a crash, its exit or a suite set-up)'
        elif why is None and name not in tests:
            why = 'ctest does not list it'
        elif why is None:
            output = outputs.get(name)
            if output is None:
                why = 'its output is not in the log whole'
            elif printed_failures(output) > len(first.getroot().findall('.//testcase/failure')):
                why = 'it printed failures its result file does not hold'
        keep_first(reruns, name, first, why)
        if why:
            print(f'==> {label}: {name} runs again whole ({why})')
            whole.append(name)
            continue
        print(f'==> {label}: {name}: running its {len(names)} failed case(s) once more: ' + ' '.join(names))
        sys.stdout.flush()
        rerun_xml = os.path.join(reruns, f'{name}.xml')
        try:
            os.remove(rerun_xml)
        except OSError:
            pass
        with tempfile.TemporaryDirectory() as tmp:
            log_path = os.path.join(tmp, 'output')
            rc = run_cases(tests[name], names, rerun_xml, log_path)
            with open(log_path, encoding='utf-8', errors='replace') as f:
                output = f.read()
        try:
            rerun = ET.parse(rerun_xml).getroot()
        except (OSError, ET.ParseError):
            rerun = None
        ran = {full_name(tc) for tc in rerun.iter('testcase')} if rerun is not None else set()
        if rc == 0 and not set(names) <= ran:
            # A pass without the cases' results: the program runs again whole instead.
            print(f'==> {label}: {name}: its second run reported {len(ran & set(names))} of the cases; it runs again whole')
            whole.append(name)
            continue
        refailed = [] if rerun is None else failed_cases(rerun) or []
        if rc == 0:
            merge(first.getroot(), rerun, set(names))
            first.write(xml_path, encoding='UTF-8', xml_declaration=True)
            print(f'==> {label}: {name}: passed on its second run')
            continue
        ok = False
        state = 'ran out of time' if rc is None else f'exit status {rc}'
        sys.stdout.write(output)
        # The cases that failed again count as failed; when the program failed with none of
        # them failing (a crash, its exit), its first results stand.
        if refailed:
            merge(first.getroot(), rerun, set(names))
            first.write(xml_path, encoding='UTF-8', xml_declaration=True)
        print(f'==> {label}: {name}: failed again ({state}; failed: {" ".join(refailed) or "no case"})')
    if whole:
        sys.stdout.flush()
        pattern = '^(' + '|'.join(re.escape(n) for n in whole) + ')$'
        if subprocess.run(['ctest', '--test-dir', build, '-R', pattern, '--output-on-failure']).returncode:
            ok = False
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
