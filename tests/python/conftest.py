"""Helpers for the module's tests: the command line on the same case, written to files."""

import os
import subprocess

import numpy as np
import pytest

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
BINARY = os.path.abspath(os.environ.get("QUADSEEK_BINARY", os.path.join(ROOT, "build", "quadseek")))


def text_of(values):
    """A table's file text: one line per row, fields separated by single blanks."""
    a = np.asarray(values)
    if a.ndim < 2:
        a = a.reshape(-1, 1)
    fmt = lambda v: repr(int(v)) if float(v).is_integer() else repr(float(v))
    return "".join(" ".join(fmt(v) for v in row) + "\n" for row in a)


class CommandLine:
    """Runs the binary on files named points, bins and target in a folder of its own."""

    def __init__(self, folder):
        self.folder = folder

    def write(self, points, bins, target):
        for name, values in (("points", points), ("bins", bins), ("target", target)):
            with open(os.path.join(self.folder, name), "w") as f:
                f.write(values if isinstance(values, str) else text_of(values))

    def run(self, *switches):
        p = subprocess.run([BINARY, *map(str, switches), "-c", "points", "-f", "bins", "-h", "target"],
                           cwd=self.folder, capture_output=True, text=True)
        return p.returncode, p.stdout

    def lines(self, *switches):
        status, out = self.run(*switches)
        assert status == 1, out
        return [[f.strip() for f in line.split(",")] for line in out.splitlines()]


@pytest.fixture
def cli(tmp_path):
    if not os.access(BINARY, os.X_OK):
        pytest.skip(f"no quadseek binary at {BINARY}")
    return CommandLine(str(tmp_path))


def random_case(rng, max_extent=12, max_points=40, bins=4):
    """Points clustered in part around one window, whole-number targets."""
    w, h = rng.integers(1, max_extent + 1, size=2)
    n = int(rng.integers(1, max_points + 1))
    ids = rng.integers(0, bins + 2, size=n)  # some ids in no bin
    x = rng.integers(1, w + 1, size=n)
    y = rng.integers(1, h + 1, size=n)
    points = np.column_stack([x, y, ids]).astype(np.int64)
    return points, np.arange(bins, dtype=np.int64), rng.integers(0, 5, size=bins).astype(float)
