#!/usr/bin/python3
"""Plots threads_bench.py's results: speed-up against -j 1 for each workload against the threads
(workloads under 100 ms at -j 1, where the threads never start, are left out).

usage: plot_threads.py [threads.json] [out.png]      (Debian's python3-matplotlib)
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else "threads.json"
    target = sys.argv[2] if len(sys.argv) > 2 else "threads.png"
    with open(source) as f:
        data = json.load(f)
    counts = [data["cores"] if j == 0 else j for j in data["threads"]]
    fig, axis = plt.subplots(figsize=(7, 5))
    for row in data["rows"]:
        if row["ms"]["1"] < 100:
            continue
        axis.plot(counts, [row["speedup"][str(j)] for j in data["threads"]], marker="o", label=row["workload"])
    axis.plot(counts, counts, ":", color="gray", label="linear")
    axis.set_xlabel("threads (-j; the last: every core, %d)" % data["cores"])
    axis.set_ylabel("speed-up against -j 1 (sum of field 6)")
    axis.set_ylim(0, max(counts) + 1)
    axis.legend(fontsize=8)
    axis.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(target, dpi=100)


if __name__ == "__main__":
    main()
