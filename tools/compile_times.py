#!/usr/bin/env python3
"""Ranks the compile steps of a build by their CPU time.

    OV_COMPILE_TIMES=$PWD/steps.log CCACHE_DISABLE=1 cmake --build build/x64 -j 3
    tools/compile_times.py steps.log [N]

The log holds one line per compile step, written by cmake/compile-step.sh: user and system
seconds, peak memory in kB, and the step's output.  Prints the total, the N heaviest steps
(20 by default) and the CPU time per CMake target, product and test programs apart.
"""
import collections
import sys


def read(path):
    steps = {}
    with open(path) as f:
        for line in f:
            parts = line.split(None, 3)
            # GNU time adds a line of its own for a step that failed or was killed.
            if len(parts) < 4 or not parts[0].replace('.', '', 1).isdigit():
                continue
            steps[parts[3].strip()] = (float(parts[0]) + float(parts[1]), int(parts[2]))
    return steps


def target(output):
    return output.split('.dir/')[0].split('/')[-1] if '.dir/' in output else output


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip())
        return 2
    steps = read(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    total = sum(cpu for cpu, _ in steps.values())
    tests = sum(cpu for out, (cpu, _) in steps.items() if out.startswith('tests/'))
    print(f'{len(steps)} steps, {total:.0f} s CPU: product {total - tests:.0f} s, tests {tests:.0f} s')
    print(f'The {count} heaviest steps (CPU s, peak MB):')
    for out, (cpu, peak) in sorted(steps.items(), key=lambda s: -s[1][0])[:count]:
        print(f'  {cpu:7.1f} {peak // 1024:6d}  {out}')
    per_target = collections.defaultdict(lambda: [0.0, 0])
    for out, (cpu, _) in steps.items():
        entry = per_target[target(out)]
        entry[0] += cpu
        entry[1] += 1
    print('Per target (CPU s, steps, s per step):')
    for name, (cpu, n) in sorted(per_target.items(), key=lambda t: -t[1][0]):
        print(f'  {cpu:7.1f} {n:4d} {cpu / n:6.1f}  {name}')
    return 0


if __name__ == '__main__':
    sys.exit(main())
