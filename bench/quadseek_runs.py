"""Running quadseek on generated workloads, for the benchmark scripts of this folder and run_bench.sh."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
from quadseek_io import program_choices  # noqa: E402

WORKLOADS = {
    # name: generator arguments
    "bow": "--seed 1 --width 640 --height 480 --points 3000 --bins 1000",
    "absent": "--seed 1 --width 640 --height 480 --points 3000 --bins 1000 --absent",
    "grid": "--seed 2 --width 1024 --height 768 --grid 4 --bins 1000",
    "dense": "--seed 3 --width 2000 --height 2000 --points 200000 --bins 200",
    "small": "--seed 4 --width 160 --height 120 --points 1000 --bins 500",
    "five": "--seed 5 --width 640 --height 480 --points 6000 --bins 1000 --instances 5",
    "five-small": "--seed 6 --width 160 --height 120 --points 2000 --bins 300 --instances 5",
    # Scaling: 1 point per 100 pixels, 200 bins, an object of a ninth of the area whose
    # counts are the class histogram; a 4000 x 3000 image of 60,000 keypoints and 1000 bins; 640 x 480
    # with 20,000 points.
    "keypoints": "--seed 8 --width 4000 --height 3000 --points 60000 --bins 1000",
    "vga20k": "--seed 9 --width 640 --height 480 --points 20000 --bins 1000",
}
SIDES = [125, 250, 500, 1000, 2000, 4000, 8000, 10000, 16000]
for side in SIDES:
    WORKLOADS["side%d" % side] = "--seed 1 --width %d --height %d --points %d --bins 200 --object-side 3 --noise 0" % (
        side, side, max(side * side // 100, 1))
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The real photographs of examples/real/, as they are.
REAL = sorted(d for d in os.listdir(os.path.join(ROOT, "examples", "real"))
              if os.path.isfile(os.path.join(ROOT, "examples", "real", d, "clusters.txt")))
# A real photograph's dense features from the preparation tool: scikit-image's astronaut at full
# size (512 x 512), dense SIFT every 2 pixels (65,536 points), a 64-word codebook, the face as the
# training box and the same photograph searched.
PHOTO = ["--train", "astronaut.png", "173,29,288,160", "--search", "astronaut.png", "--max-side", "0", "--dense", "2",
         "-k", "64", "--seed", "1"]


def algorithm_names(build):
    """What the tables call each algorithm ("I-ESS"), by its number, as the build's quadseek lists them."""
    return {c.number: c.title for c in program_choices(os.path.join(build, "quadseek"))["a"]}


def check_usage(doc, args, operands):
    """--help prints the script's description; an unknown switch or too few operands, its usage line
    on standard error and status 2 (args: what is left once the script has taken its switches)."""
    if "-h" in args or "--help" in args:
        print(doc.strip())
        sys.exit(0)
    if len(args) < operands or any(a.startswith("-") for a in args):
        usage = next((line for line in doc.splitlines() if line.startswith("usage:")), doc.strip())
        print(usage, file=sys.stderr)
        sys.exit(2)


def make_workload(build, name, folder):
    """The folder of the workload's three input files: generated, prepared from the photograph, or
    one of examples/real/ (real-NAME)."""
    if name.startswith("real-"):
        return os.path.join(ROOT, "examples", "real", name[len("real-"):])
    os.makedirs(folder, exist_ok=True)
    if name == "photo":
        data = subprocess.run(["/usr/bin/python3", "-c",
                               "import os, skimage.data; print(os.path.dirname(skimage.data.__file__))"],
                              check=True, capture_output=True, text=True).stdout.strip()
        args = [os.path.join(data, a) if a.endswith(".png") else a for a in PHOTO]
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tools", "quadseek_prepare.py"), "example", "--codebook",
                        os.path.join(folder, "codebook.npz"), "-o", folder] + args, check=True, capture_output=True)
        return folder
    subprocess.run([os.path.join(build, "bench", "make_workload"), "--out", folder] + WORKLOADS[name].split(),
                   check=True, capture_output=True)
    return folder


def lines_of(binary, algorithm, folder, extra=(), clusters=None, timeout=600):
    """The result lines of one run, each split into its eight fields; None on a timeout, [] when
    the run was refused."""
    return timed_lines_of(binary, algorithm, folder, extra, clusters, timeout)[0]


def timed_lines_of(binary, algorithm, folder, extra=(), clusters=None, timeout=600):
    """The result lines of one run and the run's wall time in milliseconds."""
    args = [binary, "-a", str(algorithm), "-k", "1", "-c", clusters or os.path.join(folder, "clusters.txt"),
            "-f", os.path.join(folder, "features.txt"), "-h", os.path.join(folder, "hist.txt")] + list(extra)
    # Through a shell that forks: a child forked from Python would start with Python's resident
    # size as its peak (ru_maxrss survives fork and exec), which field 7 would report.
    args = ["/bin/sh", "-c", '"$0" "$@"; exit $?'] + args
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
