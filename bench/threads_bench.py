#!/usr/bin/python3
"""Speed-up of one search against its threads (-j): for each workload, the sum of the ms field over
a run's lines, the median of paired runs (each round runs every thread count once, in a rotating
order), and a check that every line but time and memory is what -j 1 prints.

usage: threads_bench.py [build-dir] [--runs N] [--threads 1,2,4,8,0] [--only NAME,...] [--json FILE]
       [--load N]   (N CPU-bound processes beside the runs, for the loaded-machine check)
"""
import argparse
import json
import multiprocessing
import os
import random
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quadseek_runs import REAL, algorithm_names, make_workload, same_fields, timed_lines_of  # noqa: E402

ABSENT = "--seed 1 --width 1000 --height 1000 --points 10000 --bins %d --object-side 3 --absent"
# the workload after the algorithm's name, how its folder is made (generator arguments, "own-bins",
# cess-NAME (one of cess_bench.py's photographs) or real-NAME), algorithm, switches
CASES = [
    ("absent, 200 bins", ABSENT % 200, 0, []),
    ("absent, 1000 bins", ABSENT % 1000, 0, []),
    ("own bins, side 500", "own-bins", 0, []),
    ("grid, -n 2", "--seed 2 --width 1024 --height 768 --grid 4 --bins 1000", 4, ["-n", "2"]),
    ("absent, 200 bins", ABSENT % 200, 3, []),
    ("side 1000", ABSENT % 200, 1, []),
    ("rescaled face", "cess-rescaled face", 2, []),
    # a bound under a microsecond: the cup's dense histogram in a photograph without it
    ("cup in motorcycle, dense", "cess-cup in motorcycle", 0, []),
    # a longer search with a bound under a microsecond: the same cup, in another photograph, denser
    ("cup in chelsea, dense every 2 pixels", "cess-cup in chelsea", 0, []),
] + [("real " + name, "real-" + name, 0, []) for name in REAL]


def own_bins(folder):
    """2,500 points at side 500, each in a bin of its own; target 1 on a random half of the bins."""
    rng = random.Random(11)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "clusters.txt"), "w") as f:
        for i in range(2500):
            f.write("%d %d %d\n" % (rng.randint(1, 500), rng.randint(1, 500), i + 1))
    with open(os.path.join(folder, "features.txt"), "w") as f:
        f.write("".join("%d\n" % (i + 1) for i in range(2500)))
    with open(os.path.join(folder, "hist.txt"), "w") as f:
        f.write("".join("%d\n" % rng.randint(0, 1) for _ in range(2500)))
    return folder


# The cup of cess_bench.py's scene searched in photographs without it: (photograph, dense SIFT step).
CUP_ABSENT = {"cup in motorcycle": ("motorcycle_left.png", 4), "cup in chelsea": ("chelsea.png", 2)}


def photograph(name, work):
    """One of cess_bench.py's photographs, or the cup of its scene searched in one without it."""
    import cess_bench
    if name in CUP_ABSENT:
        search, step = CUP_ABSENT[name]
        coffee = cess_bench.load("coffee.png")
        case = (name, coffee, (176, 16, 444, 324), cess_bench.load(search), None, 200, step)
    else:
        case = next(c for c in cess_bench.cases() if c[0] == name)
    return cess_bench.prepare(work, *case)


def folder_of(build, how, work):
    folder = os.path.join(work, str(abs(hash(how))))
    if how == "own-bins":
        return own_bins(folder)
    if how.startswith("cess-"):
        return photograph(how[len("cess-"):], work)
    if how in ("photo",) or how.startswith("real-"):
        return make_workload(build, how, folder)
    import quadseek_runs
    quadseek_runs.WORKLOADS[how] = how
    return make_workload(build, how, folder)


def spin():
    while True:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", default="1,2,4,8,0")
    parser.add_argument("--only", default="")
    parser.add_argument("--json", default="")
    parser.add_argument("--load", type=int, default=0)
    args = parser.parse_args()
    counts = [int(t) for t in args.threads.split(",")]
    binary = os.path.join(args.build, "quadseek")
    load = [multiprocessing.Process(target=spin, daemon=True) for _ in range(args.load)]
    for p in load:
        p.start()
    titles = algorithm_names(args.build)
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for what, how, algorithm, extra in CASES:
            name = "%s %s" % (titles[algorithm], what)
            if args.only and not any(o in name for o in args.only.split(",")):
                continue
            folder = folder_of(args.build, how, work)
            times = {j: [] for j in counts}
            serial = None
            for r in range(args.runs):
                order = counts[r % len(counts):] + counts[:r % len(counts)]
                for j in order:
                    lines, _ = timed_lines_of(binary, algorithm, folder, extra + ["-j", str(j)])
                    if serial is None and j == 1:
                        serial = lines
                    times[j].append(sum(float(line[5]) for line in lines))
                    if serial is not None and (len(lines) != len(serial) or
                                               not all(same_fields(a, b) for a, b in zip(lines, serial))):
                        sys.exit("%s: -j %d printed other lines than -j 1" % (name, j))
            medians = {j: statistics.median(times[j]) for j in counts}
            row = {"workload": name, "ms": medians, "speedup": {j: medians[1] / medians[j] for j in counts}}
            rows.append(row)
            cells = " | ".join("%.0f ms (%.2fx)" % (medians[j], row["speedup"][j]) for j in counts)
            print("| %s | %s |" % (name, cells), flush=True)
    for p in load:
        p.terminate()
    if args.json:
        with open(args.json, "w") as f:
            cores = len(os.sched_getaffinity(0))  # what -j 0 takes
            json.dump({"threads": counts, "cores": cores, "load": args.load, "rows": rows}, f, indent=1)


if __name__ == "__main__":
    main()
