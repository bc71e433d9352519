"""Shared readers and helpers for the Quadseek tools (standard library only)."""

import argparse
import functools
import os
import re
import subprocess
import sys
from typing import NamedTuple

MAX_COORD = 65536


class ToolError(Exception):
    """A problem with the user's input: reported as one line, never a traceback."""


def fail(prog, err, code=2):
    print(f"{prog}: error: {err}", file=sys.stderr)
    sys.exit(code)


class Parser(argparse.ArgumentParser):
    """The tools' argument parser: a bad command line prints the usage, then one error line under
    the tool's name (`tool`), and exits with 2. Its subcommands' parsers do the same."""

    def __init__(self, *args, tool, **kwargs):
        super().__init__(*args, **kwargs)
        self.tool = tool

    def add_subparsers(self, **kwargs):
        kwargs.setdefault("parser_class", functools.partial(Parser, tool=self.tool))
        return super().add_subparsers(**kwargs)

    def error(self, message):
        self.print_usage(sys.stderr)
        fail(self.tool, message)


def read_lines(path, what):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise ToolError(f"cannot read {what} '{path}': {getattr(e, 'strerror', None) or e}")


def read_clusters(path):
    """Points of a cluster file as a list of (x, y, id) integer triples."""
    pts = []
    for n, line in enumerate(read_lines(path, "cluster file"), 1):
        if not line.strip():
            continue
        parts = line.split()
        if len(parts) != 3:
            raise ToolError(f"{path}:{n}: expected 'x y clusterId', got '{line.strip()}'")
        try:
            x, y, c = (int(p) for p in parts)
        except ValueError:
            raise ToolError(f"{path}:{n}: expected whole numbers, got '{line.strip()}'")
        if not (1 <= x <= MAX_COORD and 1 <= y <= MAX_COORD):
            raise ToolError(f"{path}:{n}: coordinates must be from 1 to {MAX_COORD}")
        pts.append((x, y, c))
    if not pts:
        raise ToolError(f"cluster file '{path}' holds no points")
    return pts


def write_clusters(path, points):
    with open(path, "w", encoding="utf-8") as f:
        for x, y, c in points:
            f.write(f"{x} {y} {c}\n")


def read_numbers(path, what, cast=float):
    vals = []
    for n, line in enumerate(read_lines(path, what), 1):
        s = line.strip()
        if not s:
            continue
        try:
            vals.append(cast(s))
        except ValueError:
            raise ToolError(f"{path}:{n}: expected one number per line, got '{s}'")
    if not vals:
        raise ToolError(f"{what} '{path}' is empty")
    return vals


def read_features(path):
    return read_numbers(path, "feature list", int)


def parse_box(text):
    """'x1,y1,x2,y2' or 'x1 y1 x2 y2' (1-based, inclusive) -> tuple of ints."""
    parts = [p for p in re.split(r"[,\s]+", text.strip()) if p]
    try:
        box = tuple(int(p) for p in parts)
    except ValueError:
        box = ()
    if len(box) != 4:
        raise ToolError(f"a box is four whole numbers 'x1,y1,x2,y2', got '{text}'")
    x1, y1, x2, y2 = box
    if x1 < 1 or y1 < 1:
        raise ToolError(f"box '{text}' is empty or outside the image: coordinates start at 1")
    if x2 < x1 or y2 < y1:
        raise ToolError(f"box '{text}' is empty: it needs x1 <= x2 and y1 <= y2")
    return box


def read_boxes_file(path):
    """A truth file: one box 'x1 y1 x2 y2' a line; no line at all means no instance."""
    boxes = []
    for n, line in enumerate(read_lines(path, "box file"), 1):
        if line.strip():
            try:
                boxes.append(parse_box(line))
            except ToolError as e:
                raise ToolError(f"{path}:{n}: {e}")
    return boxes


def boxes_or_file(text):
    """A box given inline (a list of one), or the boxes of a file holding them."""
    if os.path.exists(text) or not re.fullmatch(r"[\d,\s]+", text.strip()):
        return read_boxes_file(text)
    return [parse_box(text)]


def iou(a, b):
    """Intersection over union of two inclusive pixel boxes."""
    ix = min(a[2], b[2]) - max(a[0], b[0]) + 1
    iy = min(a[3], b[3]) - max(a[1], b[1]) + 1
    inter = max(ix, 0) * max(iy, 0)
    area = lambda r: (r[2] - r[0] + 1) * (r[3] - r[1] + 1)
    return inter / (area(a) + area(b) - inter)


MATCH_IOU = 0.5


def match_boxes(found, truth):
    """Greedy one-to-one matching in the order found: each found box takes the free truth box it
    overlaps most (the first on ties) when their IoU is at least MATCH_IOU. Returns, per found box,
    (index of its truth box or None, IoU with it, or with its best truth box when unmatched; None
    when there is no truth box)."""
    free = set(range(len(truth)))
    out = []
    for box in found:
        overlaps = [iou(box, t) for t in truth]
        best_free = max(sorted(free), key=lambda i: overlaps[i], default=None)
        if best_free is not None and overlaps[best_free] >= MATCH_IOU:
            free.discard(best_free)
            out.append((best_free, overlaps[best_free]))
        else:
            out.append((None, max(overlaps, default=None)))
    return out


RESULT_FIELDS = ("score", "x1", "y1", "x2", "y2", "ms", "mib", "work")


def parse_result(line):
    """The binary's result line 'score, x1,y1,x2,y2, ms, mib, work' -> dict, or None."""
    parts = [p.strip() for p in line.strip().split(",")]
    if len(parts) != len(RESULT_FIELDS):
        return None
    try:
        out = {"score": float(parts[0])}
        for k, v in zip(RESULT_FIELDS[1:5], parts[1:5]):
            out[k] = int(v)
        out["ms"] = float(parts[5])
        out["mib"] = float(parts[6])
        out["work"] = int(parts[7])
    except ValueError:
        return None
    out["raw"] = parts
    return out


# ---- the program's choices: its algorithms (-a) and kernels (-k) ----

class Choice(NamedTuple):
    """One algorithm or kernel as the program lists it."""
    number: int       # what -a or -k takes
    name: str         # the name it also takes and its lists give: "iess"
    label: str        # the usage text's: "I-ESS", "ARCS (A-ESS)", "Chi^2"
    spellings: tuple  # every text the tools read as this choice, in lower case, the name first

    @property
    def title(self):
        """What messages and tables call it: its label without the part in brackets ("ARCS")."""
        return self.label.split(" (")[0]


def _make_choice(number, name, label, more=()):
    spellings = [name] + [s for s in [label.split(" (")[0].lower(), *more] if s]
    return Choice(number, name, label, tuple(dict.fromkeys(spellings)))


def choices_in_usage(text):
    """{"a": [Choice, ...], "k": [...]} from the text `quadseek --help` prints: the numbers and labels
    of its "-a :" and "-k :" lines, the names of its "also take names" line, in number order. Raises
    ToolError when the text lists them otherwise."""
    lines = text.splitlines()
    labels = {}
    for letter, start in (("a", "-a : Algorithm to run. "), ("k", "-k : Histogram distance kernel fn to use. ")):
        line = next((x for x in lines if x.startswith(start)), "")
        labels[letter] = re.findall(r"(\d+)=(.+?)(?=, \d+=|$)", line[len(start):])
    names = re.fullmatch(r"-a and -k also take names: -a (.+); -k (.+)",
                         next((x for x in lines if x.startswith("-a and -k also take names: ")), ""))
    table = {}
    for letter, group in (("a", 1), ("k", 2)):
        listed = names.group(group).split(", ") if names else []
        if not labels[letter] or len(listed) != len(labels[letter]):
            raise ToolError("quadseek --help does not list its algorithms and kernels as this tool reads them")
        table[letter] = [_make_choice(int(n), name, label) for (n, label), name in zip(labels[letter], listed)]
    return table


@functools.lru_cache(maxsize=None)
def program_choices(program):
    """choices_in_usage of what `program --help` prints."""
    try:
        p = subprocess.run([program, "--help"], capture_output=True, text=True, errors="replace",
                           stdin=subprocess.DEVNULL, timeout=60)
    except OSError as e:
        raise ToolError(f"cannot run {program} for the names of its algorithms ({e.strerror or e})") from None
    except subprocess.TimeoutExpired:
        raise ToolError(f"{program} --help, for the names of its algorithms, did not end within 60 s") from None
    if p.returncode != 0:
        raise ToolError(f"{program} --help, for the names of its algorithms, exited with status {p.returncode}")
    return choices_in_usage(p.stdout)


def module_choices(module):
    """The same table from the compiled module quadseek._quadseek: each algorithm's and kernel's
    number, name and label (algorithm_table, kernel_table)."""
    algorithms = [_make_choice(number, name, label) for number, name, label in module.algorithm_table]
    kernels = [_make_choice(number, name, label) for number, name, label in module.kernel_table]
    return {"a": algorithms, "k": kernels}
