"""Many images, in-process: the batch tool's rows for any engine (a process pool, Dask, Slurm, ...).

    from quadseek import batch
    cases = batch.read_manifest("manifest.txt", shard=(0, 4))     # lazily, a Case a line
    rows = []
    for chunk in batch.chunks(cases, 16):
        rows += batch.run(chunk, algorithms=("ess", "iess"))      # one dict per CSV row
    batch.write_csv(rows, open("results.csv", "w", newline=""))
    print(batch.summary(rows))

Everything here is a top-level function or record, so it pickles: an engine ships run and a chunk of
cases to a worker and gets the rows back. run never raises for one case: a refused, failed or
timed-out case is its own row. Nothing here needs an engine, and only run needs the compiled module
(without it the names of the algorithms and kernels come from the quadseek program's usage text).
"""

import csv
import functools
import inspect
import math
import os
import re
import shutil
import time
from typing import NamedTuple

from quadseek_io import (RESULT_FIELDS, ToolError, match_boxes, module_choices, parse_box, program_choices,
                         read_boxes_file)

# The quadseek program whose usage text lists the algorithms and kernels when the compiled module is
# not there (the batch tool sets it); None: $QUADSEEK_BINARY, else quadseek on the PATH.
PROGRAM = None

COLUMNS = (["line", "clusters", "features", "hist", "truth", "algorithm", "alg_name", "kernel", "rank"]
           + list(RESULT_FIELDS) + ["status", "outcome", "iou", "match", "wall_ms", "message", "truth_boxes"])
SUCCEEDED = ("ok", "none")     # the outcomes of a run that did what was asked
FOUND = ("ok", "partial")      # the outcomes of a row holding a found box
REFUSED, SEARCHED = 2, 1       # quadseek's exit statuses


class Case(NamedTuple):
    """One manifest line: its number, its paths and its truth as the manifest gives them. Relative
    paths are read from `folder` (the manifest's folder; empty: the current one)."""
    line: int
    clusters: str
    features: str
    hist: str
    truth: str = ""      # a truth file, one box's four numbers, or "" (not annotated)
    folder: str = ""


class ManifestError(ValueError):
    """A manifest that cannot be read, or a line that is not a manifest line."""


def read_manifest(path, shard=None):
    """The manifest's cases, lazily, one per line that is neither blank nor a comment. shard=(i, n)
    keeps the cases whose 0-based position among all of them is i modulo n; every line is still
    checked. Raises ManifestError for an unreadable manifest or a line of the wrong shape."""
    if shard is not None:
        i, n = shard
        if not (isinstance(n, int) and isinstance(i, int) and n >= 1 and 0 <= i < n):
            raise ValueError(f"shard must be (i, n) with 0 <= i < n, not {shard!r}")
    folder = os.path.dirname(os.path.abspath(path))
    position = number = 0
    try:
        with open(path, encoding="utf-8") as f:
            for raw in f:
                for text in raw.splitlines():  # every line end the whole file's splitlines() knows
                    number += 1
                    s = text.strip()
                    if not s or s.startswith("#"):
                        continue
                    fields = s.split()
                    if len(fields) not in (3, 4, 7):
                        raise ManifestError(f"{path}:{number}: expected 'CLUSTERS FEATURES HIST [TRUTH]', "
                                            f"got {len(fields)} fields")
                    position += 1
                    if shard is None or (position - 1) % shard[1] == shard[0]:
                        yield Case(number, *fields[:3], " ".join(fields[3:]), folder)
    except (OSError, UnicodeDecodeError) as e:
        raise ManifestError(f"cannot read manifest '{path}': {getattr(e, 'strerror', None) or e}") from None


def chunks(cases, size):
    """Lists of up to `size` cases, in order, taken lazily from any iterable."""
    if size < 1:
        raise ValueError("a chunk holds at least one case")
    chunk = []
    for case in cases:
        chunk.append(case)
        if len(chunk) == size:
            yield chunk
            chunk = []
    if chunk:
        yield chunk


@functools.lru_cache(maxsize=None)
def _module_choices():
    """The compiled module's table, or None without the module (or with one too old to hold it)."""
    try:
        from quadseek import _quadseek
        return module_choices(_quadseek)
    except (ImportError, AttributeError):
        return None


def choices():
    """The algorithms ("a") and kernels ("k") as quadseek lists them, each a list of quadseek_io.Choice
    in number order: the compiled module's table, or without the module the usage text of PROGRAM.
    Raises ToolError when neither can be read."""
    table = _module_choices()
    if table is not None:
        return table
    program = PROGRAM or os.environ.get("QUADSEEK_BINARY") or shutil.which("quadseek")
    if not program:
        raise ToolError("neither the Python module quadseek nor the quadseek program is there to name the "
                        "algorithms")
    return program_choices(program)


def algorithm_number(value):
    """The number of an algorithm, given as its number or as one of its spellings (choices()) in any case."""
    return _choice(value, choices()["a"], "algorithm")


def kernel_number(value):
    """The number of a kernel, given as its number or as one of its spellings (choices()) in any case."""
    return _choice(value, choices()["k"], "kernel")


def algorithm_title(number):
    """What the result tables call the algorithm numbered `number` ("I-ESS"); "" for none."""
    return next((c.title for c in choices()["a"] if c.number == number), "")


def _choice(value, table, what):
    spellings = {s: c.number for c in table for s in c.spellings}
    numbers = [c.number for c in table]
    if isinstance(value, str):
        text = value.strip().lower()
        if text in spellings:
            return spellings[text]
        if re.fullmatch(r"[0-9]+", text) and int(text) in numbers:
            return int(text)
    elif isinstance(value, int) and not isinstance(value, bool) and value in numbers:
        return value
    names = ", ".join(sorted(spellings, key=spellings.get))
    raise ValueError(f"unknown {what} {value!r}: one of {', '.join(map(str, numbers))} or {names}")


def truth_of(case):
    """(the truth boxes, or None when the line gives none or its truth cannot be read; the message
    for a truth that cannot be read, else "")."""
    text = case.truth
    if not text:
        return None, ""
    try:
        if len(text.split()) == 4:
            return [parse_box(text)], ""
        return read_boxes_file(os.path.join(case.folder, text)), ""
    except ToolError as e:
        return None, f"ground truth: {e}"  # a bad truth spoils only its own rows


def case_paths(case):
    return [os.path.join(case.folder, p) for p in (case.clusters, case.features, case.hist)]


def base_row(case, truth, algorithm, kernel):
    row = dict.fromkeys(COLUMNS, "")
    row.update(line=case.line, clusters=case.clusters, features=case.features, hist=case.hist, truth=case.truth,
               algorithm=algorithm, alg_name=algorithm_title(algorithm), kernel=kernel,
               truth_boxes="" if truth is None else len(truth))
    return row


def box_rows(row, found, truth, outcome, message):
    """A row per found box, found being each box's eight result fields as the result line prints them."""
    boxes = [tuple(int(v) for v in f[1:5]) for f in found]
    matches = match_boxes(boxes, truth) if truth is not None else [(None, None)] * len(found)
    rows = []
    for rank, (fields, (m, overlap)) in enumerate(zip(found, matches), 1):
        r = dict(row, rank=rank, outcome=outcome, message=message)
        r.update(zip(RESULT_FIELDS, fields))
        if overlap is not None:
            r["iou"] = f"{overlap:.4f}"
        if m is not None:
            r["match"] = m + 1
        rows.append(r)
    return rows


def failed_rows(cases, algorithms, kernel, message):
    """A failed row for every case and algorithm: what a run that could not report (its process or
    worker died) leaves, so that the table stays complete."""
    rows = []
    kernel = kernel_number(kernel)
    for case in cases:
        truth, _ = truth_of(case)
        for alg in algorithms:
            row = base_row(case, truth, algorithm_number(alg), kernel)
            row.update(outcome="failed", message=joined_message(message))
            rows.append(row)
    return rows


def joined_message(*texts):
    """Standard output and standard error of a run as one line of the message column."""
    text = " | ".join(t.strip() for t in texts if t and t.strip())
    return text.replace("\n", " | ")[:500]


def _open_reason(message):
    """The system's reason that quadseek writes on standard error for a file it cannot open."""
    if not message.startswith("Couldn't open ") or ": " not in message:
        return ""
    path = message.split(": ", 1)[1]
    try:
        with open(path, "rb"):
            return ""
    except OSError as e:
        return f"quadseek: {path}: {e.strerror}"


def finish(rows, t0, extra_ms=0.0):
    ms = f"{(time.monotonic() - t0) * 1000 + extra_ms:.1f}"
    for row in rows:
        row["wall_ms"] = ms
    return rows


def _format(result):
    """A Result as the result line's fields ("%g, %d,%d,%d,%d, %g, %g, %d")."""
    return ["%g" % result.score, *map(str, result.box), "%g" % result.ms, "%g" % result.peak_mib, str(result.count)]


# Where the module's messages name its arguments, the command line names the files.
_ARGUMENT_NAMES = re.compile(r"(?<=: )(points|bins|target)(?=: |\n|$)")


def _named(message, paths):
    by_name = dict(zip(("points", "bins", "target"), paths))
    return _ARGUMENT_NAMES.sub(lambda m: by_name[m.group(1)], message)


def _shape(array):
    rows, columns = array.shape
    return (f"{rows} {'row' if rows == 1 else 'rows'} x {columns} {'column' if columns == 1 else 'columns'}")


_MISMATCH = "Number of features in feature file and class histogram file don't match"


def _search_options(search, timeout, threads):
    """The keywords search takes for timeout and threads: only those set, so an older module works."""
    accepted = inspect.signature(search).parameters
    options = {}
    for keyword, value, default in (("timeout", timeout, None), ("threads", threads, 1)):
        if value != default:
            if keyword not in accepted:
                return None, f"{keyword}= needs a quadseek module whose search takes it; this one does not"
            options[keyword] = value
    return options, ""


def unsupported(timeout=None, threads=1):
    """Why this module's search cannot take the timeout or threads asked for; "" when it can."""
    import quadseek
    return _search_options(quadseek.search, timeout, threads)[1]


def run(cases, algorithms=("ess",), kernel="chi2", max_boxes=None, threshold=None, overlap=None, timeout=None,
        threads=1):
    """Searches every case with every algorithm in this process; returns the batch CSV's rows as dicts
    (COLUMNS), in case order and, within a case, in the order of `algorithms`: one row per box found, or
    one row saying why there is none. Apart from wall_ms, ms and mib, the rows equal those the batch tool
    writes running quadseek on the same line. Raises only for what concerns every case: an algorithm or
    kernel it cannot name, a threshold text that is not a number."""
    import quadseek
    from quadseek import _quadseek

    numbers = [algorithm_number(a) for a in algorithms]
    kernel = kernel_number(kernel)
    if isinstance(threshold, str):
        threshold = float(threshold)   # the text the tool checked: strtod and float read it alike
    options, unsupported = _search_options(quadseek.search, timeout, threads)
    rows = []
    for case in cases:
        truth, truth_err = truth_of(case)
        t0 = time.monotonic()
        problem = failure = notes = ""
        try:
            paths = case_paths(case)
            points, bins, target, notes = _quadseek.read_case(*paths)
        except ValueError as e:
            problem = joined_message(str(e), _open_reason(str(e)))
        except Exception as e:  # noqa: BLE001 - e.g. a Case whose paths are not text
            failure = f"{type(e).__name__}: {e}"
        read_ms = (time.monotonic() - t0) * 1000
        for number in numbers:
            row = base_row(case, truth, number, kernel)
            t1 = time.monotonic()
            if problem:
                row.update(status=REFUSED, outcome="refused", message=joined_message(problem))
                rows += finish([row], t1, read_ms)
                continue
            if unsupported or failure:
                row.update(outcome="failed", message=joined_message(unsupported or failure))
                rows += finish([row], t1, read_ms)
                continue
            try:
                found = quadseek.search(points, bins, target, algorithm=number, kernel=kernel, max_boxes=max_boxes,
                                        threshold=threshold, overlap=overlap, **options)
            except TimeoutError:
                row.update(outcome="timeout", message=f"no result within {timeout:g} s")
                rows += finish([row], t1, read_ms)
                continue
            except ValueError as e:
                message, stderr = _named(str(e), paths), notes
                if message == _MISMATCH:
                    stderr += f"quadseek: {paths[1]} has {_shape(bins)}, {paths[2]} has {_shape(target)}\n"
                boxes = [_format(b if hasattr(b, "score") else quadseek.Result(*b))
                         for b in getattr(e, "boxes", None) or ()]
                reason = joined_message(message, stderr)
                if boxes:  # a series stopped by the memory guard: its boxes stand, as quadseek prints them
                    rows += finish(box_rows(dict(row, status=REFUSED), boxes, truth, "partial",
                                            joined_message(reason, truth_err)), t1, read_ms)
                else:
                    row.update(status=REFUSED, outcome="refused", message=reason)
                    rows += finish([row], t1, read_ms)
                continue
            except (KeyboardInterrupt, SystemExit):
                raise
            except Exception as e:  # noqa: BLE001 - one case's failure is its row, whatever it is
                row.update(outcome="failed", message=joined_message(f"{type(e).__name__}: {e}"))
                rows += finish([row], t1, read_ms)
                continue
            row["status"] = SEARCHED
            if not found:   # only a threshold leaves a finished search without a box
                row.update(outcome="none", message=truth_err)
                rows += finish([row], t1, read_ms)
            else:
                rows += finish(box_rows(row, [_format(r) for r in found], truth, "ok", truth_err), t1, read_ms)
    return rows


def write_csv(rows, file, header=True):
    """The rows as the batch tool writes them: the header (unless header=False), then one line per row."""
    writer = csv.DictWriter(file, fieldnames=COLUMNS, extrasaction="ignore", lineterminator="\n")
    if header:
        writer.writeheader()
    writer.writerows(rows)


class Tally:
    """The summary's counts, row by row, so that any number of rows, or several CSVs joined, sum up in
    constant memory. Each run has exactly one first row (rank 1 or empty): its truth is counted there."""

    def __init__(self):
        self.by_algorithm = {}   # algorithm -> [name, truth boxes, matched, false], in order first seen
        self.runs = self.failed = 0

    def add(self, row):
        alg = int(row["algorithm"]) if str(row["algorithm"]).strip() else -1
        counts = self.by_algorithm.setdefault(alg, [row["alg_name"] or str(alg), 0, 0, 0, False])
        first = str(row["rank"]) in ("", "1")
        annotated = str(row["truth_boxes"]) != ""
        if first:
            self.runs += 1
            self.failed += row["outcome"] not in SUCCEEDED
            if annotated:
                counts[1] += int(row["truth_boxes"])
                counts[4] = True
        if annotated and row["outcome"] in FOUND:
            if str(row["match"]) != "":
                counts[2] += 1
            else:
                counts[3] += 1

    def lines(self):
        for name, truth, matched, false, annotated in self.by_algorithm.values():
            if not annotated:
                continue
            share = f" ({100 * matched / truth:.1f}%)" if truth else ""
            yield (f"{name}: {matched} of {truth} truth boxes matched{share}, "
                   f"{false} false box{'' if false == 1 else 'es'}")
        if self.failed:
            yield (f"{self.failed} of {self.runs} runs failed (see the 'outcome' and 'message' columns)")


def summary(rows):
    """The batch tool's summary of these rows: per algorithm, over the annotated lines, the truth boxes
    matched and the false boxes, then how many runs failed, if any (one text line each)."""
    tally = Tally()
    for row in rows:
        tally.add(row)
    return "\n".join(tally.lines())


def finite_threshold(text):
    """True when text is a decimal number as quadseek's -t reads it, and finite."""
    return bool(re.fullmatch(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?", text)) and \
        not math.isinf(float(text))
