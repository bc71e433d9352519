#!/usr/bin/python3
"""Run Quadseek over a manifest of images in parallel processes and write a CSV.

Manifest: one image a line, fields separated by blanks:
    CLUSTERS FEATURES HIST [TRUTH]
TRUTH is a file holding 'x1 y1 x2 y2', or the four numbers themselves as the
4th to 7th fields. Blank lines and lines starting with '#' are skipped.
Relative paths are taken from the manifest's folder.

Every (image, algorithm) pair gives one CSV row; a failed run is reported in
its row and the others go on. Exit status: 0 when every run succeeded, 1 when
some failed, 2 on bad arguments or an unreadable manifest.
"""

import argparse
import concurrent.futures as cf
import csv
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quadseek_io import RESULT_FIELDS, ToolError, fail, iou, parse_box, read_box_file, read_lines, parse_result  # noqa: E402

PROG = "quadseek_batch"
DEFAULT_BINARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "quadseek")
ALG_NAMES = {0: "ESS", 1: "ARCS", 2: "Exhaustive", 3: "I-ESS"}
COLUMNS = (["line", "clusters", "features", "hist", "truth", "algorithm", "alg_name", "kernel"]
           + list(RESULT_FIELDS) + ["status", "outcome", "iou", "wall_ms", "message"])


class Entry:
    def __init__(self, line, fields, truth_text, truth_box, truth_err):
        self.line = line
        self.clusters, self.features, self.hist = fields
        self.truth_text = truth_text
        self.truth = truth_box
        self.truth_err = truth_err


def read_manifest(path):
    base = os.path.dirname(os.path.abspath(path))
    at = lambda p: p if os.path.isabs(p) else os.path.join(base, p)
    entries = []
    for n, raw in enumerate(read_lines(path, "manifest"), 1):
        s = raw.strip()
        if not s or s.startswith("#"):
            continue
        f = s.split()
        if len(f) not in (3, 4, 7):
            raise ToolError(f"{path}:{n}: expected 'CLUSTERS FEATURES HIST [TRUTH]', got {len(f)} fields")
        truth_text, box, err = "", None, ""
        try:
            if len(f) == 4:
                truth_text = f[3]
                box = read_box_file(at(f[3]))
            elif len(f) == 7:
                truth_text = " ".join(f[3:])
                box = parse_box(truth_text)
        except ToolError as e:
            # A bad truth spoils only its own row.
            err = f"ground truth: {e}"
        entries.append((Entry(n, f[:3], truth_text, box, err), [at(p) for p in f[:3]]))
    if not entries:
        raise ToolError(f"manifest '{path}' lists no images")
    return entries


def run_one(binary, entry, paths, alg, kernel, timeout):
    row = {"line": entry.line, "clusters": entry.clusters, "features": entry.features, "hist": entry.hist,
           "truth": entry.truth_text, "algorithm": alg, "alg_name": ALG_NAMES.get(alg, ""), "kernel": kernel}
    cmd = [binary, "-a", str(alg), "-k", str(kernel), "-c", paths[0], "-f", paths[1], "-h", paths[2]]
    t0 = time.monotonic()
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                           timeout=timeout)
        out = p.stdout.decode("utf-8", "replace").strip()
        err = p.stderr.decode("utf-8", "replace").strip()
        row["status"] = p.returncode
    except subprocess.TimeoutExpired:
        row.update(status="", outcome="timeout", message=f"no result within {timeout:g} s")
        return finish(row, t0)
    except OSError as e:
        row.update(status="", outcome="failed", message=f"cannot run {binary}: {e.strerror or e}")
        return finish(row, t0)
    first = out.splitlines()[0] if out else ""
    res = parse_result(first) if p.returncode == 1 else None
    if res is not None:
        for k in RESULT_FIELDS:
            row[k] = res["raw"][RESULT_FIELDS.index(k)]
        row["outcome"] = "ok"
        if entry.truth:
            row["iou"] = f"{iou(entry.truth, (res['x1'], res['y1'], res['x2'], res['y2'])):.4f}"
        row["message"] = entry.truth_err
    else:
        if p.returncode == 2:
            row["outcome"] = "refused"
        elif p.returncode == 1:
            row["outcome"] = "failed"
        elif p.returncode < 0:
            row["outcome"] = "failed"
            out = out or f"killed by signal {-p.returncode}"
        else:
            row["outcome"] = "failed"
        msg = " | ".join(x for x in (out, err) if x) or f"exit status {p.returncode} and no output"
        if p.returncode == 1 and res is None:
            msg = f"unexpected output: {msg}"
        row["message"] = msg.replace("\n", " | ")[:500]
    return finish(row, t0)


def finish(row, t0):
    row["wall_ms"] = f"{(time.monotonic() - t0) * 1000:.1f}"
    return row


class Progress:
    """One rewritten status line on a terminal; silent otherwise."""

    def __init__(self, total, stream, enabled):
        self.total, self.stream, self.enabled = total, stream, enabled
        self.done = self.failed = 0
        self.lock = threading.Lock()
        self.t0 = time.monotonic()

    def step(self, ok):
        with self.lock:
            self.done += 1
            self.failed += 0 if ok else 1
            if self.enabled:
                el = time.monotonic() - self.t0
                eta = el / self.done * (self.total - self.done)
                self.stream.write(f"\r{PROG}: {self.done}/{self.total} done, {self.failed} failed, "
                                  f"{el:.0f}s elapsed, ~{eta:.0f}s left ")
                self.stream.flush()

    def close(self):
        if self.enabled:
            self.stream.write("\n")
            self.stream.flush()


def shard_arg(text):
    try:
        i, n = (int(v) for v in text.split("/"))
    except ValueError:
        i, n = -1, 0
    if n < 1 or not 0 <= i < n:
        raise argparse.ArgumentTypeError(f"'{text}' is not I/N with 0 <= I < N")
    return i, n


def alg_list(text):
    try:
        algs = [int(v) for v in text.split(",")]
    except ValueError:
        algs = [-1]
    if not algs or any(a not in ALG_NAMES for a in algs):
        raise argparse.ArgumentTypeError(f"'{text}' is not a comma-separated list of 0..3")
    return algs


def positive(cast):
    def conv(text):
        try:
            v = cast(text)
        except ValueError:
            v = 0
        if v <= 0:
            raise argparse.ArgumentTypeError(f"'{text}' is not a positive number")
        return v
    return conv


class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        fail(PROG, message)


def make_parser():
    ap = Parser(prog="quadseek_batch.py", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("manifest")
    ap.add_argument("-o", "--output", default="-", help="CSV file to write (default: standard output)")
    ap.add_argument("-j", "--jobs", type=positive(int), default=None,
                    help="parallel processes (default: the number of cores)")
    ap.add_argument("-a", "--algorithms", type=alg_list, default=[0],
                    help="comma-separated algorithms, 0=ESS 1=ARCS 2=Exhaustive 3=I-ESS (default 0)")
    ap.add_argument("-k", "--kernel", type=int, choices=(1, 2), default=1, help="1=chi-squared, 2=weighted")
    ap.add_argument("--binary", default=os.environ.get("QUADSEEK_BINARY", DEFAULT_BINARY),
                    help="the quadseek executable (default $QUADSEEK_BINARY or build/quadseek)")
    ap.add_argument("--timeout", type=positive(float), default=None, help="seconds allowed per run")
    ap.add_argument("--shard", type=shard_arg, default=None, metavar="I/N",
                    help="run only the images whose 0-based position in the manifest is I modulo N")
    ap.add_argument("--progress", choices=("auto", "always", "never"), default="auto",
                    help="progress line on standard error: auto = only on a terminal")
    return ap


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def main(argv=None):
    a = make_parser().parse_args(argv)
    try:
        entries = read_manifest(a.manifest)
    except ToolError as e:
        fail(PROG, e)
    if a.shard:
        i, n = a.shard
        entries = [e for pos, e in enumerate(entries) if pos % n == i]
    if not (os.path.isfile(a.binary) and os.access(a.binary, os.X_OK)):
        fail(PROG, f"quadseek binary '{a.binary}' is not an executable file: build it or pass --binary")
    tasks = [(e, p, alg) for e, p in entries for alg in a.algorithms]
    show = a.progress == "always" or (a.progress == "auto" and sys.stderr.isatty())
    prog = Progress(len(tasks), sys.stderr, show)
    try:
        out = sys.stdout if a.output == "-" else open(a.output, "w", newline="", encoding="utf-8")
    except OSError as e:
        fail(PROG, f"cannot write '{a.output}': {e.strerror}")
    writer = csv.DictWriter(out, fieldnames=COLUMNS, extrasaction="ignore", lineterminator="\n")
    writer.writeheader()
    failed = 0
    # Threads only wait on child processes, so each job is a separate process.
    with cf.ThreadPoolExecutor(max_workers=a.jobs or cores()) as pool:
        futs = [pool.submit(run_one, os.path.abspath(a.binary), e, p, alg, a.kernel, a.timeout)
                for e, p, alg in tasks]
        for f in futs:
            f.add_done_callback(lambda f: prog.step(f.result()["outcome"] == "ok"))
        # Rows go out in manifest order, each as soon as its predecessors are done.
        for f in futs:
            row = f.result()
            failed += row["outcome"] != "ok"
            writer.writerow(row)
            out.flush()
    prog.close()
    if out is not sys.stdout:
        out.close()
    if failed:
        print(f"{PROG}: {failed} of {len(tasks)} runs failed (see the 'outcome' and 'message' columns)",
              file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
