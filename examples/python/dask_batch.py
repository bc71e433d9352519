#!/usr/bin/python3
"""A manifest searched on a dask.distributed cluster: quadseek.batch.run over chunks of cases.

    /usr/bin/python3 examples/python/dask_batch.py MANIFEST OUT.csv [--workers 4] [--chunk 16]
        [--scheduler tcp://HOST:8786] [-a ess,iess] [-k chi2]

Without --scheduler it starts a LocalCluster of --workers processes on this machine, every server
(scheduler, dashboards, workers) on 127.0.0.1. With it, it joins a cluster that dask-scheduler and
dask-worker started (docs/tools.md). Results are read with as_completed, a bounded number of chunks
in flight: a chunk whose worker was lost, or that kills workers, is tried again one case at a time,
and a case that still fails becomes its failed rows, so the table is always complete. Rows are
written in manifest order, and the summary goes to standard error.

Needs Debian's python3-distributed and the module on the path (PYTHONPATH=build/python, or installed).
"""

import argparse
import sys

from dask.distributed import Client, LocalCluster, as_completed

from quadseek import batch


def local_cluster(workers):
    """A cluster of worker processes on this machine, reachable from it alone."""
    return LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                        dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0")


def dask_rows(client, cases, chunk=16, in_flight=None, **options):
    """The rows of batch.run(cases, **options), run a chunk per task: yields each chunk's rows in order
    as soon as every earlier chunk's are out."""
    in_flight = in_flight or 4 * max(1, len(client.scheduler_info()["workers"]))
    algorithms = options.get("algorithms", ("ess",))
    kernel = options.get("kernel", "chi2")
    chunks = enumerate(batch.chunks(cases, chunk))
    held, next_out = {}, 0
    tasks = as_completed()
    given = {}  # future -> (chunk number, its cases, tried alone already)

    def submit(number, part, alone=False):
        future = client.submit(batch.run, part, pure=False, **options)
        given[future] = (number, part, alone)
        tasks.add(future)

    for number, part in chunks:
        submit(number, part)
        if len(given) >= in_flight:
            break
    pieces = {}  # chunk number -> {case position: rows}, for a chunk tried case by case
    for future in tasks:
        number, part, alone = given.pop(future)
        try:
            rows = future.result()
        except Exception as e:  # noqa: BLE001 - a lost worker or a killed one: the case's failed rows
            if not alone:
                pieces[number] = {}
                for i, case in enumerate(part):
                    submit((number, i, len(part)), [case], alone=True)
                continue
            rows = batch.failed_rows(part, algorithms, kernel, f"the Dask task failed: {type(e).__name__}: {e}")
        future.release()
        if isinstance(number, tuple):
            number, i, size = number
            pieces[number][i] = rows
            if len(pieces[number]) < size:
                continue
            rows = [r for i in range(size) for r in pieces.pop(number)[i]]
        held[number] = rows
        while next_out in held:
            yield held.pop(next_out)
            next_out += 1
        for number, part in chunks:
            submit(number, part)
            break


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("manifest")
    ap.add_argument("output")
    ap.add_argument("--scheduler", help="address of a running dask-scheduler (default: a local cluster)")
    ap.add_argument("--workers", type=int, default=4, help="worker processes of the local cluster")
    ap.add_argument("--chunk", type=int, default=16, help="cases per task")
    ap.add_argument("-a", "--algorithms", default="ess", help="comma-separated names or numbers")
    ap.add_argument("-k", "--kernel", default="chi2")
    a = ap.parse_args()
    cluster = None if a.scheduler else local_cluster(a.workers)
    tally = batch.Tally()
    with Client(a.scheduler or cluster) as client, open(a.output, "w", newline="", encoding="utf-8") as out:
        batch.write_csv([], out)
        for rows in dask_rows(client, batch.read_manifest(a.manifest), a.chunk,
                              algorithms=a.algorithms.split(","), kernel=a.kernel):
            batch.write_csv(rows, out, header=False)
            for row in rows:
                tally.add(row)
    if cluster is not None:
        cluster.close()
    for line in tally.lines():
        print(line, file=sys.stderr)
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main())
