#!/usr/bin/python3
"""Writes the families where CESS's best box scores far below 0, one folder each (clusters.txt,
features.txt, hist.txt), with the run's extra switches in args.txt.

usage: cess_families.py MAKE_WORKLOAD OUT [--small] [--compare OLD NEW [--runs N]] [names...]

With --compare, runs CESS (-a 4 -k 1) of both binaries in turn on each family, N times (default 5),
and prints per family each one's iterations (field 8 summed over the lines), the median of the sum
of its ms fields, its time per iteration, the ratio of the medians, and whether scores and boxes agree.

Points at random positions, 1 per 100 pixels, unless said otherwise:
  absent   side 2000, 200 words, the target a planted object's histogram, the object not planted
  noisy    side 2000, the object planted, its histogram with 20 % noise as the target
  lattice  side 1000, a point on every 4th pixel in x and y, 200 words at random, the target the
           counts of a box of a ninth of the area of another random image
  ownbin   side 500, every point its own bin, target 1 on a random half of the bins, 0 on the rest
  uniform  side 1000, 200 words at random, the target the mean counts of a ninth of the area, rounded
  dense    1024 x 768, one point per 16 pixels, 200 words, two boxes (-n 2)
--small halves the sides (the dense image aside), for quick checks.
"""
import os
import random
import statistics
import subprocess
import sys


def write(folder, points, targets, args=""):
    """points: (x, y, bin) with x, y from 1; targets: one per bin."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "clusters.txt"), "w") as f:
        f.writelines(f"{x} {y} {b}\n" for x, y, b in points)
    with open(os.path.join(folder, "features.txt"), "w") as f:
        f.writelines(f"{b}\n" for b in range(len(targets)))
    with open(os.path.join(folder, "hist.txt"), "w") as f:
        f.writelines(f"{t}\n" for t in targets)
    with open(os.path.join(folder, "args.txt"), "w") as f:
        f.write(args + "\n")


def random_points(rng, side, words):
    # The corner point fixes the extents.
    pts = [(side, side, rng.randrange(words))]
    pts += [(rng.randint(1, side), rng.randint(1, side), rng.randrange(words)) for _ in range(side * side // 100 - 1)]
    return pts


def lattice(folder, side, seed):
    rng = random.Random(seed)
    pts = [(x, y, rng.randrange(200)) for y in range(1, side + 1, 4) for x in range(1, side + 1, 4)]
    pts.append((side, side, rng.randrange(200)))
    other = [(x, y, rng.randrange(200)) for y in range(1, side + 1, 4) for x in range(1, side + 1, 4)]
    w = side // 3
    x0, y0 = rng.randint(1, side - w + 1), rng.randint(1, side - w + 1)
    counts = [0] * 200
    for x, y, b in other:
        if x0 <= x < x0 + w and y0 <= y < y0 + w:
            counts[b] += 1
    write(folder, pts, counts)


def own_bin(folder, side, seed):
    rng = random.Random(seed)
    pts = random_points(rng, side, 1)
    pts = [(x, y, i) for i, (x, y, _) in enumerate(pts)]
    targets = [1] * (len(pts) // 2) + [0] * (len(pts) - len(pts) // 2)
    rng.shuffle(targets)
    write(folder, pts, targets)


def uniform(folder, side, seed):
    rng = random.Random(seed)
    pts = random_points(rng, side, 200)
    write(folder, pts, [round(len(pts) / 9 / 200)] * 200)


def generated(make, folder, side, extra, args=""):
    os.makedirs(folder, exist_ok=True)
    subprocess.run([make, "--out", folder, "--seed", "1", "--width", str(side[0]), "--height", str(side[1]),
                    "--points", str(side[0] * side[1] // side[2]), "--bins", "200"] + extra,
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "args.txt"), "w") as f:
        f.write(args + "\n")


def run(binary, folder):
    with open(os.path.join(folder, "args.txt")) as f:
        extra = f.read().split()
    out = subprocess.run([binary, "-a", "4", "-k", "1", "-c", os.path.join(folder, "clusters.txt"), "-f",
                          os.path.join(folder, "features.txt"), "-h", os.path.join(folder, "hist.txt")] + extra,
                         capture_output=True, text=True).stdout
    lines = [line.split(", ") for line in out.strip().split("\n")]
    return [line[:2] for line in lines], sum(float(line[2]) for line in lines), sum(int(line[4]) for line in lines)


def compare(old, new, runs, out, names):
    print("| family | old iterations | old ms | old us/iteration | new iterations | new ms | new us/iteration "
          "| new / old | same |")
    print("|---|---|---|---|---|---|---|---|---|")
    for n in names:
        d = os.path.join(out, n)
        times = {old: [], new: []}
        result = {}
        for _ in range(runs):
            for b in (old, new):
                result[b] = run(b, d)
                times[b].append(result[b][1])
        mo, mn = statistics.median(times[old]), statistics.median(times[new])
        io, inew = result[old][2], result[new][2]
        print("| %s | %d | %.1f | %.2f | %d | %.1f | %.2f | %.3f | %s |"
              % (n, io, mo, 1000 * mo / max(io, 1), inew, mn, 1000 * mn / max(inew, 1), mn / max(mo, 1e-3),
                 "yes" if result[old][0] == result[new][0] else
                 "scores" if [r[0] for r in result[old][0]] == [r[0] for r in result[new][0]] else "NO"))


def main():
    if "-h" in sys.argv[1:] or "--help" in sys.argv[1:]:
        print(__doc__.strip())
        sys.exit(0)
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    make, out = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    small = "--small" in rest
    old = new = None
    runs = 5
    if "--compare" in rest:
        i = rest.index("--compare")
        old, new = rest[i + 1], rest[i + 2]
        del rest[i:i + 3]
    if "--runs" in rest:
        i = rest.index("--runs")
        runs = int(rest[i + 1])
        del rest[i:i + 2]
    names = [n for n in rest if n != "--small"] or ["absent", "noisy", "lattice", "ownbin", "uniform", "dense"]
    k = 2 if small else 1
    for n in names:
        d = os.path.join(out, n)
        if n == "absent":
            generated(make, d, (2000 // k, 2000 // k, 100), ["--absent"])
        elif n == "noisy":
            generated(make, d, (2000 // k, 2000 // k, 100), ["--noise", "0.2"])
        elif n == "lattice":
            lattice(d, 1000 // k, 1)
        elif n == "ownbin":
            own_bin(d, 500 // k, 1)
        elif n == "uniform":
            uniform(d, 1000 // k, 1)
        elif n == "dense":
            generated(make, d, (1024, 768, 16), [], "-n 2")
        else:
            sys.exit(f"unknown family {n}")
    if old:
        compare(old, new, runs, out, names)


if __name__ == "__main__":
    main()
