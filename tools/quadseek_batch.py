#!/usr/bin/python3
"""Run Quadseek over a manifest of images in parallel processes and write a CSV.

Manifest: one image a line, fields separated by blanks:
    CLUSTERS FEATURES HIST [TRUTH]
TRUTH is a file holding the object's boxes, 'x1 y1 x2 y2' one a line (an empty
file: the object is not in the image), or one box's four numbers themselves as
the 4th to 7th fields. Blank lines and lines starting with '#' are skipped.
Relative paths are taken from the manifest's folder.

The searches run in-process (the Python module quadseek) in a pool of -j
processes, a chunk of images at a time; --binary PATH runs that quadseek
executable once per image and algorithm instead. The manifest is read as the
runs go, and rows go out in manifest order as soon as every earlier line's are
out. Every (image, algorithm) pair gives one CSV row per box found (-n N: up to
N, ranked in the order found), or one row with outcome 'none' when no box
reaches -t; a failed run is reported in its row and the others go on; a series
stopped by the memory guard keeps its boxes as rows marked 'partial'. Found
boxes are matched to truth boxes greedily in rank order, one to one, at IoU >=
0.5; the summary on standard error gives, per algorithm, the share of truth
boxes matched and the number of found boxes that matched none (false boxes).
--summarize CSV... prints that summary for CSVs already written (shards joined).
SIGINT or SIGTERM stops the runs, writes the rows of every finished run and
exits with 130 or 143; --resume then runs only the lines the CSV lacks.
Exit status: 0 when every run succeeded, 1 when some failed, 2 on bad
arguments or an unreadable manifest.
"""

import argparse
import collections
import csv
import importlib.util
import itertools
import multiprocessing
import multiprocessing.connection
import os
import re
import select
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from quadseek_io import Parser, ToolError, fail, parse_result  # noqa: E402

PROG = "quadseek_batch"
DEFAULT_BINARY = os.path.join(HERE, "..", "build", "quadseek")  # where --binary's help points
MAX_CHUNK = 16      # cases per task: enough to hide the hand-over, few enough to spread a short manifest
WINDOW_PER_JOB = 4  # tasks read ahead per job: the rows held waiting for an earlier line stay bounded


def load_batch():
    """quadseek.batch: installed, built beside the default binary, or (without the compiled module,
    which only in-process runs need) the package's source file."""
    here = [os.path.join(os.path.dirname(os.path.abspath(os.environ.get("QUADSEEK_BINARY", DEFAULT_BINARY))),
                         "python"), os.path.join(HERE, "..", "build", "python")]
    for folder in [None] + here:
        if folder is not None:
            if not os.path.isfile(os.path.join(folder, "quadseek", "batch.py")):
                continue
            sys.path.insert(1, folder)
        try:
            from quadseek import batch
            return batch, True
        except ImportError:
            for name in [m for m in sys.modules if m == "quadseek" or m.startswith("quadseek.")]:
                del sys.modules[name]
            if folder is not None:
                sys.path.remove(folder)
    sources = [os.path.join(HERE, "quadseek_batch_rows.py"),  # installed without the module
               os.path.join(HERE, "..", "python", "quadseek", "batch.py")]
    source = next((s for s in sources if os.path.isfile(s)), sources[-1])
    spec = importlib.util.spec_from_file_location("quadseek_batch_rows", source)
    if spec is None or not os.path.isfile(source):
        fail(PROG, "cannot find the Python package quadseek: build it (cmake) or install it")
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module
    spec.loader.exec_module(module)
    return module, False


batch, HAVE_MODULE = load_batch()
COLUMNS = batch.COLUMNS
if HAVE_MODULE:
    import numpy  # noqa: F401,E402 - the module's arrays need it: loaded once here, before the workers fork


# ---- one run through a quadseek executable (--binary) ----

RUNNING = set()          # the children of --binary runs, ended on a signal
RUNNING_LOCK = threading.Lock()


def run_binary(binary, case, alg, kernel, timeout, boxes=None, threshold=None, overlap=None, threads=1):
    """The rows of one run of the binary: one per box found, or one saying why there is none."""
    truth, truth_err = batch.truth_of(case)
    row = batch.base_row(case, truth, alg, kernel)
    paths = batch.case_paths(case)
    cmd = [binary, "-a", str(alg), "-k", str(kernel), "-c", paths[0], "-f", paths[1], "-h", paths[2]]
    if boxes is not None:
        cmd += ["-n", str(boxes)]
    if threshold is not None:
        cmd += ["-t", threshold]
    if overlap is not None:
        cmd += ["-o", overlap]
    if threads != 1:
        cmd += ["-j", str(threads)]
    t0 = time.monotonic()
    try:
        # A session of its own: a terminal's Ctrl-C is the tool's to handle, which ends the child.
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                             start_new_session=True)
    except OSError as e:
        row.update(outcome="failed", message=f"cannot run {binary}: {e.strerror or e}")
        return batch.finish([row], t0)
    with RUNNING_LOCK:
        RUNNING.add(p)
    try:
        out, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        row.update(outcome="timeout", message=f"no result within {timeout:g} s")
        return batch.finish([row], t0)
    finally:
        with RUNNING_LOCK:
            RUNNING.discard(p)
    out = out.decode("utf-8", "replace").strip()
    err = err.decode("utf-8", "replace").strip()
    row["status"] = p.returncode
    lines = out.splitlines()
    if boxes is None and p.returncode == 1:
        lines = lines[:1]      # one box: the first line, as always
    results = [parse_result(x) for x in lines]
    if p.returncode == 1 and not lines and threshold is not None:
        # A completed search with no box at or above the threshold.
        row.update(outcome="none", message=truth_err)
        return batch.finish([row], t0)
    if p.returncode == 1 and results and None not in results and len(results) <= (boxes or 1):
        return batch.finish(batch.box_rows(row, [r["raw"] for r in results], truth, "ok", truth_err), t0)
    found = []
    while p.returncode == 2 and results and results[0] is not None and len(found) < (boxes or 1):
        found.append(results.pop(0)["raw"])
        lines.pop(0)
    if found and lines:
        # A series stopped by the memory guard: the boxes it printed stand, then why it stopped.
        reason = batch.joined_message("\n".join(lines), err)
        return batch.finish(batch.box_rows(row, found, truth, "partial", batch.joined_message(reason, truth_err)), t0)
    if p.returncode == 2:
        row["outcome"] = "refused"
    elif p.returncode < 0:
        row["outcome"] = "failed"
        out = out or f"killed by signal {-p.returncode}"
    else:
        row["outcome"] = "failed"
    msg = batch.joined_message(out, err) or f"exit status {p.returncode} and no output"
    if p.returncode == 1:
        msg = f"unexpected output: {msg}"
    row["message"] = msg[:500]
    return batch.finish([row], t0)


# ---- the pools: tasks in, rows out, every child ended on request ----

class Task:
    """Cases (by their number in the run) and the algorithms to run on each."""

    def __init__(self, ordinals, cases, algorithms):
        self.ordinals, self.cases, self.algorithms = ordinals, cases, algorithms


def _worker(conn, options):
    signal.set_wakeup_fd(-1)
    signal.signal(signal.SIGINT, signal.SIG_IGN)   # a terminal's Ctrl-C is the parent's to handle
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    while True:
        try:
            task = conn.recv()
        except EOFError:
            return
        if task is None:
            return
        cases, algorithms = task
        conn.send(batch.run(cases, algorithms=algorithms, **options))


class ProcessPool:
    """Worker processes running quadseek.batch.run on chunks. A worker that dies takes only its own
    task with it: the parent sees its end, starts another and is told which task was lost."""

    def __init__(self, jobs, options):
        self.context = multiprocessing.get_context("fork")  # the parent is one thread; the module is loaded
        self.options = options
        self.slots = [self._start() for _ in range(jobs)]

    def _start(self):
        ours, theirs = self.context.Pipe()
        proc = self.context.Process(target=_worker, args=(theirs, self.options), daemon=True)
        proc.start()
        theirs.close()
        return {"proc": proc, "conn": ours, "task": None}

    def idle(self):
        return sum(1 for s in self.slots if s["task"] is None)

    def busy(self):
        return sum(1 for s in self.slots if s["task"] is not None)

    def submit(self, task):
        slot = next(s for s in self.slots if s["task"] is None)
        slot["task"] = task
        try:
            slot["conn"].send((task.cases, task.algorithms))
        except OSError:
            pass  # the worker is gone: poll sees its end and reports the task lost

    def poll(self, wake):
        """(task, rows, "") for each task done, (task, None, why) for each task whose worker died."""
        waits = [s["conn"] for s in self.slots] + [s["proc"].sentinel for s in self.slots] + [wake]
        ready = set(multiprocessing.connection.wait(waits))
        done = []
        for i, slot in enumerate(self.slots):
            if slot["conn"] in ready and slot["task"] is not None:
                try:
                    rows = slot["conn"].recv()
                    done.append((slot["task"], rows, ""))
                    slot["task"] = None
                    continue
                except (EOFError, OSError):
                    pass
            if slot["proc"].sentinel in ready or slot["conn"] in ready and slot["task"] is not None:
                slot["proc"].join()
                code = slot["proc"].exitcode
                why = f"killed by signal {-code}" if code is not None and code < 0 else f"exit status {code}"
                if slot["task"] is not None:
                    done.append((slot["task"], None, why))
                slot["conn"].close()
                self.slots[i] = self._start()
        return done

    def close(self):
        for slot in self.slots:
            try:
                slot["conn"].send(None)
            except OSError:
                pass
        for slot in self.slots:
            slot["proc"].join()

    def kill(self):
        for slot in self.slots:
            slot["proc"].kill()
        for slot in self.slots:
            slot["proc"].join()


class BinaryPool:
    """Threads, each waiting on one quadseek process at a time."""

    def __init__(self, jobs, binary, options):
        self.jobs, self.binary, self.options = jobs, binary, options
        self.threads = ThreadPoolExecutor(max_workers=jobs)
        self.running = 0
        self.finished = collections.deque()
        self.lock = threading.Lock()
        self.signal_r, self.signal_w = os.pipe()
        os.set_blocking(self.signal_r, False)
        self.stopping = False

    def idle(self):
        return self.jobs - self.running

    def busy(self):
        return self.running

    def _run(self, task):
        o = self.options
        rows, why = None, "the run itself failed"
        try:
            rows = run_binary(self.binary, task.cases[0], task.algorithms[0], o["kernel"], o["timeout"],
                              o["max_boxes"], o["threshold"], o["overlap"], o["threads"])
        except Exception as e:   # reported as the run's failed row, never a task the loop waits for forever
            why = f"the run itself failed: {e}"
        with self.lock:
            self.finished.append((task, rows, "" if rows is not None else why))
        os.write(self.signal_w, b"x")

    def submit(self, task):
        self.running += 1
        self.threads.submit(self._run, task)

    def poll(self, wake):
        select.select([self.signal_r, wake], [], [])
        # The wake-ups first, then the runs: a run that finishes in between leaves its byte for the
        # next poll, rather than its row in the list with no byte to wake for it.
        try:
            os.read(self.signal_r, 65536)
        except BlockingIOError:
            pass
        done = []
        with self.lock:
            while self.finished:
                done.append(self.finished.popleft())
        self.running -= len(done)
        return done

    def close(self):
        self.threads.shutdown(wait=True)

    def kill(self):
        self.threads.shutdown(wait=False, cancel_futures=True)
        while True:
            with RUNNING_LOCK:
                left = list(RUNNING)
            for p in left:
                p.kill()
            if not left and not any(t.is_alive() for t in self.threads._threads):
                break
            time.sleep(0.01)


# ---- the run: manifest in, rows out in manifest order ----

class Progress:
    """One rewritten status line on a terminal; silent otherwise."""

    def __init__(self, total, stream, enabled):
        self.total, self.stream, self.enabled = total, stream, enabled
        self.done = self.failed = 0
        self.t0 = time.monotonic()

    def step(self, runs, failed):
        self.done += runs
        self.failed += failed
        if self.enabled:
            el = time.monotonic() - self.t0
            eta = el / self.done * (self.total - self.done) if self.done else 0
            self.stream.write(f"\r{PROG}: {self.done}/{self.total} done, {self.failed} failed, "
                              f"{el:.0f}s elapsed, ~{eta:.0f}s left ")
            self.stream.flush()

    def close(self):
        if self.enabled:
            self.stream.write("\n")
            self.stream.flush()


def runs_failed(rows):
    """(runs, failed runs) among rows: each run has one first row."""
    firsts = [r for r in rows if str(r["rank"]) in ("", "1")]
    return len(firsts), sum(1 for r in firsts if r["outcome"] not in batch.SUCCEEDED)


class Stop:
    """SIGINT and SIGTERM: noted, and a byte on a pipe wakes the loop that waits on the runs."""

    def __init__(self):
        self.signum = 0
        self.r, self.w = os.pipe()
        os.set_blocking(self.w, False)
        signal.set_wakeup_fd(self.w, warn_on_full_buffer=False)
        for s in (signal.SIGINT, signal.SIGTERM):
            signal.signal(s, self.note)

    def note(self, signum, frame):
        self.signum = self.signum or signum


def schedule(todo, algorithms, pool, chunk_size, window, write, progress, stop, kernel):
    """Runs every (case, algorithms) of todo, writing each case's rows once every earlier case's are
    written. On a signal: ends the runs and writes the rows of every finished run, in order, past an
    unfinished case too; returns False then."""
    pending = collections.deque()   # tasks read and not yet handed to the pool
    parts, need, case_of = {}, {}, {}   # ordinal -> {algorithm index: rows}, parts to come, case
    next_out = read = 0
    exhausted = False
    per_chunk = isinstance(pool, ProcessPool)
    index = {a: i for i, a in enumerate(algorithms)}
    todo = iter(todo)

    def take():
        nonlocal read, exhausted
        items = list(itertools.islice(todo, chunk_size if per_chunk else 1))
        exhausted = not items
        groups = collections.OrderedDict()   # a chunk runs one list of algorithms (--resume may vary it)
        for case, algs in items:
            case_of[read], parts[read] = case, {}
            if per_chunk:
                need[read] = 1
                groups.setdefault(algs, []).append(read)
            else:
                need[read] = len(algs)
                pending.extend(Task([read], [case], (alg,)) for alg in algs)
            read += 1
        for algs, members in groups.items():
            pending.append(Task(members, [case_of[o] for o in members], algs))

    while not stop.signum:
        while not exhausted and len(pending) <= pool.idle() and read - next_out < window:
            take()
        while pending and pool.idle():
            pool.submit(pending.popleft())
        if not pool.busy() and not pending and exhausted:
            break
        for task, rows, why in pool.poll(stop.r):
            if rows is None:
                if len(task.ordinals) > 1:   # which case killed it? each one alone
                    for o in reversed(task.ordinals):
                        pending.appendleft(Task([o], [case_of[o]], task.algorithms))
                    continue
                rows = batch.failed_rows(task.cases, task.algorithms, kernel,
                                         f"the worker process searching this image died ({why})")
            by_line = collections.defaultdict(list)
            for r in rows:
                by_line[r["line"]].append(r)
            for o, case in zip(task.ordinals, task.cases):
                parts[o][index[task.algorithms[0]]] = by_line.get(case.line, [])
                need[o] -= 1
        while next_out in need and need[next_out] == 0:
            rows = [r for _, rs in sorted(parts.pop(next_out).items()) for r in rs]
            del need[next_out], case_of[next_out]
            write(rows)
            progress.step(*runs_failed(rows))
            next_out += 1
    if stop.signum:
        pool.kill()
        for ordinal in sorted(parts):
            write([r for _, rs in sorted(parts[ordinal].items()) for r in rs])
        return False
    pool.close()
    return True


# ---- arguments ----

def shard_arg(text):
    try:
        i, n = (int(v) for v in text.split("/"))
    except ValueError:
        i, n = -1, 0
    if n < 1 or not 0 <= i < n:
        raise argparse.ArgumentTypeError(f"'{text}' is not I/N with 0 <= I < N")
    return i, n


def named(choice):
    """A choice's name, and its title where that is not the name in another case: "iess (I-ESS)"."""
    return choice.name if choice.title.lower() == choice.name else f"{choice.name} ({choice.title})"


def alg_list(text):
    try:
        algs = [batch.algorithm_number(v) for v in text.split(",")]
    except ValueError:
        table = batch.choices()["a"]
        raise argparse.ArgumentTypeError(f"'{text}' is not a comma-separated list of {table[0].number}.."
                                         f"{table[-1].number} or of the names "
                                         f"{', '.join(named(c) for c in table)}") from None
    return algs


def kernel_arg(text):
    try:
        return batch.kernel_number(text)
    except ValueError:
        table = batch.choices()["k"]
        raise argparse.ArgumentTypeError(f"'{text}' is not {' or '.join(str(c.number) for c in table)}, "
                                         f"{' or '.join(c.name for c in table)}") from None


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
    if not batch.finite_threshold(text):
        raise argparse.ArgumentTypeError(f"'{text}' is not a finite decimal number")
    return text


def make_parser():
    algorithms, kernels = batch.choices()["a"], batch.choices()["k"]
    ap = Parser(prog="quadseek_batch.py", tool=PROG, description=__doc__,
                formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("manifest", nargs="?")
    ap.add_argument("-o", "--output", default="-", help="CSV file to write (default: standard output)")
    ap.add_argument("-j", "--jobs", type=positive(int), default=None,
                    help="parallel processes (default: the number of cores)")
    ap.add_argument("--threads", type=positive(int), default=1, help="threads per search (default 1)")
    ap.add_argument("-a", "--algorithms", type=alg_list, default=[0],
                    help="comma-separated algorithms, numbers or names: "
                         f"{' '.join(f'{c.number}={named(c)}' for c in algorithms)}, any case (default 0)")
    ap.add_argument("-k", "--kernel", type=kernel_arg, default=1,
                    help=f"{', '.join(f'{c.number}={c.name}' for c in kernels)} (default 1)")
    ap.add_argument("-n", "--boxes", type=box_count, metavar="N",
                    help="as quadseek's -n: report up to N boxes per image, one row each")
    ap.add_argument("-t", "--threshold", type=threshold, metavar="T",
                    help="as quadseek's -t: only boxes scoring at least T (no box: one row, outcome 'none')")
    ap.add_argument("--overlap", type=overlap, metavar="F",
                    help="as quadseek's -o (with -n): later boxes overlap no earlier one by an IoU above F")
    ap.add_argument("--binary", default=None,
                    help=f"run this quadseek executable once per image and algorithm (e.g. {DEFAULT_BINARY}) "
                         "instead of searching in-process")
    ap.add_argument("--timeout", type=positive(float), default=None, help="seconds allowed per run")
    ap.add_argument("--shard", type=shard_arg, default=None, metavar="I/N",
                    help="run only the images whose 0-based position in the manifest is I modulo N")
    ap.add_argument("--resume", action="store_true",
                    help="append to the -o CSV, running only the manifest lines whose rows it lacks")
    ap.add_argument("--summarize", nargs="+", metavar="CSV",
                    help="print the summary of these CSVs joined (e.g. one per shard) and run nothing")
    ap.add_argument("--progress", choices=("auto", "always", "never"), default="auto",
                    help="progress line on standard error: auto = only on a terminal")
    return ap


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


def read_table(path):
    """The rows of a CSV the tool wrote, checked for its columns."""
    try:
        f = open(path, newline="", encoding="utf-8")
    except OSError as e:
        raise ToolError(f"cannot read CSV '{path}': {e.strerror}") from None
    with f:
        reader = csv.DictReader(f)
        if reader.fieldnames != batch.COLUMNS:
            raise ToolError(f"'{path}' is not a CSV of this batch tool (its header differs; "
                            "older ones lack the truth_boxes column)")
        yield from reader


def summarize(paths):
    tally = batch.Tally()
    try:
        for path in paths:
            for row in read_table(path):
                tally.add(row)
    except (ToolError, csv.Error, UnicodeDecodeError) as e:
        fail(PROG, e)
    for line in tally.lines():
        print(f"{PROG}: {line}", file=sys.stderr)
    return 1 if tally.failed else 0


def finished_runs(path, tally):
    """The (line, algorithm) pairs the CSV holds rows for, its rows added to tally. A last line cut
    short (the tool was killed) is dropped."""
    with open(path, "rb+") as f:
        end = f.seek(0, os.SEEK_END)
        at = end
        while at > 0:   # back from the end to the last line feed, a block at a time
            start = max(0, at - 65536)
            f.seek(start)
            block = f.read(at - start)
            if b"\n" in block:
                at = start + block.rindex(b"\n") + 1
                break
            at = start
        if at != end:
            f.truncate(at)
    done = set()
    for row in read_table(path):
        done.add((int(row["line"]), int(row["algorithm"])))
        tally.add(row)
    return done


def choice_program(argv):
    """The quadseek whose usage text lists the algorithms when the module is not there: the one runs
    fall back to, else --binary's."""
    program = os.environ.get("QUADSEEK_BINARY") or DEFAULT_BINARY
    if HAVE_MODULE or os.access(program, os.X_OK):
        return program
    given = argparse.ArgumentParser(add_help=False)
    given.add_argument("--binary")
    return given.parse_known_args(argv)[0].binary or program


def main(argv=None):
    argv = joined_threshold(sys.argv[1:] if argv is None else argv)
    batch.PROGRAM = choice_program(argv)
    try:
        parser = make_parser()
    except ToolError as e:
        fail(PROG, f"{e}: build it (cmake), install it, or pass --binary")
    a = parser.parse_args(argv)
    if a.summarize is not None:
        if a.manifest is not None:
            fail(PROG, "--summarize takes CSVs and no manifest")
        return summarize(a.summarize)
    if a.manifest is None:
        fail(PROG, "the manifest is required")
    if a.overlap is not None and a.boxes is None:
        fail(PROG, "--overlap needs -n")
    if a.resume and a.output == "-":
        fail(PROG, "--resume needs -o CSV")
    stop = Stop()
    try:
        # One pass checks every line and counts the runs before any search starts.
        total = sum(1 for _ in batch.read_manifest(a.manifest, a.shard))
        if not total and not any(True for _ in batch.read_manifest(a.manifest)):
            raise ToolError(f"manifest '{a.manifest}' lists no images")
    except (ToolError, ValueError) as e:
        fail(PROG, e)
    if stop.signum:
        return 128 + stop.signum
    if a.binary is not None:
        if not (os.path.isfile(a.binary) and os.access(a.binary, os.X_OK)):
            fail(PROG, f"quadseek binary '{a.binary}' is not an executable file: build it or pass another --binary")
    elif not HAVE_MODULE or batch.unsupported(a.timeout, a.threads):
        # Without the module (built without pybind11), or with one whose search cannot stop at a
        # timeout, quadseek itself, once per run: the same rows.
        fallback = os.environ.get("QUADSEEK_BINARY") or DEFAULT_BINARY
        if not (os.path.isfile(fallback) and os.access(fallback, os.X_OK)):
            if HAVE_MODULE:
                fail(PROG, f"--{batch.unsupported(a.timeout, a.threads).split('=')[0]} needs a newer quadseek "
                           "module (or --binary)")
            fail(PROG, "the Python module quadseek is not built: build it (cmake), install it, or pass --binary")
        a.binary = fallback
    tally = batch.Tally()
    done = set()
    if a.resume and os.path.exists(a.output):
        try:
            done = finished_runs(a.output, tally)
        except (ToolError, csv.Error, UnicodeDecodeError, ValueError, OSError) as e:
            fail(PROG, f"cannot resume from '{a.output}': {e}")
    header = not (a.resume and os.path.exists(a.output) and os.path.getsize(a.output) > 0)
    try:
        out = sys.stdout if a.output == "-" else open(a.output, "a" if a.resume else "w", newline="",
                                                      encoding="utf-8")
    except OSError as e:
        fail(PROG, f"cannot write '{a.output}': {e.strerror}")
    jobs = a.jobs or cores()
    options = dict(kernel=a.kernel, max_boxes=a.boxes, threshold=a.threshold, overlap=a.overlap, timeout=a.timeout,
                   threads=a.threads)
    algorithms = tuple(dict.fromkeys(a.algorithms))
    if a.binary is not None:
        pool = BinaryPool(jobs, os.path.abspath(a.binary), options)
    else:
        out.flush()
        pool = ProcessPool(jobs, options)
    if header:
        batch.write_csv([], out)

    def write(rows):
        batch.write_csv(rows, out, header=False)
        for row in rows:
            tally.add(row)
        out.flush()

    def todo():
        for case in batch.read_manifest(a.manifest, a.shard):
            algs = tuple(alg for alg in algorithms if (case.line, alg) not in done)
            if algs:
                yield case, algs
    left = total - (len({line for line, _ in done}) if done else 0)
    show = a.progress == "always" or (a.progress == "auto" and sys.stderr.isatty())
    progress = Progress(max(left, 0) * len(algorithms), sys.stderr, show)
    chunk = max(1, min(MAX_CHUNK, total // (4 * jobs)))
    try:
        finished = schedule(todo(), algorithms, pool, chunk, WINDOW_PER_JOB * jobs * chunk, write, progress, stop,
                            a.kernel)
    except (ToolError, ValueError) as e:   # the manifest changed under the run
        pool.kill()
        fail(PROG, e)
    progress.close()
    if out is not sys.stdout:
        out.close()
    for line in tally.lines():
        print(f"{PROG}: {line}", file=sys.stderr)
    if not finished:
        name = signal.Signals(stop.signum).name
        print(f"{PROG}: stopped by {name}: the rows of every finished run are written; "
              "--resume runs the rest", file=sys.stderr)
        return 128 + stop.signum
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main())
