"""quadseek.search against the command line: the same boxes, scores and counts, the same refusals."""

import concurrent.futures as cf
import os
import resource
import subprocess
import sys
import time
import warnings

import numpy as np
import pytest

import quadseek
from conftest import BINARY, ROOT, random_case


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
    # An image without points has that size too; the size changes no refusal of the points.
    cli.write([[4, 3, -1]], [0, 1], [0, 0])
    expected = [without_metrics(l) for l in cli.lines("-a", "0", "-k", "1")]
    assert [fields(r) for r in quadseek.search(np.zeros((0, 3)), [0, 1], [0, 0], image_size=(4, 3))] == expected
    for size in (None, (9, 7)):
        with pytest.raises(ValueError, match="it needs three columns"):
            quadseek.search([[2, 2], [3, 3]], [0, 1], [0, 0], image_size=size)


def test_numbers_are_passed_as_numbers():
    """overlap's numbers are read as the decimals of at most 6 places they are; -0.0 is 0, as a number."""
    points = np.array([[1, 1, 10], [2, 2, 10], [3, 1, 20], [5, 5, 20], [4, 2, 10]])
    search = lambda **keywords: [(r.score, r.box, r.count) for r in quadseek.search(points, [10, 20], [2, 1],
                                                                                    **{"max_boxes": 3, **keywords})]
    assert search(overlap=-0.0) == search(overlap=0.0) == search(overlap="0")
    assert search(overlap=0.3) == search(overlap="0.3") == search(overlap=np.float64(0.3))
    assert search(threshold=np.float32(-1.5)) == search(threshold=-1.5)
    with pytest.raises(ValueError, match=r"^Bad value for -n \(a whole number from 1 to 100000\): 1(0){20}$"):
        search(max_boxes=10**20)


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
    ([[1, 1, 10]], [10], [1], {"max_boxes": 0}, ["-n", "0"]),
    ([[1, 1, 10]], [10], [1], {"max_boxes": 100001}, ["-n", "100001"]),
    ([[1, 1, 10]], [10], [1], {"threshold": NAN}, ["-t", "nan"]),
    ([[1, 1, 10]], [10], [1], {"threshold": float("inf")}, ["-t", "inf"]),
    ([[1, 1, 10]], [10], [1], {"overlap": 1}, ["-n", "1", "-o", "1"]),
    ([[1, 1, 10]], [10], [1], {"overlap": 0.1234567}, ["-n", "1", "-o", "0.1234567"]),
    ([[1, 1, 10]], [10], [1], {"overlap": 1 / 3}, ["-n", "1", "-o", repr(1 / 3)]),
    ([[1, 1, 10]], [10], [1], {"overlap": "1e-3"}, ["-n", "1", "-o", "1e-3"]),
    # The weighted kernel needs every target above 0 (the command line's file is named target too).
    ([[1, 1, 10]], [10, 20], [1, 0], {"kernel": 2}, ["-k", "2"]),
    ([[1, 1, 10]], [10, 20.5], [1, -0.5], {"kernel": "weighted-chi2", "algorithm": "iess"}, ["-k", "2", "-a", "3"]),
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


def test_weighted_kernel_refusal_names_the_bin():
    with pytest.raises(ValueError) as refused:
        quadseek.search(np.array([[1, 1, 10]]), [10, 20], [1, 0], kernel="weighted-chi2")
    assert str(refused.value) == ("Bad class histogram file: target: the weighted kernel (-k 2) needs every target "
                                  "above 0, and bin 2 (cluster id 20) has 0")


def test_arguments_the_command_line_has_no_text_for():
    points = np.array([[1, 1, 10]])
    for keywords, error, text in [
        ({"algorithm": "fastest"}, ValueError, "unknown algorithm 'fastest': one of ess, arcs, exhaustive, iess"),
        ({"kernel": "l2"}, ValueError, "unknown kernel 'l2': one of chi2, weighted-chi2"),
        # The command line reads other numbers as unknown algorithms (after reading the files); here
        # they name the accepted ones, whatever their size.
        ({"algorithm": 7}, ValueError, "unknown algorithm 7: one of 0 (ess), 1 (arcs), 2 (exhaustive), 3 (iess), "
                                       "4 (cess), or its name"),
        ({"algorithm": -2}, ValueError, "unknown algorithm -2: one of 0 (ess)"),
        ({"algorithm": 5}, ValueError, "unknown algorithm 5: one of 0 (ess)"),
        ({"algorithm": 10**30}, ValueError, f"unknown algorithm {10**30}: one of 0 (ess)"),
        ({"algorithm": np.int64(9)}, ValueError, "unknown algorithm 9: one of 0 (ess)"),
        ({"timeout": -1}, ValueError, "timeout must be a number of seconds from 0 up, not -1"),
        ({"timeout": float("nan")}, ValueError, "timeout must be a number of seconds from 0 up"),
        ({"timeout": "1"}, TypeError, "timeout must be a number of seconds or None, not str"),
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
    assert quadseek.ALGORITHMS == {"ess": 0, "arcs": 1, "exhaustive": 2, "iess": 3, "cess": 4, "a-ess": 1, "i-ess": 3}
    assert quadseek.KERNELS == {"chi2": 1, "weighted-chi2": 2, "chi^2": 1, "weighted-chi^2": 2}


def test_names_in_any_case_and_the_docs_spellings():
    rng = np.random.default_rng(24)
    points, bins, target = random_case(rng, max_extent=20, max_points=60)
    target = target + 1
    spellings = [("ess", 0), ("ESS", 0), ("ARCS", 1), ("A-ESS", 1), ("Exhaustive", 2), ("EXHAUSTIVE", 2),
                 ("I-ESS", 3), ("iess", 3), ("iEss", 3), ("CESS", 4), ("Cess", 4)]
    kernels = [("chi2", 1), ("Chi^2", 1), ("CHI2", 1), ("weighted-chi2", 2), ("Weighted-Chi^2", 2),
               ("WEIGHTED-CHI2", 2)]
    for (algorithm, a), (kernel, k) in zip(spellings, kernels * 2):
        by_name = quadseek.search(points, bins, target, algorithm=algorithm, kernel=kernel, max_boxes=2)
        by_number = quadseek.search(points, bins, target, algorithm=a, kernel=k, max_boxes=2)
        assert [fields(r) for r in by_name] == [fields(r) for r in by_number], (algorithm, kernel)
    for name, kernel in [("I ESS", "chi2"), ("ess", "chi-2"), ("ess ", "chi2")]:
        with pytest.raises(ValueError, match="one of (ess, arcs, exhaustive, iess, cess|chi2, weighted-chi2), or its number$"):
            quadseek.search(points, bins, target, algorithm=name, kernel=kernel)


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


LOCALE_PROBE = """
import locale, sys
import quadseek
folder = sys.argv[1]
locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
assert locale.localeconv()["decimal_point"] == ","
case = quadseek.read_case(folder + "/points", folder + "/bins", folder + "/target")
print(case.target.ravel().tolist())
points = [[1, 1, 10], [2, 1, 20], [3, 2, 10], [3, 3, 10], [2, 3, 30], [4, 4, 20], [1, 4, 99]]
print([r.box for r in quadseek.search(points, [10, 20, 30], [2, 1, 0], max_boxes=4, threshold=-0.5)])
"""


def test_numbers_are_read_alike_in_every_locale(cli, tmp_path):
    """A caller's locale whose decimal mark is a comma changes nothing the module reads."""
    made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(tmp_path / "de_DE.UTF-8")],
                          capture_output=True)
    if made.returncode not in (0, 1) or not (tmp_path / "de_DE.UTF-8").is_dir():
        pytest.skip("localedef cannot make de_DE.UTF-8 (the locales package is missing)")
    cli.write([[1, 1, 1]], "1\n", "21.5\n")
    env = dict(os.environ, LOCPATH=str(tmp_path))
    p = subprocess.run([sys.executable, "-c", LOCALE_PROBE, str(tmp_path)], env=env, capture_output=True, text=True)
    assert p.returncode == 0, p.stderr
    # -0.5 kept as -0.5: the second box, which scores -1/3, is above it (at -0 it would not be).
    assert p.stdout.splitlines() == ["[21.5]", "[(1, 1, 3, 2), (3, 1, 4, 4)]"]
    assert "reads as" not in p.stderr


def test_point_forms_that_read_two_ways_or_lose_meaning_are_refused():
    rows = np.array([[1, 1, 10], [2, 1, 20], [3, 2, 10]])
    columns = rows.T.copy()  # x, y, ids of the same three points
    wide = np.array([[1, 2, 3, 4, 5], [1, 1, 2, 2, 3], [10, 20, 10, 10, 30]])
    ambiguous = "tuple of three sequences of 3, which reads both ways"
    for points, error, text in [
        (tuple(map(tuple, rows)), ValueError, ambiguous),
        (tuple(map(list, rows)), ValueError, ambiguous),
        ((rows[0], [2, 1, 20], rows[2]), ValueError, ambiguous),
        (wide, ValueError, r"points is a \(3, 5\) array, which is read as 3 points of 5 fields .* pass points.T"),
        (wide.tolist(), ValueError, r"points is a \(3, 5\) array"),
        (np.ones((3, 2)), ValueError, r"points is a \(3, 2\) array"),
        (rows.astype(bool), TypeError, "points must be a numeric array, not an array of bool"),
        (rows.astype(str), TypeError, "points must be a numeric array, not an array of str"),
        (rows.astype(bytes), TypeError, "points must be a numeric array, not an array of bytes"),
        (rows.astype(complex), TypeError, "points must be a numeric array, not an array of complex"),
        (rows.astype(object), TypeError, "points must be a numeric array, not an array of object"),
        (np.ma.masked_array(rows, mask=rows == 20), TypeError, r"not a masked array \(its mask would be ignored\)"),
        ((rows[:, 0], rows[:, 1].astype(bool), rows[:, 2]), TypeError, "points y must be a numeric array, not an array of bool"),
        ((rows[:, 0], rows[:, 1], np.ma.masked_array(rows[:, 2])), TypeError, "points ids must be a numeric array, not a masked"),
    ]:
        with pytest.raises(error, match=text):
            quadseek.search(points, [10, 20, 30], [2, 1, 0])
    for bins, target in [(np.array([True, False]), [1, 1]), ([10, 20], np.array([1 + 0j, 1])), ([10, 20], ["1", "1"])]:
        with pytest.raises(TypeError, match="must be a numeric array, not an array of"):
            quadseek.search(rows, bins, target)
    # The documented forms read as before: rows of three or more fields, three 1-D arrays as columns.
    boxes = lambda points: [(r.score, r.box, r.count) for r in quadseek.search(points, [10, 20, 30], [2, 1, 0])]
    expected = boxes(rows)
    assert boxes(tuple(columns)) == boxes(rows.tolist()) == boxes(np.asfortranarray(rows)) == expected
    assert boxes(np.column_stack([rows, rows])[:2]) == boxes(rows[:2])
    assert boxes(tuple(wide)) == boxes(wide.T)  # three 1-D arrays of 5: five points
    assert boxes(([1, 2], [1, 1], [10, 20])) == boxes(rows[:2])


def test_an_image_size_smaller_than_the_points_is_refused():
    points = np.array([[2, 2, 0], [9, 3, 1], [3, 2, 0]])
    for size, text in [((8, 7), r"image_size \(8, 7\) is smaller than the points: row 2 of points is at x 9, y 3"),
                       ((9, 2), r"image_size \(9, 2\) is smaller than the points: row 2 of points is at x 9, y 3")]:
        with pytest.raises(ValueError, match=text):
            quadseek.search(points, [0, 1], [1, 1], image_size=size)
    assert quadseek.search(points, [0, 1], [1, 1], image_size=(9, 3))[0].box == quadseek.search(points, [0, 1], [1, 1])[0].box
    # A fractional coordinate truncates as in a file; bad coordinates keep the command line's message.
    assert quadseek.search(points + np.array([[0, 0, 0], [0.7, 0, 0], [0, 0, 0]]), [0, 1], [1, 1], image_size=(9, 3))
    with pytest.raises(ValueError, match="line 2 has a coordinate that is not a number from 1 to 65536"):
        quadseek.search([[2, 2, 0], [70000, 3, 1]], [0, 1], [1, 1], image_size=(9, 3))


def test_a_path_holding_a_nul_is_refused(cli, tmp_path):
    points, bins, target = random_case(np.random.default_rng(4))
    cli.write(points, bins, target)
    paths = [str(tmp_path / "points"), str(tmp_path / "bins"), str(tmp_path / "target")]
    for i, what in enumerate(["clusters", "features", "hist"]):
        bad = list(paths)
        bad[i] += "\0ignored"
        with pytest.raises(ValueError, match=f"^{what} is a path holding a NUL character"):
            quadseek.read_case(*bad)
        bad[i] = bad[i].encode()
        with pytest.raises(ValueError, match=f"^{what} is a path holding a NUL character"):
            quadseek.read_case(*bad)
    assert quadseek.read_case(*paths).points.shape == points.shape


SERIES_PROBE = """
import resource, sys
import quadseek
case = quadseek.read_case(*sys.argv[2:5])
with open("/proc/self/statm") as f:
    mapped = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (mapped + int(sys.argv[1]), resource.RLIM_INFINITY))
try:
    quadseek.search(*case, max_boxes=100000)
    print("no refusal")
except ValueError as e:
    assert all(isinstance(b, quadseek.Result) for b in e.boxes)
    print(len(e.boxes))
    print(e.boxes[-1].box if e.boxes else None)
    print(e)
"""


def test_a_series_that_meets_the_memory_guard_keeps_its_boxes(cli, tmp_path):
    coins = [os.path.join(ROOT, "examples", "real", "coins", name) for name in ("clusters.txt", "features.txt", "hist.txt")]
    # The queue keeps only the bounds of sets that can never be popped, so 60 MiB above what the
    # process maps now holds the whole series; 48 MiB holds some 60 boxes and the next queue does not.
    probe = subprocess.run([sys.executable, "-c", SERIES_PROBE, str(48 << 20), *coins], capture_output=True, text=True,
                           timeout=300)
    assert probe.returncode == 0, probe.stderr
    found, last, message = probe.stdout.splitlines()
    assert int(found) >= 1 and message.startswith("Out of memory: ESS needs more memory"), probe.stdout
    # The boxes are the command line's first lines.
    cli.write(open(coins[0]).read(), open(coins[1]).read(), open(coins[2]).read())
    expected = cli.lines("-a", "0", "-k", "1", "-n", found)
    assert last == repr(tuple(int(v) for v in expected[-1][1:5])), (last, expected[-1])


CROWD_PROBE = """
import concurrent.futures as cf, resource, sys, threading
import numpy as np
import quadseek
rng = np.random.default_rng(500)
points = np.column_stack([rng.integers(1, 501, 4000), rng.integers(1, 501, 4000), rng.integers(0, 10, 4000)])
bins, target = np.arange(10), rng.integers(0, 40, 10).astype(float)  # ESS: a queue of about 6 MiB
quadseek.search(points, bins, target)  # alone it fits
pool = cf.ThreadPoolExecutor(16)
started = threading.Barrier(16)
list(pool.map(lambda _: started.wait(), range(16)))  # every thread's stack mapped before the limit
with open("/proc/self/statm") as f:
    mapped = int(f.read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (mapped + int(sys.argv[1]), resource.RLIM_INFINITY))
def search(_):
    try:
        return quadseek.search(points, bins, target)[0].count
    except ValueError as e:
        return str(e).split(":")[0]
print(*sorted(map(str, pool.map(search, range(16)))), sep="\\n")
"""


def test_threads_under_a_memory_limit_refuse_the_later_searches():
    # Within 130 MiB (32 of them the reserve) about six of these searches fit at once: the later
    # searches leave room for the earlier ones' queues to grow, so these finish and the others are
    # refused, instead of all growing until none can (1 or 2 of 16 did). One malloc arena, so that
    # the address space counts what the searches allocate (not each thread's arena reserved up front).
    env = dict(os.environ, MALLOC_ARENA_MAX="1")
    probe = subprocess.run([sys.executable, "-c", CROWD_PROBE, str(130 << 20)], capture_output=True, text=True,
                           env=env, timeout=300)
    assert probe.returncode == 0, probe.stderr
    outcomes = probe.stdout.splitlines()
    assert len(outcomes) == 16, probe.stdout
    found = [o for o in outcomes if o.isdigit()]
    assert len(found) >= 3 and set(found) == {"254317"}, outcomes
    assert set(outcomes) - set(found) <= {"Out of memory", "Not enough memory for ESS"}, outcomes


def test_a_timeout_ends_a_search_that_uses_threads():
    """The stop is met on the search's threads too: TimeoutError in the caller, never a crash."""
    rng = np.random.default_rng(1)
    # Side 2000: I-ESS takes about 1 s on 4 threads here, so 0.1 s ends it even on a fast machine
    # (at side 400 it took 0.08-0.15 s and sometimes ended first).
    points = np.column_stack([rng.integers(1, 2000, 3000), rng.integers(1, 2000, 3000), rng.integers(0, 50, 3000)])
    target = rng.integers(0, 5, 50)
    for algorithm in ("exhaustive", "iess"):
        start = time.monotonic()
        with pytest.raises(TimeoutError):
            quadseek.search(points, np.arange(50), target, algorithm=algorithm, threads=4, timeout=0.1)
        assert time.monotonic() - start < 2
