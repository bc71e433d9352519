"""quadseek.search against the command line: the same boxes, scores and counts, the same refusals."""

import concurrent.futures as cf
import resource
import subprocess
import sys
import warnings

import numpy as np
import pytest

import quadseek
from conftest import BINARY, random_case


def fields(result):
    """A result as the command line's line prints it, time and memory left out."""
    return ["%g" % result.score, *map(str, result.box), str(result.count)]


def without_metrics(line):
    return line[:5] + line[7:]


@pytest.mark.parametrize("algorithm", [0, 1, 2, 3, 4])
def test_random_cases_equal_the_command_line(cli, algorithm):
    rng = np.random.default_rng(15 + algorithm)
    for case in range(12):
        points, bins, target = random_case(rng)
        kernel = 1 + case % 2
        if kernel == 2:
            target = target + 1  # the weighted kernel divides by the target
        options = {"max_boxes": 1 + case % 3, "threshold": None if case % 4 else -3.5,
                   "overlap": 0.3 if case % 3 == 2 else None}
        switches = ["-n", options["max_boxes"]] + (["-t", options["threshold"]] if options["threshold"] else [])
        switches += ["-o", "0.3"] if options["overlap"] else []
        cli.write(points, bins, target)
        expected = [without_metrics(l) for l in cli.lines("-a", algorithm, "-k", kernel, *switches)]
        got = quadseek.search(points, bins, target, algorithm=algorithm, kernel=kernel, **options)
        assert [fields(r) for r in got] == expected, (case, points.tolist(), target.tolist())
        for r in got:
            assert r.ms >= 0 and r.peak_mib > 0


def test_names_forms_and_types_read_alike(cli):
    rng = np.random.default_rng(7)
    points, bins, target = random_case(rng, max_extent=30, max_points=80)
    cli.write(points, bins, target)
    expected = [without_metrics(l) for l in cli.lines("-a", "3", "-k", "1", "-n", "2")]
    views = [
        points,
        (points[:, 0], points[:, 1], points[:, 2]),
        points.astype(np.uint16),
        points.astype(np.float32),
        np.asfortranarray(points),
        np.column_stack([points, np.zeros(len(points))]),  # a fourth column is left out, as in a file
        points.tolist(),
    ]
    for view in views:
        got = quadseek.search(view, bins.astype(np.int32), list(target), algorithm="iess", kernel="chi2", max_boxes=2)
        assert [fields(r) for r in got] == expected
    assert quadseek.search(points, bins, target, algorithm=3, kernel=1, max_boxes=2)[0].box == got[0].box


def test_image_size_is_a_row_in_no_bin(cli):
    points = np.array([[2, 2, 0], [3, 3, 1], [3, 2, 0]])
    cli.write(points.tolist() + [[9, 7, -1]], [0, 1], [0, 0])
    expected = [without_metrics(l) for l in cli.lines("-a", "0", "-k", "1")]
    got = quadseek.search(points, [0, 1], [0, 0], image_size=(9, 7))
    assert [fields(r) for r in got] == expected
    assert got[0].box != quadseek.search(points, [0, 1], [0, 0])[0].box


NAN = float("nan")
REFUSALS = [
    # (points, bins, target, search keywords, command-line switches)
    ([[1, 1, 10]], [10, 20, 30], [[2, 1, 0]], {}, []),
    ([[1, 1, 10]], np.zeros(0), np.zeros(0), {}, []),
    ([[1, 1, 10]], [10, 20], [NAN, 1], {}, []),
    ([[0, 1, 10]], [10], [1], {}, []),
    ([[1, 1, 10], [3, 65537, 10]], [10], [1], {}, []),
    ([[1, 1], [2, 2]], [10], [1], {}, []),
    (np.zeros((0, 3)), [10], [1], {}, []),
    ([[1, 1, 10]], [10], [1], {"kernel": 3}, ["-k", "3"]),
    ([[1, 1, 10]], [10], [1], {"algorithm": 7}, ["-a", "7"]),
    ([[1, 1, 10]], [10], [1], {"algorithm": -2}, ["-a", "-2"]),
    ([[1, 1, 10]], [10], [1], {"max_boxes": 0}, ["-n", "0"]),
    ([[1, 1, 10]], [10], [1], {"max_boxes": 100001}, ["-n", "100001"]),
    ([[1, 1, 10]], [10], [1], {"threshold": NAN}, ["-t", "nan"]),
    ([[1, 1, 10]], [10], [1], {"threshold": float("inf")}, ["-t", "inf"]),
    ([[1, 1, 10]], [10], [1], {"overlap": 1}, ["-n", "1", "-o", "1"]),
    ([[1, 1, 10]], [10], [1], {"overlap": 0.1234567}, ["-n", "1", "-o", "0.1234567"]),
    ([[1, 1, 10]], [10], [1], {"threads": -1}, ["-j", "-1"]),
    ([[1, 1, 10]], [10], [1], {"threads": 1025}, ["-j", "1025"]),
]


@pytest.mark.parametrize("points, bins, target, keywords, switches", REFUSALS)
def test_refusals_raise_the_command_lines_message(cli, points, bins, target, keywords, switches):
    cli.write(points, bins, target)
    args = {"-a": "0", "-k": "1"}
    args.update(zip(switches[::2], switches[1::2]))
    status, message = cli.run(*[v for kv in args.items() for v in kv])
    assert status == 2
    with pytest.raises(ValueError) as refused:
        quadseek.search(np.asarray(points), np.asarray(bins), np.asarray(target), **keywords)
    assert str(refused.value) + ("\n" if message.endswith("\n") else "") == message


def test_arguments_the_command_line_has_no_text_for():
    points = np.array([[1, 1, 10]])
    for keywords, error, text in [
        ({"algorithm": "fastest"}, ValueError, "unknown algorithm 'fastest': one of ess, arcs, exhaustive, iess"),
        ({"kernel": "l2"}, ValueError, "unknown kernel 'l2': one of chi2, weighted-chi2"),
        ({"image_size": (0, 5)}, ValueError, "image_size must be (W, H), two whole numbers from 1 to 65536"),
        ({"image_size": (5,)}, ValueError, "image_size must be (W, H)"),
        ({"image_size": (5.0, 5)}, ValueError, "image_size must be (W, H)"),
        ({"max_boxes": 2.5}, TypeError, ""),
        ({"threshold": "high"}, TypeError, "threshold must be a real number"),
    ]:
        with pytest.raises(error) as raised:
            quadseek.search(points, [10], [1], **keywords)
        assert str(raised.value).startswith(text)
    with pytest.raises(TypeError, match="not a string"):
        quadseek.search("1 1 10", [10], [1])
    with pytest.raises(ValueError, match="three 1-D arrays of one length"):
        quadseek.search(([1, 2], [1], [10, 10]), [10], [1])
    with pytest.raises(ValueError, match=r"\(N, 3\) array"):
        quadseek.search(np.array([1, 1, 10]), [10], [1])
    with pytest.raises(ValueError, match="1-D or 2-D"):
        quadseek.search(points, np.zeros((1, 1, 1)), [1])


def test_read_case_reads_as_the_command_line(cli, tmp_path):
    points, bins, target = random_case(np.random.default_rng(3))
    cli.write(points, bins, target)
    case = quadseek.read_case(tmp_path / "points", tmp_path / "bins", tmp_path / "target")
    assert case.points.shape == points.shape and case.bins.shape == (len(bins), 1)
    expected = [without_metrics(l) for l in cli.lines("-a", "0", "-k", "1")]
    assert [fields(r) for r in quadseek.search(*case)] == expected
    # The files missing are reported in the command line's order: the histogram first.
    status, message = cli.run("-a", "0", "-k", "1")
    for missing in ("target", "points", "bins"):
        (tmp_path / missing).unlink()
        status, message = cli.run("-a", "0", "-k", "1")
        with pytest.raises(ValueError) as refused:
            quadseek.read_case(tmp_path / "points", tmp_path / "bins", tmp_path / "target")
        assert str(refused.value) + "\n" == message.replace("points", str(tmp_path / "points")).replace(
            "bins", str(tmp_path / "bins")).replace("target", str(tmp_path / "target"))
        cli.write(points, bins, target)
        (tmp_path / missing).unlink()


def test_read_case_warns_of_fields_that_are_not_numbers(cli, tmp_path):
    cli.write([[1, 1, 1]], "1,2,3\n", "1\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        case = quadseek.read_case(tmp_path / "points", tmp_path / "bins", tmp_path / "target")
    assert case.bins.tolist() == [[1.0]]
    assert [str(w.message) for w in caught] == [
        f'{tmp_path / "bins"} line 1 field 1 "1,2,3" reads as 1; fields are separated by single blanks']


@pytest.mark.parametrize("algorithm", ["ess", "arcs", "exhaustive", "iess", "cess"])
def test_threads_of_one_search_give_its_results(algorithm):
    rng = np.random.default_rng(17)
    for _ in range(4):
        case = random_case(rng, max_extent=60, max_points=400, bins=6)
        alone = [(r.score, r.box, r.count) for r in quadseek.search(*case, algorithm=algorithm, max_boxes=3)]
        for threads in (0, 2, 8):
            got = quadseek.search(*case, algorithm=algorithm, max_boxes=3, threads=threads)
            assert [(r.score, r.box, r.count) for r in got] == alone


def test_threads_search_several_images_at_once():
    rng = np.random.default_rng(16)
    cases = [random_case(rng, max_extent=60, max_points=400, bins=6) for _ in range(16)]
    run = lambda c: [(r.score, r.box, r.count) for r in quadseek.search(*c, algorithm="exhaustive", max_boxes=2)]
    alone = [run(c) for c in cases]
    with cf.ThreadPoolExecutor(max_workers=4) as pool:
        assert list(pool.map(run, cases)) == alone


def test_version_and_names():
    assert quadseek.__version__.count(".") == 2
    assert quadseek.ALGORITHMS == {"ess": 0, "arcs": 1, "exhaustive": 2, "iess": 3, "cess": 4}
    assert quadseek.KERNELS == {"chi2": 1, "weighted-chi2": 2}


MEMORY_PROBE = """
import resource, sys
import numpy as np
import quadseek
with open("/proc/self/statm") as f:  # room for the search beside what the process already maps
    mapped = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (mapped + int(sys.argv[1]), resource.RLIM_INFINITY))
n = 8000  # ARCS's strips of 8000 bins on a row of 65536 pixels: about 1 GiB
i = np.arange(n)
points = np.vstack([np.column_stack([(i * 8) % 65536 + 1, np.ones(n), i + 1]), [[65536, 1, 0]]])
try:
    quadseek.search(points, i + 1, np.ones(n), algorithm="arcs")
except ValueError as e:
    print(e)
"""


def test_the_memory_guard_refuses_as_on_the_command_line(cli, tmp_path):
    limit = 512 << 20
    n = 8000
    cli.write("".join(f"{(i * 8) % 65536 + 1} 1 {i + 1}\n" for i in range(n)) + "65536 1 0\n",
              "".join(f"{i + 1}\n" for i in range(n)), "1\n" * n)
    set_limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, resource.RLIM_INFINITY))
    p = subprocess.run([BINARY, "-a", "1", "-k", "1", "-c", "points", "-f", "bins", "-h", "target"],
                       cwd=tmp_path, capture_output=True, text=True, preexec_fn=set_limit)
    assert p.returncode == 2 and p.stdout.startswith("Not enough memory for ARCS"), p.stdout
    probe = subprocess.run([sys.executable, "-c", MEMORY_PROBE, str(limit)], capture_output=True, text=True)
    assert probe.returncode == 0, probe.stderr
    # What the limit leaves differs with each process's own size; the rest is the same text.
    assert probe.stdout.split(" but ")[0] == p.stdout.split(" but ")[0], probe.stdout
