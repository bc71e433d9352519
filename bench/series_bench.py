#!/usr/bin/python3
"""Several boxes and a threshold, measured (medians of paired runs, each run its own process).

usage: series_bench.py BUILD [--runs N]

1. The absent-object workload with a threshold halfway between its best score and the present
   object's score, and one a tenth of the way: ESS and I-ESS with -t against without, as whole
   runs' wall times (a run that prints no line reports no time of its own).
2. The five-instance workload: -n 5's field-6 times summed, against five fresh runs on the cluster
   files that the earlier boxes leave (the ids of their points replaced by one in no bin); every
   line must equal the fresh run's in all fields but time and memory.
3. The present object with -t below its score, against the run without.
4. The five-instance workload with -n 5 -o 0.3 against -n 5, for every algorithm (Exhaustive on a
   smaller five-instance image).
5. Peak memory (field 7) of -n 10 against the largest of the ten fresh runs on the reduced files and
   against the first box's run alone, on the one-object and the five-instance workloads.
"""
import os
import statistics
import sys
import tempfile

from quadseek_runs import algorithm_names, check_usage, lines_of, make_workload, same_fields, timed_lines_of


def ms(lines):
    return sum(float(f[5]) for f in lines)


def paired(binary, algorithm, folder, a_extra, b_extra, runs, wall=False):
    """Median of the field-6 sums (or wall times) of run a and run b over paired runs, and of their
    ratios a/b."""
    a_ms, b_ms, ratios = [], [], []
    measure = (lambda extra: timed_lines_of(binary, algorithm, folder, extra)[1]) if wall else \
        (lambda extra: ms(lines_of(binary, algorithm, folder, extra)))
    for _ in range(runs):
        a = measure(a_extra)
        b = measure(b_extra)
        a_ms.append(a)
        b_ms.append(b)
        ratios.append(a / max(b, 1e-3))
    return statistics.median(a_ms), statistics.median(b_ms), statistics.median(ratios)


def reduced_clusters(folder, boxes, path):
    """The cluster file with the id of every point inside the boxes replaced by one in no bin."""
    out = []
    for line in open(os.path.join(folder, "clusters.txt")):
        x, y, cid = line.split()[:3]
        inside = any(int(b[1]) <= int(x) <= int(b[3]) and int(b[2]) <= int(y) <= int(b[4]) for b in boxes)
        out.append("%s %s %s\n" % (x, y, "-1" if inside else cid))
    with open(path, "w") as f:
        f.writelines(out)
    return path


def main():
    args = sys.argv[1:]
    runs = 5
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    check_usage(__doc__, args, 1)
    build = args[0]
    titles = algorithm_names(build)
    binary = os.path.join(build, "quadseek")
    with tempfile.TemporaryDirectory() as work:
        absent = make_workload(build, "absent", os.path.join(work, "absent"))
        bow = make_workload(build, "bow", os.path.join(work, "bow"))
        five = make_workload(build, "five", os.path.join(work, "five"))
        five_small = make_workload(build, "five-small", os.path.join(work, "five-small"))

        print("1. absent object, -t against no -t (wall time of whole runs, median of %d pairs)\n" % runs)
        print("| algorithm | threshold | where | with -t ms | without ms | speed-up (median of pairs) "
              "| lines with -t |")
        print("|---|---|---|---|---|---|---|")
        for a in (0, 3):
            worst = float(lines_of(binary, a, absent)[0][0])
            present = float(lines_of(binary, a, bow)[0][0])
            for share, where in ((0.5, "halfway"), (0.1, "10% of the way")):
                t = "%.6g" % (worst + share * (present - worst))
                with_t, without, ratio = paired(binary, a, absent, ["-t", t], [], runs, wall=True)
                printed = len(lines_of(binary, a, absent, ["-t", t]))
                print("| %s | %s | %s | %.1f | %.1f | %.1fx | %d |"
                      % (titles[a], t, where, with_t, without, 1.0 / ratio, printed))

        print("\n2. five instances, -n 5 against five fresh runs on the reduced files (field 6 summed)\n")
        print("| algorithm | -n 5 ms | fresh runs ms | ratio | every line as the fresh run's |")
        print("|---|---|---|---|---|")
        for a in (0, 1, 3):
            series_ms, fresh_ms, same = [], [], True
            for _ in range(runs):
                lines = lines_of(binary, a, five, ["-n", "5"])
                series_ms.append(ms(lines))
                total = 0.0
                for k, line in enumerate(lines):
                    path = reduced_clusters(five, lines[:k], os.path.join(work, "reduced.txt"))
                    fresh = lines_of(binary, a, five, clusters=path)[0]
                    same = same and same_fields(fresh, line)
                    total += float(fresh[5])
                fresh_ms.append(total)
            s, f = statistics.median(series_ms), statistics.median(fresh_ms)
            print("| %s | %.1f | %.1f | %.2f | %s |" % (titles[a], s, f, s / f, "yes" if same else "NO"))

        print("\n4. five instances, -n 5 -o 0.3 against -n 5 (field 6 summed, median of %d pairs)\n" % runs)
        print("| algorithm | workload | -o 0.3 ms | without ms | ratio (median of pairs) | boxes with -o |")
        print("|---|---|---|---|---|---|")
        for a in (0, 1, 2, 3, 4):
            folder = five if a != 2 else five_small
            with_o, without, ratio = paired(binary, a, folder, ["-n", "5", "-o", "0.3"], ["-n", "5"], runs)
            boxes = len(lines_of(binary, a, folder, ["-n", "5", "-o", "0.3"]))
            print("| %s | %s | %.1f | %.1f | %.2f | %d |" % (titles[a], "five" if a != 2 else "five-small", with_o,
                                                             without, ratio, boxes))

        print("\n5. peak memory of -n 10 against fresh runs on the reduced files (MiB, field 7)\n")
        print("| workload | algorithm | -n 10 | largest fresh run | ratio | first box alone |")
        print("|---|---|---|---|---|---|")
        for name, folder in (("bow", bow), ("five", five), ("five-small", five_small)):
            for a in ((2,) if name == "five-small" else (0, 1, 3, 4)):
                lines = lines_of(binary, a, folder, ["-n", "10"])
                fresh = max(float(lines_of(binary, a, folder, clusters=reduced_clusters(
                    folder, lines[:k], os.path.join(work, "reduced.txt")))[0][6]) for k in range(len(lines)))
                peak = max(float(f[6]) for f in lines)
                print("| %s | %s | %.1f | %.1f | %.3f | %.1f |" % (name, titles[a], peak, fresh, peak / fresh,
                                                                   float(lines_of(binary, a, folder)[0][6])))

        print("\n3. present object, -t below its score against no -t (field 6, median of %d pairs)\n" % max(runs, 11))
        print("| algorithm | threshold | with -t ms | without ms | ratio (median of pairs) |")
        print("|---|---|---|---|---|")
        for a in (0, 3):
            score = float(lines_of(binary, a, bow)[0][0])
            t = "%.6g" % (score - 10.0)
            with_t, without, ratio = paired(binary, a, bow, ["-t", t], [], max(runs, 11))
            print("| %s | %s | %.2f | %.2f | %.3f |" % (titles[a], t, with_t, without, ratio))


if __name__ == "__main__":
    main()
