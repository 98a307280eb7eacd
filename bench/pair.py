#!/usr/bin/env python3
"""Paired whole-process runs: each round runs every command once, in turn
(the order alternating between rounds), measuring its wall time and its peak
memory (/usr/bin/time -f %M, KiB). Prints each command's median time and peak
memory and the median of its paired ratios to the first command's (the
reference) in the same round.

  pair.py [--group N] ROUNDS NAME 'COMMAND' NAME 'COMMAND' ...

With --group N the commands come in groups of N, each group's first being
the reference of the others (several files, each with its own reference,
measured under the same load in one run).

A command that fails ends the run with its output.
"""
import shlex
import statistics
import subprocess
import sys
import tempfile
import time


def run(command, memory_file):
    argv = ["/usr/bin/time", "-f", "%M", "-o", memory_file] + shlex.split(command)
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{command} failed ({done.returncode}):\n{done.stdout.decode(errors='replace')}")
    with open(memory_file) as f:
        peak = int(f.read().split()[-1])
    return elapsed, peak


def main():
    args = sys.argv[1:]
    group = 0
    if len(args) >= 2 and args[0] == "--group":
        group = int(args[1])
        args = args[2:]
    if len(args) < 3 or len(args) % 2 != 1:
        sys.exit(__doc__)
    rounds = int(args[0])
    names = args[1::2]
    commands = args[2::2]
    group = group if group > 0 else len(commands)
    if len(commands) % group != 0:
        sys.exit(__doc__)
    times = [[] for _ in commands]
    peaks = [[] for _ in commands]
    with tempfile.NamedTemporaryFile() as memory:
        for command in commands:  # once each first, unmeasured: files in the page cache
            run(command, memory.name)
        for r in range(rounds):
            order = range(len(commands)) if r % 2 == 0 else reversed(range(len(commands)))
            for i in order:
                t, m = run(commands[i], memory.name)
                times[i].append(t)
                peaks[i].append(m)
    references = ", ".join(names[g] for g in range(0, len(names), group))
    print(f"{rounds} rounds; median time, median peak memory, medians of the paired ratios to {references}")
    for i, name in enumerate(names):
        ref = i - i % group
        time_ratio = statistics.median(t / r for t, r in zip(times[i], times[ref]))
        peak_ratio = statistics.median(m / r for m, r in zip(peaks[i], peaks[ref]))
        print(f"{name:>14}: {statistics.median(times[i]) * 1000:8.1f} ms {statistics.median(peaks[i]) / 1024:8.1f} MiB"
              f"   time x{time_ratio:.3f}  peak x{peak_ratio:.3f}")


if __name__ == "__main__":
    main()
