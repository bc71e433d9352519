#!/usr/bin/python3
"""Two builds of quadseek side by side on the benchmark workloads, as medians of paired runs.

usage: compare_builds.py BASE_BUILD NEW_BUILD [--runs N] [--timeout S] [WORKLOAD ...]

Each run is its own process; the two binaries run in turn (base, new, base, new, ...) so that the
machine's drift hits both alike. Reports per workload and algorithm the median of quadseek's own
search time (field 6) and peak memory (field 7) for each build, the median of the per-pair time
ratios new/base, and whether every other field is the same.
"""
import os
import statistics
import sys
import tempfile

from quadseek_runs import NAMES, lines_of, make_workload, same_fields

ALGORITHMS = {"bow": [0, 1, 3], "absent": [0, 1, 3], "grid": [0, 1, 3], "dense": [1], "small": [2]}


def main():
    args = sys.argv[1:]
    runs, timeout = 5, 600
    for flag in ("--runs", "--timeout"):
        if flag in args:
            i = args.index(flag)
            value = int(args[i + 1])
            del args[i:i + 2]
            runs, timeout = (value, timeout) if flag == "--runs" else (runs, value)
    base, new, names = args[0], args[1], args[2:] or list(ALGORITHMS)
    print("| workload | algorithm | result | same | base ms | new ms | new/base (median of pairs) | base MiB | new MiB |")
    print("|---|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            folder = make_workload(new, name, os.path.join(work, name))
            for a in ALGORITHMS[name]:
                pairs = []
                for _ in range(runs):
                    b = lines_of(os.path.join(base, "quadseek"), a, folder, timeout=timeout)
                    n = lines_of(os.path.join(new, "quadseek"), a, folder, timeout=timeout)
                    if b and n:
                        pairs.append((b[0], n[0]))
                if not pairs:
                    print("| %s | %s | timeout | | | | | | |" % (name, NAMES[a]))
                    continue
                same = all(same_fields(b, n) for b, n in pairs)
                ms = lambda i: statistics.median(float(p[i][5]) for p in pairs)
                mib = lambda i: statistics.median(float(p[i][6]) for p in pairs)
                ratio = statistics.median(float(n[5]) / max(float(b[5]), 1e-3) for b, n in pairs)
                n = pairs[0][1]
                print("| %s | %s | %s, %s,%s,%s,%s, %s | %s | %.3f | %.3f | %.3f | %.2f | %.2f |"
                      % (name, NAMES[a], n[0], n[1], n[2], n[3], n[4], n[7], "yes" if same else "NO", ms(0), ms(1),
                         ratio, mib(0), mib(1)))


if __name__ == "__main__":
    main()
