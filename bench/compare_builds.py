#!/usr/bin/python3
"""Two builds of quadseek side by side on the benchmark workloads, as medians of paired runs.

usage: compare_builds.py BASE_BUILD NEW_BUILD [--runs N] [--timeout S] [WORKLOAD ...]

Each run is its own process; the two binaries run in turn (base, new, base, new, ...) so that the
machine's drift hits both alike. Reports per workload and algorithm the median of quadseek's own
search time (field 6) and peak memory (field 7) for each build, the median of the per-pair time
ratios new/base, and whether every other field is the same. A run refused for memory shows as
"refused". Workload "dense-ess" is ESS's first 20,000 iterations on dense (`bench_floors essrate`:
the build plus the loop, and the loop alone), whose whole search does not end in reasonable time.

Workloads: the benchmark's (bow, absent, grid, dense, small), the real photographs (real-NAME), the
scaling ones (sideN, keypoints, vga20k, photo: quadseek_runs.py); none given: the benchmark's,
dense-ess and the real photographs.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile

from quadseek_runs import algorithm_names, REAL, SIDES, check_usage, lines_of, make_workload, same_fields

ALGORITHMS = {"bow": [0, 1, 3], "absent": [0, 1, 3], "grid": [0, 1, 3], "dense": [1], "small": [2],
              "keypoints": [0, 1, 3], "vga20k": [0, 1, 3], "photo": [0, 1, 3]}
ALGORITHMS.update({"real-" + r: [0, 1, 3, 4] for r in REAL})  # short searches: CESS too
ALGORITHMS.update({"side%d" % s: [0, 1, 3] if s <= 10000 else [0, 3] for s in SIDES})
DEFAULT = ["bow", "absent", "grid", "dense", "small", "dense-ess"] + ["real-" + r for r in REAL]


def ess_first(build, folder, iterations=20000):
    """ESS's first iterations with the build's fast layout: (build ms + loop ms, loop ms)."""
    out = subprocess.run([os.path.join(build, "bench", "bench_floors"), "essrate"] +
                         [os.path.join(folder, f) for f in ("clusters.txt", "features.txt", "hist.txt")] +
                         ["1", str(iterations)], capture_output=True, text=True).stdout
    m = re.search(r"fast: build ([0-9.]+) ms, ([0-9.]+) us per iteration, peak ([0-9.]+) MiB", out)
    build_ms, per = float(m.group(1)), float(m.group(2))
    return build_ms + per * iterations / 1000.0, per * iterations / 1000.0, float(m.group(3))


def compare_dense_ess(base, new, folder, runs):
    pairs = [(ess_first(base, folder), ess_first(new, folder)) for _ in range(runs)]
    for i, what in ((0, "ESS first 20,000 iterations, build + loop"), (1, "ESS first 20,000 iterations, loop")):
        b = statistics.median(p[0][i] for p in pairs)
        n = statistics.median(p[1][i] for p in pairs)
        ratio = statistics.median(p[1][i] / p[0][i] for p in pairs)
        print("| dense | %s | the same set next | yes | %.1f | %.1f | %.3f | %.1f | %.1f |"
              % (what, b, n, ratio, statistics.median(p[0][2] for p in pairs),
                 statistics.median(p[1][2] for p in pairs)))


def main():
    args = sys.argv[1:]
    runs, timeout = 5, 600
    for flag in ("--runs", "--timeout"):
        if flag in args:
            i = args.index(flag)
            value = int(args[i + 1])
            del args[i:i + 2]
            runs, timeout = (value, timeout) if flag == "--runs" else (runs, value)
    check_usage(__doc__, args, 2)
    base, new, names = args[0], args[1], args[2:] or DEFAULT
    titles = algorithm_names(new)
    print("| workload | algorithm | result | same | base ms | new ms | new/base (median of pairs) "
          "| base MiB | new MiB |")
    print("|---|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            if name == "dense-ess":
                compare_dense_ess(base, new, make_workload(new, "dense", os.path.join(work, "dense")), runs)
                continue
            folder = make_workload(new, name, os.path.join(work, name))
            for a in ALGORITHMS[name]:
                pairs, refused = [], ["", ""]
                for _ in range(runs):
                    b = lines_of(os.path.join(base, "quadseek"), a, folder, timeout=timeout)
                    n = lines_of(os.path.join(new, "quadseek"), a, folder, timeout=timeout)
                    refused = ["refused" if x == [] else "timeout" if x is None else "" for x in (b, n)]
                    if b and n:
                        pairs.append((b[0], n[0]))
                    elif b == [] or n == []:
                        break  # a refusal repeats
                if not pairs:
                    line = (n or b or [None])[0]
                    result = ("%s, %s,%s,%s,%s, %s" % (line[0], line[1], line[2], line[3], line[4], line[7])
                              if line else "")
                    ms = lambda x: "%.3f" % float(x[0][5]) if x else ""
                    mib = lambda x: "%.2f" % float(x[0][6]) if x else ""
                    print("| %s | %s | %s | base %s, new %s | %s | %s | | %s | %s |"
                          % (name, titles[a], result, refused[0] or "ran", refused[1] or "ran", ms(b) or refused[0],
                             ms(n) or refused[1], mib(b) or refused[0], mib(n) or refused[1]))
                    continue
                same = all(same_fields(b, n) for b, n in pairs)
                ms = lambda i: statistics.median(float(p[i][5]) for p in pairs)
                mib = lambda i: statistics.median(float(p[i][6]) for p in pairs)
                ratio = statistics.median(float(n[5]) / max(float(b[5]), 1e-3) for b, n in pairs)
                n = pairs[0][1]
                print("| %s | %s | %s, %s,%s,%s,%s, %s | %s | %.3f | %.3f | %.3f | %.2f | %.2f |"
                      % (name, titles[a], n[0], n[1], n[2], n[3], n[4], n[7], "yes" if same else "NO", ms(0), ms(1),
                         ratio, mib(0), mib(1)))


if __name__ == "__main__":
    main()
