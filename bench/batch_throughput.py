#!/usr/bin/python3
"""Cases per second of the batch tool on the real examples' manifest repeated to N lines.

    /usr/bin/python3 bench/batch_throughput.py [--tool tools/quadseek_batch.py] [--lines 600]
        [--jobs 1,4,8,15] [--repeat 3] [-- extra batch arguments]

Prints one line per -j: the best of --repeat wall-clock runs, and the peak memory of the tool and its
children. --tool can be an older checkout's tools/quadseek_batch.py (e.g. one `git worktree add`
made), to measure before and after on the same machine. --dask 2,8 instead times
examples/python/dask_batch.py's dask_rows on a LocalCluster of that many worker processes, once the
cluster is up (PYTHONPATH=build/python).
"""

import argparse
import os
import resource
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def manifest(folder, lines):
    real = os.path.join(ROOT, "examples", "real")
    with open(os.path.join(real, "manifest.txt")) as f:
        base = [" ".join(os.path.join(real, p) for p in s.split()) for s in f if s.strip()]
    path = os.path.join(folder, "manifest.txt")
    with open(path, "w") as f:
        f.writelines(base[i % len(base)] + "\n" for i in range(lines))
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", default=os.path.join(ROOT, "tools", "quadseek_batch.py"))
    ap.add_argument("--lines", type=int, default=600)
    ap.add_argument("--jobs", default=f"1,4,8,{len(os.sched_getaffinity(0))}")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--dask", help="comma-separated numbers of Dask worker processes")
    ap.add_argument("extra", nargs="*", help="more batch arguments, after --")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="qs-batch-bench-") as folder:
        m = manifest(folder, a.lines)
        if a.dask:
            return dask_throughput(m, a)
        out = os.path.join(folder, "out.csv")
        for jobs in a.jobs.split(","):
            best = None
            for _ in range(a.repeat):
                t0 = time.monotonic()
                p = subprocess.run([sys.executable, a.tool, m, "-j", jobs, "-o", out, *a.extra],
                                   capture_output=True, text=True)
                took = time.monotonic() - t0
                if p.returncode != 0:
                    sys.exit(f"batch failed with status {p.returncode}: {p.stderr}")
                best = took if best is None else min(best, took)
            peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
            print(f"-j {jobs:>2}: {a.lines / best:7.0f} cases/s ({best:.2f} s for {a.lines} lines), "
                  f"peak process {peak:.0f} MiB")


def dask_throughput(m, a):
    sys.path.insert(0, os.path.join(ROOT, "examples", "python"))
    import dask_batch
    from dask.distributed import Client
    from quadseek import batch
    cases = list(batch.read_manifest(m))
    for workers in map(int, a.dask.split(",")):
        with dask_batch.local_cluster(workers) as cluster, Client(cluster) as client:
            client.wait_for_workers(workers)
            best = None
            for _ in range(a.repeat + 1):   # the first warms the workers' imports
                t0 = time.monotonic()
                rows = sum(len(r) for r in dask_batch.dask_rows(client, cases, 16))
                took = time.monotonic() - t0
                best = took if best is None else min(best, took)
            print(f"dask {workers:>2} workers: {a.lines / best:7.0f} cases/s ({best:.2f} s, {rows} rows)")


if __name__ == "__main__":
    main()
