#!/usr/bin/python3
"""Time and memory of every algorithm against the image's side, two builds side by side.

usage: scaling_bench.py BASE_BUILD NEW_BUILD [--runs N] [--timeout S] [--out FILE.json] [SIDE ...]

The images are the sideN workloads of quadseek_runs.py (1 point per 100 pixels, 200 bins, an
object of a ninth of the area; sides 125 to 16000). Each algorithm runs on each side with both
builds in turn (medians of N paired runs, each run its own process): field 6 (the search's time,
its build included) and field 7 (peak memory), or "refused" when the run is refused for memory
(the base build's ESS at side 16000). Exhaustive runs up to side 250 only (its cost grows with the
side to the 5th power here). Per side and build it also records ESS's build and loop alone
(`bench_floors bins` and `ess`: the build best of 20, the loop warm) against the loop's floor (two
in-order sums over the contributing bins per iteration), for the base build up to side 10000.
Writes FILE.json (default scaling.json) for plot_scaling.py, and prints a markdown table.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

from quadseek_runs import algorithm_names, SIDES, check_usage, lines_of, make_workload


def floors(build, folder, add_ns):
    """ESS's build ms, loop us per iteration, and the floor us per iteration, from bench_floors."""
    files = [os.path.join(folder, f) for f in ("clusters.txt", "features.txt", "hist.txt")]
    tool = os.path.join(build, "bench", "bench_floors")
    bins = subprocess.run([tool, "bins"] + files + ["1"], capture_output=True, text=True).stdout
    m = re.search(r"bins (\d+) of (\d+), grid build ([0-9.]+) ms", bins)
    ess = subprocess.run([tool, "ess"] + files + ["1"], capture_output=True, text=True).stdout
    n = re.search(r"loop ([0-9.]+) us per iteration", ess)
    if not m or not n:
        return None
    floor = 2 * int(m.group(1)) * add_ns / 1000.0
    layout = re.search(r"layout (.*)$", ess.strip())
    return {"build_ms": float(m.group(3)), "loop_us": float(n.group(1)), "floor_us": floor,
            "layout": layout.group(1) if layout else "grids or masks"}


def main():
    args = sys.argv[1:]
    runs, timeout, out = 3, 900, "scaling.json"
    for flag in ("--runs", "--timeout", "--out"):
        if flag in args:
            i = args.index(flag)
            value = args[i + 1]
            del args[i:i + 2]
            if flag == "--runs":
                runs = int(value)
            elif flag == "--timeout":
                timeout = int(value)
            else:
                out = value
    check_usage(__doc__, args, 2)
    base, new = args[0], args[1]
    titles = algorithm_names(new)
    sides = [int(s) for s in args[2:]] or SIDES
    add_ns = float(subprocess.run([os.path.join(new, "bench", "bench_floors"), "add"], capture_output=True,
                                  text=True).stdout.split()[1])
    results = {"sides": sides, "add_ns": add_ns, "runs": runs, "rows": []}
    print("| side (points) | algorithm | base ms | new ms | new/base | base MiB | new MiB |")
    print("|---|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for side in sides:
            folder = make_workload(new, "side%d" % side, os.path.join(work, "side%d" % side))
            for a in (0, 1, 2, 3):
                if a == 2 and side > 250:
                    continue
                samples = {"base": [], "new": []}
                for _ in range(runs):
                    for label, build in (("base", base), ("new", new)):
                        lines = lines_of(os.path.join(build, "quadseek"), a, folder, timeout=timeout)
                        samples[label].append(None if lines is None else "refused" if not lines else lines[0])
                row = {"side": side, "points": side * side // 100, "algorithm": titles[a]}
                for label in ("base", "new"):
                    got = [s for s in samples[label] if isinstance(s, list)]
                    if got:
                        row[label] = {"ms": statistics.median(float(s[5]) for s in got),
                                      "mib": statistics.median(float(s[6]) for s in got), "count": int(got[0][7]),
                                      "result": ", ".join(got[0][:5])}
                    else:
                        row[label] = {"failed": "refused" if "refused" in samples[label] else "timeout"}
                pairs = [(b, n) for b, n in zip(samples["base"], samples["new"])
                         if isinstance(b, list) and isinstance(n, list)]
                row["same"] = all(b[:5] + b[7:] == n[:5] + n[7:] for b, n in pairs)
                row["ratio"] = (statistics.median(float(n[5]) / max(float(b[5]), 1e-3) for b, n in pairs)
                                if pairs else None)
                results["rows"].append(row)
                cell = lambda r, k, f: f % r[k] if k in r else r.get("failed", "")
                print("| %d (%d) | %s | %s | %s | %s | %s | %s |" % (
                    side, row["points"], row["algorithm"], cell(row["base"], "ms", "%.1f"),
                    cell(row["new"], "ms", "%.1f"),
                    "%.3f" % row["ratio"] if row["ratio"] else "-", cell(row["base"], "mib", "%.1f"),
                    cell(row["new"], "mib", "%.1f")), flush=True)
            for label, build in (("base", base), ("new", new)):
                if label == "base" and side > 10000:
                    continue
                f = floors(build, folder, add_ns)
                if f:
                    results.setdefault("floors", []).append(dict(f, side=side, build=label))
                    print("|   | ESS %s: build %.1f ms, loop %.2f us per iteration, %.1fx its floor (%s) | | | | | |"
                          % (label, f["build_ms"], f["loop_us"], f["loop_us"] / f["floor_us"], f["layout"]), flush=True)
            with open(out, "w") as fh:
                json.dump(results, fh, indent=1)


if __name__ == "__main__":
    main()
