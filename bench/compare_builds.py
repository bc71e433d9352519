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
import subprocess
import sys
import tempfile

WORKLOADS = {
    # name: (generator arguments, algorithms)
    "bow": ("--seed 1 --width 640 --height 480 --points 3000 --bins 1000", [0, 1, 3]),
    "absent": ("--seed 1 --width 640 --height 480 --points 3000 --bins 1000 --absent", [0, 1, 3]),
    "grid": ("--seed 2 --width 1024 --height 768 --grid 4 --bins 1000", [0, 1, 3]),
    "dense": ("--seed 3 --width 2000 --height 2000 --points 200000 --bins 200", [1]),
    "small": ("--seed 4 --width 160 --height 120 --points 1000 --bins 500", [2]),
}
NAMES = ["ESS", "ARCS", "Exhaustive", "I-ESS"]


def run(binary, algorithm, folder, timeout):
    args = [binary, "-a", str(algorithm), "-k", "1", "-c", folder + "/clusters.txt", "-f", folder + "/features.txt",
            "-h", folder + "/hist.txt"]
    try:
        out = subprocess.run(args, capture_output=True, text=True, timeout=timeout).stdout
    except subprocess.TimeoutExpired:
        return None
    fields = [f.strip() for f in out.strip().split(",")]
    return fields if len(fields) == 8 else None


def main():
    args = sys.argv[1:]
    runs, timeout = 5, 600
    for flag in ("--runs", "--timeout"):
        if flag in args:
            i = args.index(flag)
            value = int(args[i + 1])
            del args[i:i + 2]
            runs, timeout = (value, timeout) if flag == "--runs" else (runs, value)
    base, new, names = args[0], args[1], args[2:] or list(WORKLOADS)
    generator = os.path.join(new, "bench", "make_workload")
    print("| workload | algorithm | result | same | base ms | new ms | new/base (median of pairs) | base MiB | new MiB |")
    print("|---|---|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for name in names:
            generatorArgs, algorithms = WORKLOADS[name]
            folder = os.path.join(work, name)
            os.makedirs(folder)
            subprocess.run([generator, "--out", folder] + generatorArgs.split(), check=True, capture_output=True)
            for a in algorithms:
                pairs = []
                for _ in range(runs):
                    pairs.append((run(os.path.join(base, "quadseek"), a, folder, timeout),
                                  run(os.path.join(new, "quadseek"), a, folder, timeout)))
                done = [(b, n) for b, n in pairs if b and n]
                if not done:
                    print("| %s | %s | timeout | | | | | | |" % (name, NAMES[a]))
                    continue
                same = all(b[:5] + b[7:] == n[:5] + n[7:] for b, n in done)
                ms = lambda i: statistics.median(float(p[i][5]) for p in done)
                mib = lambda i: statistics.median(float(p[i][6]) for p in done)
                ratio = statistics.median(float(n[5]) / max(float(b[5]), 1e-3) for b, n in done)
                n = done[0][1]
                print("| %s | %s | %s, %s,%s,%s,%s, %s | %s | %.3f | %.3f | %.3f | %.2f | %.2f |"
                      % (name, NAMES[a], n[0], n[1], n[2], n[3], n[4], n[7], "yes" if same else "NO", ms(0), ms(1),
                         ratio, mib(0), mib(1)))


if __name__ == "__main__":
    main()
