#!/usr/bin/python3
"""Run Quadseek over a manifest of images in parallel processes and write a CSV.

Manifest: one image a line, fields separated by blanks:
    CLUSTERS FEATURES HIST [TRUTH]
TRUTH is a file holding the object's boxes, 'x1 y1 x2 y2' one a line (an empty
file: the object is not in the image), or one box's four numbers themselves as
the 4th to 7th fields. Blank lines and lines starting with '#' are skipped.
Relative paths are taken from the manifest's folder.

Every (image, algorithm) pair gives one CSV row per box found (-n N: up to N,
ranked in the order found), or one row with outcome 'none' when no box reaches
-t; a failed run is reported in its row and the others go on. Found boxes are
matched to truth boxes greedily in rank order, one to one, at IoU >= 0.5; the
summary on standard error gives, per algorithm, the share of truth boxes
matched and the number of found boxes that matched none (false boxes).
Exit status: 0 when every run succeeded, 1 when some failed, 2 on bad
arguments or an unreadable manifest.
"""

import argparse
import concurrent.futures as cf
import csv
import math
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quadseek_io import RESULT_FIELDS, ToolError, fail, match_boxes, parse_box, read_boxes_file, read_lines, parse_result  # noqa: E402

PROG = "quadseek_batch"
DEFAULT_BINARY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "quadseek")
ALG_NAMES = {0: "ESS", 1: "ARCS", 2: "Exhaustive", 3: "I-ESS", 4: "CESS"}
COLUMNS = (["line", "clusters", "features", "hist", "truth", "algorithm", "alg_name", "kernel", "rank"]
           + list(RESULT_FIELDS) + ["status", "outcome", "iou", "match", "wall_ms", "message"])


class Entry:
    def __init__(self, line, fields, truth_text, truth_boxes, truth_err):
        self.line = line
        self.clusters, self.features, self.hist = fields
        self.truth_text = truth_text
        self.truth = truth_boxes  # a list of boxes (empty: the object is absent), or None: not annotated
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
        truth_text, boxes, err = "", None, ""
        try:
            if len(f) == 4:
                truth_text = f[3]
                boxes = read_boxes_file(at(f[3]))
            elif len(f) == 7:
                truth_text = " ".join(f[3:])
                boxes = [parse_box(truth_text)]
        except ToolError as e:
            # A bad truth spoils only its own row.
            err = f"ground truth: {e}"
        entries.append((Entry(n, f[:3], truth_text, boxes, err), [at(p) for p in f[:3]]))
    if not entries:
        raise ToolError(f"manifest '{path}' lists no images")
    return entries


def run_one(binary, entry, paths, alg, kernel, timeout, boxes=None, threshold=None, overlap=None):
    """The rows of one run: one per box found, or one saying why there is none."""
    row = {"line": entry.line, "clusters": entry.clusters, "features": entry.features, "hist": entry.hist,
           "truth": entry.truth_text, "algorithm": alg, "alg_name": ALG_NAMES.get(alg, ""), "kernel": kernel}
    cmd = [binary, "-a", str(alg), "-k", str(kernel), "-c", paths[0], "-f", paths[1], "-h", paths[2]]
    if boxes is not None:
        cmd += ["-n", str(boxes)]
    if threshold is not None:
        cmd += ["-t", threshold]
    if overlap is not None:
        cmd += ["-o", overlap]
    t0 = time.monotonic()
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                           timeout=timeout)
        out = p.stdout.decode("utf-8", "replace").strip()
        err = p.stderr.decode("utf-8", "replace").strip()
        row["status"] = p.returncode
    except subprocess.TimeoutExpired:
        row.update(status="", outcome="timeout", message=f"no result within {timeout:g} s")
        return finish([row], t0)
    except OSError as e:
        row.update(status="", outcome="failed", message=f"cannot run {binary}: {e.strerror or e}")
        return finish([row], t0)
    lines = out.splitlines()
    if boxes is None:
        lines = lines[:1]      # one box: the first line, as always
    results = [parse_result(x) for x in lines] if p.returncode == 1 else [None]
    if p.returncode == 1 and not lines and threshold is not None:
        # A completed search with no box at or above the threshold.
        row.update(outcome="none", message=entry.truth_err)
        return finish([row], t0)
    if results and None not in results and len(results) <= (boxes or 1):
        found = [(r["x1"], r["y1"], r["x2"], r["y2"]) for r in results]
        matches = match_boxes(found, entry.truth) if entry.truth is not None else [(None, None)] * len(found)
        rows = []
        for rank, (res, (m, overlap)) in enumerate(zip(results, matches), 1):
            r = dict(row, rank=rank, outcome="ok", message=entry.truth_err)
            r.update(zip(RESULT_FIELDS, res["raw"]))
            if overlap is not None:
                r["iou"] = f"{overlap:.4f}"
            if m is not None:
                r["match"] = m + 1
            rows.append(r)
        return finish(rows, t0)
    if p.returncode == 2:
        row["outcome"] = "refused"
    elif p.returncode < 0:
        row["outcome"] = "failed"
        out = out or f"killed by signal {-p.returncode}"
    else:
        row["outcome"] = "failed"
    msg = " | ".join(x for x in (out, err) if x) or f"exit status {p.returncode} and no output"
    if p.returncode == 1:
        msg = f"unexpected output: {msg}"
    row["message"] = msg.replace("\n", " | ")[:500]
    return finish([row], t0)


def finish(rows, t0):
    ms = f"{(time.monotonic() - t0) * 1000:.1f}"
    for row in rows:
        row["wall_ms"] = ms
    return rows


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
        raise argparse.ArgumentTypeError(f"'{text}' is not a comma-separated list of 0..4")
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


def box_count(text):
    if not re.fullmatch(r"[0-9]+", text) or not 1 <= int(text) <= 100000:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number from 1 to 100000")
    return int(text)


def overlap(text):
    """Kept as written, for quadseek to read; checked here as quadseek checks it."""
    if not re.fullmatch(r"0*(\.[0-9]{0,6})?|0*\.?", text) or not re.search(r"[0-9]", text):
        raise argparse.ArgumentTypeError(f"'{text}' is not a number from 0 up to 1, 1 excluded, "
                                         "with at most 6 digits after the point")
    return text


def threshold(text):
    """Kept as written, for quadseek to read; checked here as quadseek checks it."""
    if not re.fullmatch(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?", text) or math.isinf(float(text)):
        raise argparse.ArgumentTypeError(f"'{text}' is not a finite decimal number")
    return text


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
                    help="comma-separated algorithms, 0=ESS 1=ARCS 2=Exhaustive 3=I-ESS 4=CESS (default 0)")
    ap.add_argument("-k", "--kernel", type=int, choices=(1, 2), default=1, help="1=chi-squared, 2=weighted")
    ap.add_argument("-n", "--boxes", type=box_count, metavar="N",
                    help="passed to quadseek: report up to N boxes per image, one row each")
    ap.add_argument("-t", "--threshold", type=threshold, metavar="T",
                    help="passed to quadseek: only boxes scoring at least T (no box: one row, outcome 'none')")
    ap.add_argument("--overlap", type=overlap, metavar="F",
                    help="passed to quadseek as -o (with -n): later boxes overlap no earlier one by an IoU above F")
    ap.add_argument("--binary", default=os.environ.get("QUADSEEK_BINARY", DEFAULT_BINARY),
                    help="the quadseek executable (default $QUADSEEK_BINARY or build/quadseek)")
    ap.add_argument("--timeout", type=positive(float), default=None, help="seconds allowed per run")
    ap.add_argument("--shard", type=shard_arg, default=None, metavar="I/N",
                    help="run only the images whose 0-based position in the manifest is I modulo N")
    ap.add_argument("--progress", choices=("auto", "always", "never"), default="auto",
                    help="progress line on standard error: auto = only on a terminal")
    return ap


def succeeded(rows):
    return rows[0]["outcome"] in ("ok", "none")


class Summary:
    """Per algorithm, over the images with a readable truth: truth boxes matched, and false boxes."""

    def __init__(self):
        self.truth, self.matched, self.false = {}, {}, {}

    def add(self, entry, alg, rows):
        if entry.truth is None:
            return
        found = [r for r in rows if r["outcome"] == "ok"]
        matched = sum(1 for r in found if r.get("match"))
        for d, v in ((self.truth, len(entry.truth)), (self.matched, matched), (self.false, len(found) - matched)):
            d[alg] = d.get(alg, 0) + v

    def lines(self, algorithms):
        for alg in algorithms:
            if alg not in self.truth:
                continue
            t, m, f = self.truth[alg], self.matched[alg], self.false[alg]
            share = f" ({100 * m / t:.1f}%)" if t else ""
            yield (f"{ALG_NAMES[alg]}: {m} of {t} truth boxes matched{share}, "
                   f"{f} false box{'' if f == 1 else 'es'}")


def cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def joined_threshold(argv):
    """argparse takes '-2.5e1' for a switch: join -t's value to it, so any decimal number reads."""
    out, rest = [], list(argv)
    while rest:
        arg = rest.pop(0)
        out.append(f"--threshold={rest.pop(0)}" if arg in ("-t", "--threshold") and rest else arg)
    return out


def main(argv=None):
    a = make_parser().parse_args(joined_threshold(sys.argv[1:] if argv is None else argv))
    if a.overlap is not None and a.boxes is None:
        fail(PROG, "--overlap needs -n")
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
    score = Summary()
    # Threads only wait on child processes, so each job is a separate process.
    with cf.ThreadPoolExecutor(max_workers=a.jobs or cores()) as pool:
        futs = [pool.submit(run_one, os.path.abspath(a.binary), e, p, alg, a.kernel, a.timeout, a.boxes,
                            a.threshold, a.overlap)
                for e, p, alg in tasks]
        for f in futs:
            f.add_done_callback(lambda f: prog.step(succeeded(f.result())))
        # Rows go out in manifest order, each run's as soon as its predecessors are done.
        for (entry, _, alg), f in zip(tasks, futs):
            rows = f.result()
            failed += not succeeded(rows)
            score.add(entry, alg, rows)
            writer.writerows(rows)
            out.flush()
    prog.close()
    if out is not sys.stdout:
        out.close()
    for line in score.lines(a.algorithms):
        print(f"{PROG}: {line}", file=sys.stderr)
    if failed:
        print(f"{PROG}: {failed} of {len(tasks)} runs failed (see the 'outcome' and 'message' columns)",
              file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
