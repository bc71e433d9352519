"""Running quadseek on generated workloads, for the benchmark scripts of this folder."""
import os
import subprocess
import time

WORKLOADS = {
    # name: generator arguments
    "bow": "--seed 1 --width 640 --height 480 --points 3000 --bins 1000",
    "absent": "--seed 1 --width 640 --height 480 --points 3000 --bins 1000 --absent",
    "grid": "--seed 2 --width 1024 --height 768 --grid 4 --bins 1000",
    "dense": "--seed 3 --width 2000 --height 2000 --points 200000 --bins 200",
    "small": "--seed 4 --width 160 --height 120 --points 1000 --bins 500",
    "five": "--seed 5 --width 640 --height 480 --points 6000 --bins 1000 --instances 5",
    "five-small": "--seed 6 --width 160 --height 120 --points 2000 --bins 300 --instances 5",
}
NAMES = ["ESS", "ARCS", "Exhaustive", "I-ESS", "CESS"]


def make_workload(build, name, folder):
    os.makedirs(folder, exist_ok=True)
    subprocess.run([os.path.join(build, "bench", "make_workload"), "--out", folder] + WORKLOADS[name].split(),
                   check=True, capture_output=True)
    return folder


def lines_of(binary, algorithm, folder, extra=(), clusters=None, timeout=600):
    """The result lines of one run, each split into its eight fields; None on a timeout."""
    return timed_lines_of(binary, algorithm, folder, extra, clusters, timeout)[0]


def timed_lines_of(binary, algorithm, folder, extra=(), clusters=None, timeout=600):
    """The result lines of one run and the run's wall time in milliseconds."""
    args = [binary, "-a", str(algorithm), "-k", "1", "-c", clusters or os.path.join(folder, "clusters.txt"),
            "-f", os.path.join(folder, "features.txt"), "-h", os.path.join(folder, "hist.txt")] + list(extra)
    start = time.monotonic()
    try:
        out = subprocess.run(args, capture_output=True, text=True, timeout=timeout).stdout
    except subprocess.TimeoutExpired:
        return None, None
    wall = (time.monotonic() - start) * 1000.0
    return [[f.strip() for f in line.split(",")] for line in out.splitlines() if line.count(",") == 7], wall


def same_fields(a, b):
    """Equal in every field but time and memory."""
    return a[:5] + a[7:] == b[:5] + b[7:]
