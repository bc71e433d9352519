#!/usr/bin/python3
"""The queue's peak bytes and the searches' times before and after the queue kept only what can
still matter. The bytes come from AFTER-BUILD's bench_floors queue (the same search with every set
kept whole, then pruned, every line checked equal); the times from paired runs of two builds (the
one before, and this one), -j 1, the sum of field 6 over the run's lines, with field 7 (the
process's peak, MiB) of the last line and a check that every other field is the same.

usage: queue_bench.py BEFORE-BUILD AFTER-BUILD [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quadseek_runs import same_fields, timed_lines_of  # noqa: E402

ABSENT = "--seed 1 --width 1000 --height 1000 --points 10000 --bins %d --object-side 3 --absent"
CASES = [
    ("ESS absent, 200 bins", ABSENT % 200, 0, 1),
    ("ESS absent, 1000 bins", ABSENT % 1000, 0, 1),
    ("CESS absent, 200 bins", ABSENT % 200, 4, 1),
    ("CESS absent, 1000 bins", ABSENT % 1000, 4, 1),
    ("ESS absent, 200 bins, -n 5", ABSENT % 200, 0, 5),
    ("CESS absent, 200 bins, -n 5", ABSENT % 200, 4, 5),
]


def queue_bytes(after, folder, algorithm, boxes):
    files = [os.path.join(folder, name) for name in ("clusters.txt", "features.txt", "hist.txt")]
    out = subprocess.run([os.path.join(after, "bench", "bench_floors"), "queue", *files, "1", str(algorithm),
                          str(boxes)], capture_output=True, text=True, check=True).stdout.split()
    if out[-1] != "same":
        sys.exit("bench_floors queue: the lines differ")
    return int(out[3]), int(out[4])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quadseek-queue-")
    print("| workload | queue MB, all kept | pruned | fewer | ms before | after | peak MiB before | after |")
    print("|---|---|---|---|---|---|---|---|")
    for name, how, algorithm, boxes in CASES:
        folder = os.path.join(work, how.replace(" ", "").replace("-", "_"))
        if not os.path.isdir(folder):
            os.makedirs(folder)
            subprocess.run([os.path.join(args.after, "bench", "make_workload"), "--out", folder] + how.split(),
                           check=True, capture_output=True)
        plain, pruned = queue_bytes(args.after, folder, algorithm, boxes)
        peaks = {"before": [], "after": []}
        times = {"before": [], "after": []}
        reference = None
        for _ in range(args.runs):
            for which in ("before", "after"):
                binary = os.path.join(getattr(args, which), "quadseek")
                lines, _ = timed_lines_of(binary, algorithm, folder, ["-n", str(boxes), "-j", "1"])
                if reference is None:
                    reference = lines
                elif len(lines) != len(reference) or not all(same_fields(a, b) for a, b in zip(lines, reference)):
                    sys.exit("%s: the lines differ" % name)
                peaks[which].append(float(lines[-1][6]))
                times[which].append(sum(float(line[5]) for line in lines))
        print("| %s | %.2f | %.2f | %.2fx | %.0f | %.0f | %.1f | %.1f |" % (
            name, plain / 1e6, pruned / 1e6, plain / pruned, statistics.median(times["before"]),
            statistics.median(times["after"]), statistics.median(peaks["before"]), statistics.median(peaks["after"])))


if __name__ == "__main__":
    main()
