#!/usr/bin/env python3
"""Where a test stage's CPU time goes: per test program and per GoogleTest case.

    tools/test_cpu.py BUILD_DIR [-j JOBS] [-R REGEX] [--top N] [--json FILE]

Runs the build folder's test programs as ctest would (the same command lines, environment,
working folders and time limits; each program's Wine prefix a copy of one template, removed
when it ends, as in the runner's test stage), JOBS at a time.  Each program runs under a
process of its own that adopts every orphan of its tree (Wine's server and services detach
from the program that starts them), so a program's CPU time is the user and system time of
its whole tree: the Wine start, the display, the program, the programs it starts and the
server.  The tree is sampled a few times a second, and each case's share is the CPU time
spent between its start and its end (its result file's time stamps).  Prints the programs
and the cases by CPU time, heaviest first; the figures are for comparing runs of the same
load, not timings to assert.
"""
import argparse
import concurrent.futures
import ctypes
import datetime
import json
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from rerun_failed import ctest_tests  # noqa: E402

TICK = os.sysconf('SC_CLK_TCK')
SAMPLE_S = 0.25


def tree_cpu(root):
    """CPU seconds of root's live descendants (with what each has reaped) and of root's own
    reaped children."""
    parent, times = {}, {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat', 'rb') as f:
                fields = f.read().rsplit(b')', 1)[1].split()
        except OSError:
            continue
        pid = int(entry)
        parent[pid] = int(fields[1])
        # utime, stime, cutime, cstime (fields 14-17 of stat; the third after the name here)
        times[pid] = sum(int(x) for x in fields[11:15])
    total = 0
    for pid, t in times.items():
        p = parent.get(pid)
        while p and p != root and p in parent:
            p = parent[p]
        if p == root:
            total += t
    own = resource.getrusage(resource.RUSAGE_CHILDREN)
    return total / TICK + own.ru_utime + own.ru_stime


def run_one(job_path):
    """Runs one program (its ctest entry in the JSON file named) as the subreaper of its
    tree; writes the samples, exit status and CPU split beside the job."""
    with open(job_path) as f:
        job = json.load(f)
    ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    env = dict(os.environ)
    env.update(job['env'])
    me = os.getpid()
    t0 = time.time()
    p = subprocess.Popen(job['command'], cwd=job['cwd'], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    samples = [(t0, 0.0)]
    rc = None
    deadline = t0 + job['timeout']
    while rc is None:
        time.sleep(SAMPLE_S)
        samples.append((time.time(), tree_cpu(me)))
        rc = p.poll()
        if rc is None and time.time() > deadline:
            os.killpg(p.pid, signal.SIGKILL)
            rc = 'timeout'
    # The rest of the tree (servers that outlive the program) until nothing is left.
    while True:
        try:
            os.wait()
        except ChildProcessError:
            break
    own = resource.getrusage(resource.RUSAGE_CHILDREN)
    samples.append((time.time(), own.ru_utime + own.ru_stime))
    with open(job_path + '.out', 'w') as f:
        json.dump({'samples': samples, 'rc': rc, 'user': own.ru_utime, 'system': own.ru_stime}, f)


def cpu_at(samples, t):
    """The tree's CPU seconds at wall time t, linear between samples."""
    if t <= samples[0][0]:
        return samples[0][1]
    for (ta, ca), (tb, cb) in zip(samples, samples[1:]):
        if t <= tb:
            return ca + (cb - ca) * (t - ta) / (tb - ta) if tb > ta else cb
    return samples[-1][1]


def cases(xml_path):
    """[(name, start, wall seconds)] of a result file's cases that ran."""
    try:
        root = ET.parse(xml_path).getroot()
    except (OSError, ET.ParseError):
        return []
    out = []
    for tc in root.iter('testcase'):
        if tc.get('result') == 'suppressed' or tc.get('status') == 'notrun' or not tc.get('timestamp'):
            continue
        # Local time with milliseconds, as the program's clock gives it.
        start = datetime.datetime.fromisoformat(tc.get('timestamp')).timestamp()
        out.append((f"{tc.get('classname')}.{tc.get('name')}", start, float(tc.get('time', 0))))
    return out


def measure(name, test, tmp):
    job_path = os.path.join(tmp, name + '.json')
    with open(job_path, 'w') as f:
        json.dump(test, f)
    subprocess.run([sys.executable, os.path.abspath(__file__), '--run-one', job_path], check=True)
    with open(job_path + '.out') as f:
        out = json.load(f)
    samples = out['samples']
    xml = next((a.split('xml:', 1)[1] for a in test['command'] if a.startswith('--gtest_output=xml:')), None)
    per_case = []
    for case, start, wall in cases(xml) if xml else []:
        per_case.append({'case': case, 'wall': wall,
                         'cpu': cpu_at(samples, start + wall) - cpu_at(samples, start)})
    total = out['user'] + out['system']
    in_cases = sum(c['cpu'] for c in per_case)
    return {'program': name, 'rc': out['rc'], 'wall': samples[-1][0] - samples[0][0],
            'cpu': total, 'user': out['user'], 'system': out['system'],
            'outside_cases': total - in_cases, 'cases': per_case}


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--run-one':
        run_one(sys.argv[2])
        return 0
    ap = argparse.ArgumentParser()
    ap.add_argument('build')
    ap.add_argument('-j', type=int, default=1)
    ap.add_argument('-R', default='')
    ap.add_argument('--top', type=int, default=15)
    ap.add_argument('--json')
    ap.add_argument('--filter', help='a GoogleTest filter for every program run')
    ap.add_argument('--repeat', type=int, default=1, help='runs of each program')
    ap.add_argument('--exe-dir', help='run the test programs of this folder instead (copies of another state)')
    ap.add_argument('--wine-run', help='start them through this copy of tools/wine-run.sh instead')
    ap.add_argument('--tag', help='result files and prefixes of their own, for a run beside another')
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    tests = {n: t for n, t in ctest_tests(build).items() if re.search(args.R, n)}
    if args.exe_dir:
        for t in tests.values():
            t['command'] = [os.path.join(os.path.abspath(args.exe_dir), os.path.basename(a))
                            if a.endswith('.exe') and os.path.dirname(a) == os.path.join(build, 'tests') else a
                            for a in t['command']]
    if args.wine_run:
        for t in tests.values():
            t['command'] = [os.path.abspath(args.wine_run) if os.path.basename(a) == 'wine-run.sh' else a
                            for a in t['command']]
    if args.tag:
        for t in tests.values():
            t['command'] = [a.replace('.xml', f'.{args.tag}.xml') if a.startswith('--gtest_output=xml:') else a
                            for a in t['command']]
            t['env'] = dict(t['env'], OV_WINE_PREFIX_ROOT=t['env'].get('OV_WINE_PREFIX_ROOT', build + '/wine') + '/' + args.tag)
    if args.filter:
        for t in tests.values():
            t['command'] = t['command'] + ['--gtest_filter=' + args.filter]
    if args.repeat > 1:
        # Each run its own result file and prefix.
        runs = {}
        for n, t in tests.items():
            for i in range(args.repeat):
                c = dict(t)
                c['command'] = [a.replace('.xml', f'.{i}.xml') if a.startswith('--gtest_output=xml:') else a
                                for a in t['command']]
                c['env'] = dict(t['env'], OV_WINE_PREFIX_ROOT=t['env'].get('OV_WINE_PREFIX_ROOT', build + '/wine') + f'/run{i}')
                runs[f'{n}#{i}'] = c
        tests = runs
    os.environ['OV_WINE_PREFIX_SCRATCH'] = '1'
    template = tempfile.mkdtemp(prefix='wine-template-', dir=build)
    os.environ['OV_WINE_PREFIX_TEMPLATE'] = template
    results = []
    try:
        with tempfile.TemporaryDirectory() as tmp, \
                concurrent.futures.ThreadPoolExecutor(args.j) as pool:
            futures = [pool.submit(measure, n, t, tmp) for n, t in tests.items()]
            for fut in concurrent.futures.as_completed(futures):
                r = fut.result()
                results.append(r)
                print(f"{r['program']}: {r['wall']:.1f}s wall, CPU {r['cpu']:.1f}s "
                      f"(outside cases {r['outside_cases']:.1f}s), exit {r['rc']}", flush=True)
    finally:
        subprocess.run(['rm', '-rf', template])
    total = sum(r['cpu'] for r in results)
    print(f'\nall {len(results)} programs: CPU {total:.1f}s '
          f"(user {sum(r['user'] for r in results):.1f}s, system {sum(r['system'] for r in results):.1f}s)")
    print('\nprograms by CPU:')
    for r in sorted(results, key=lambda r: -r['cpu'])[:args.top]:
        print(f"  {r['cpu']:8.1f}s  {r['program']} ({len(r['cases'])} cases, "
              f"{r['outside_cases']:.1f}s outside them, {r['wall']:.1f}s wall)")
    print('\ncases by CPU:')
    every = [(c['cpu'], c['wall'], r['program'], c['case']) for r in results for c in r['cases']]
    for cpu, wall, prog, case in sorted(every, reverse=True)[:args.top]:
        print(f'  {cpu:8.1f}s  {prog}: {case} ({wall:.1f}s wall)')
    if args.json:
        with open(args.json, 'w') as f:
            json.dump(results, f, indent=1)
    return 0 if all(r['rc'] == 0 for r in results) else 1


if __name__ == '__main__':
    sys.exit(main())
