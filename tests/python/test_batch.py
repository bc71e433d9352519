"""quadseek.batch and the batch tool on it: the rows the binary gives, names, shards and summaries,
signals and --resume, a worker that dies, and Dask."""

import csv
import io
import os
import signal
import subprocess
import sys
import time

import pytest

import quadseek
from conftest import BINARY, ROOT
from quadseek import batch

TOOL = os.path.join(ROOT, "tools", "quadseek_batch.py")
REAL = os.path.join(ROOT, "examples", "real")
TIMED = ("ms", "mib", "wall_ms")


def need_binary():
    if not os.access(BINARY, os.X_OK):
        pytest.skip(f"no quadseek binary at {BINARY}")


def tool(*args, **kwargs):
    return subprocess.run([sys.executable, TOOL, *map(str, args)], capture_output=True, text=True, **kwargs)


def untimed(rows):
    return [{k: str(v) for k, v in r.items() if k not in TIMED} for r in rows]


def table(path):
    with open(path, newline="") as f:
        return untimed(csv.DictReader(f))


def real_line(name, truth=True):
    files = [f"{REAL}/{name}/{f}.txt" for f in ("clusters", "features", "hist")]
    return " ".join(files + ([f"{REAL}/{name}/truth.txt"] if truth else [])) + "\n"


@pytest.fixture
def hostile(tmp_path):
    """The real examples and a line for each way a case can go wrong, in one manifest."""
    need_binary()
    files = {"badc.txt": "1 1 5\n0 2 5\n", "f2.txt": "5\n6\n", "nanh.txt": "1\nnan\n", "none.txt": "",
             "h3w.txt": "1\n2x\n3\n", "t.txt": "1 1 9 9\n40 40 50 50\n"}
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    c = f"{REAL}/coffee-cup"
    lines = ["# the examples, then each refusal\n"] + [real_line(n) for n in ("coffee-cup", "coins", "coins-absent")]
    lines += [f"missing.txt {c}/features.txt {c}/hist.txt\n",               # cannot be opened
              f"{c}/clusters.txt {c}/features.txt {REAL}/coins/hist.txt 1 1 10 10\n",  # shapes differ
              "badc.txt f2.txt nanh.txt\n", "badc.txt f2.txt f2.txt t.txt\n",   # NaN target; a 0 coordinate
              f"{c}/clusters.txt none.txt none.txt\n", f"{c}/clusters.txt f2.txt h3w.txt\n",
              f"{REAL}/rocket/clusters.txt {REAL}/rocket/features.txt {REAL}/rocket/hist.txt nosuch.txt\n"]
    m = tmp_path / "manifest.txt"
    m.write_text("".join(lines))
    return m


OPTION_SETS = [
    ([0, 3], {}),
    ([1, 4, 0], {"-n": 3, "-t": "-30", "--overlap": "0.5", "-k": 2}),
]


@pytest.mark.parametrize("algorithms,switches", OPTION_SETS)
def test_run_gives_the_binarys_rows(hostile, tmp_path, algorithms, switches):
    args = [a for k, v in switches.items() for a in (k, v)]
    p = tool(hostile, "-a", ",".join(map(str, algorithms)), *args, "--binary", BINARY, "-o", tmp_path / "bin.csv")
    assert p.returncode == 1, p.stderr
    expected = table(tmp_path / "bin.csv")
    assert {r["outcome"] for r in expected} >= {"ok", "refused"}
    names = {0: "ESS", 1: "arcs", 3: "i-ess", 4: "CESS"}
    rows = batch.run(batch.read_manifest(hostile), algorithms=[names[a] for a in algorithms],
                     kernel=switches.get("-k", "chi2"), max_boxes=switches.get("-n"),
                     threshold=switches.get("-t"), overlap=switches.get("--overlap"))
    assert list(rows[0]) == batch.COLUMNS
    assert untimed(rows) == expected
    # The tool's own in-process run writes the same table, and the same summary.
    p2 = tool(hostile, "-a", ",".join(map(str, algorithms)), *args, "-j", 3, "-o", tmp_path / "in.csv")
    assert (p2.returncode, p2.stderr) == (1, p.stderr)
    assert table(tmp_path / "in.csv") == expected
    assert p.stderr.splitlines() == [f"quadseek_batch: {line}" for line in batch.summary(rows).splitlines()]


def test_rows_keep_what_the_manifest_gives(hostile):
    rows = batch.run(batch.read_manifest(hostile))
    by_line = {r["line"]: r for r in rows}
    assert (by_line[2]["clusters"], by_line[2]["truth_boxes"], by_line[2]["outcome"]) == (
        f"{REAL}/coffee-cup/clusters.txt", 1, "ok")
    assert by_line[3]["truth_boxes"] == 24 and by_line[5]["truth_boxes"] == ""
    assert by_line[6]["truth"] == "1 1 10 10" and "don't match" in by_line[6]["message"]
    assert "has 25 rows x 1 column" in by_line[6]["message"]       # the shapes quadseek says on stderr
    assert by_line[5]["message"].startswith("Couldn't open ClusterID file: ")
    assert by_line[11]["message"].startswith("ground truth: ") and by_line[11]["outcome"] == "ok"
    assert by_line[8]["status"] == 2 and f"{hostile.parent}/badc.txt" in by_line[8]["message"]


def test_names_and_numbers():
    for name in ["ess", "ESS", "0", 0]:
        assert batch.algorithm_number(name) == 0
    for name, number in [("ARCS", 1), ("Exhaustive", 2), ("I-ESS", 3), ("iess", 3), ("cess", 4), (4, 4)]:
        assert batch.algorithm_number(name) == number
    for name, number in [("chi2", 1), ("Chi^2", 1), ("weighted-chi2", 2), ("Weighted-Chi^2", 2), ("2", 2)]:
        assert batch.kernel_number(name) == number
    for bad in ["5", 5, "fast", True, None, 1.0]:
        with pytest.raises(ValueError):
            batch.algorithm_number(bad)
    with pytest.raises(ValueError):
        batch.run([], algorithms=["nope"])


def test_tool_takes_names_and_long_options(tmp_path):
    need_binary()
    m = tmp_path / "m.txt"
    m.write_text(real_line("rocket") + real_line("chelsea-eye"))
    p = tool(m, "--algorithms", "ESS,i-ess,Cess", "--kernel", "chi2", "--boxes", 2, "--threshold", -30,
             "--output", tmp_path / "names.csv", "--jobs", 2)
    assert p.returncode == 0, p.stderr
    p = tool(m, "-a", "0,3,4", "-k", 1, "-n", 2, "-t", -30, "-o", tmp_path / "numbers.csv", "-j", 2)
    assert p.returncode == 0, p.stderr
    assert table(tmp_path / "names.csv") == table(tmp_path / "numbers.csv")
    p = tool(m, "-a", "ess,fast")
    assert p.returncode == 2 and "is not a comma-separated list" in p.stderr


def test_manifest_shards_chunks_and_summaries(tmp_path):
    need_binary()
    m = tmp_path / "m.txt"
    m.write_text("".join(real_line(n) for n in ("astronaut-face", "coffee-cup", "rocket", "chelsea-eye", "coins",
                                                "coins-absent")))
    cases = list(batch.read_manifest(m))
    assert [c.line for c in cases] == [1, 2, 3, 4, 5, 6]
    assert [c.line for c in batch.read_manifest(m, shard=(1, 4))] == [2, 6]
    assert [len(c) for c in batch.chunks(iter(cases), 4)] == [4, 2]
    whole = batch.run(cases, algorithms=("ess", "iess"))
    for i in range(3):
        p = tool(m, "--shard", f"{i}/3", "-a", "0,3", "-o", tmp_path / f"s{i}.csv")
        assert p.returncode == 0, p.stderr
    p = tool("--summarize", *(tmp_path / f"s{i}.csv" for i in range(3)))
    assert p.returncode == 0
    assert p.stderr.splitlines() == [f"quadseek_batch: {x}" for x in batch.summary(whole).splitlines()]
    assert p.stderr.splitlines()[0] == "quadseek_batch: ESS: 5 of 28 truth boxes matched (17.9%), 1 false box"
    buffer = io.StringIO()
    batch.write_csv(whole, buffer)
    assert buffer.getvalue().splitlines()[0] == ",".join(batch.COLUMNS)
    (tmp_path / "old.csv").write_text("line,clusters\n1,a\n")
    p = tool("--summarize", tmp_path / "old.csv")
    assert p.returncode == 2 and "truth_boxes" in p.stderr


def test_bad_manifest_lines_and_shards(tmp_path):
    m = tmp_path / "m.txt"
    m.write_text("a f h\nb f\n")
    with pytest.raises(batch.ManifestError, match="m.txt:2"):
        list(batch.read_manifest(m))
    with pytest.raises(batch.ManifestError, match="cannot read manifest"):
        list(batch.read_manifest(tmp_path / "none.txt"))
    with pytest.raises(ValueError):
        list(batch.read_manifest(m, shard=(2, 2)))


def test_a_series_the_memory_guard_stops_keeps_its_boxes(monkeypatch, tmp_path):
    """What the module's ValueError carries (.boxes) becomes rows marked partial, a failure."""
    need_binary()
    m = tmp_path / "m.txt"
    m.write_text(real_line("coins"))
    found = quadseek.search(*quadseek.read_case(*batch.case_paths(next(batch.read_manifest(m)))), max_boxes=2)

    def stopped(*args, **kwargs):
        e = ValueError("Out of memory: ESS needs 24.0 MiB (try fewer bins, a smaller image or another algorithm)")
        e.boxes = found
        raise e
    monkeypatch.setattr(quadseek, "search", stopped)
    rows = batch.run(batch.read_manifest(m), max_boxes=30)
    assert [(r["rank"], r["outcome"], r["status"], r["x1"]) for r in rows] == [
        (1, "partial", 2, str(found[0].box[0])), (2, "partial", 2, str(found[1].box[0]))]
    assert rows[0]["message"].startswith("Out of memory") and rows[0]["match"] != ""
    assert "1 of 1 runs failed" in batch.summary(rows)
    assert batch.summary(rows).startswith("ESS: 2 of 24 truth boxes matched")


FAKE = """#!/bin/sh
# quadseek as the memory guard stops a series: two boxes, then the message, status 2
echo "-1, 1,1,10,10, 1, 1, 1"; echo "-2, 21,1,30,10, 1, 1, 2"
echo "Out of memory: ESS needs 24.0 MiB"; exit 2
"""


def test_binary_mode_marks_a_stopped_series_partial(tmp_path):
    fake = tmp_path / "fake.sh"
    fake.write_text(FAKE)
    fake.chmod(0o755)
    m = tmp_path / "m.txt"
    m.write_text("c f h 1 1 10 10\n")
    p = tool(m, "--binary", fake, "-n", 5, "-o", tmp_path / "o.csv")
    assert p.returncode == 1
    rows = table(tmp_path / "o.csv")
    assert [(r["rank"], r["outcome"], r["status"], r["match"]) for r in rows] == [
        ("1", "partial", "2", "1"), ("2", "partial", "2", "")]
    assert rows[0]["message"] == "Out of memory: ESS needs 24.0 MiB"


def test_timeout_without_module_support_is_a_clear_row(tmp_path, monkeypatch):
    need_binary()
    m = tmp_path / "m.txt"
    m.write_text(real_line("rocket"))
    monkeypatch.setattr(quadseek, "search", lambda points, bins, target, algorithm="ess", kernel="chi2",
                        max_boxes=1, threshold=None, overlap=None, image_size=None: [])
    rows = batch.run(batch.read_manifest(m), timeout=5)
    assert (rows[0]["outcome"], rows[0]["status"]) == ("failed", "")
    assert "timeout= needs a quadseek module" in rows[0]["message"]


def slow_manifest(tmp_path, lines=8):
    """Exhaustive over the examples: long enough a run to stop the tool midway."""
    m = tmp_path / "slow.txt"
    names = ["coffee-cup", "rocket", "chelsea-eye", "coins-absent"]
    m.write_text("".join(real_line(names[i % len(names)]) for i in range(lines)))
    return m


def wait_for_rows(path, count, limit=60):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if path.exists() and len(path.read_text().splitlines()) > count:
            return
        time.sleep(0.05)
    raise AssertionError(f"no {count} rows in {path} within {limit} s")


@pytest.mark.parametrize("signum,status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)])
def test_a_signal_keeps_the_finished_rows_and_resume_completes(tmp_path, signum, status):
    need_binary()
    m = slow_manifest(tmp_path)
    out = tmp_path / "o.csv"
    p = subprocess.Popen([sys.executable, TOOL, str(m), "-a", "2", "-j", "2", "-o", str(out)],
                         stderr=subprocess.PIPE, text=True)
    wait_for_rows(out, 1)
    p.send_signal(signum)
    _, err = p.communicate(timeout=60)
    assert p.returncode == status, err
    assert "Traceback" not in err and f"stopped by {signal.Signals(signum).name}" in err
    kept = table(out)
    assert 1 <= len(kept) < 8
    if signum == signal.SIGTERM:   # and as if killed while writing: a last row cut short is run again
        out.write_bytes(out.read_bytes()[:-5])
        kept = kept[:-1]
    p = tool(m, "-a", "2", "-j", 2, "--resume", "-o", out)
    assert p.returncode == 0, p.stderr
    resumed = table(out)
    assert sorted(r["line"] for r in resumed) == [str(i) for i in range(1, 9)]
    assert resumed[:len(kept)] == kept
    expected = untimed(batch.run(batch.read_manifest(m), algorithms=[2]))
    assert sorted(resumed, key=lambda r: int(r["line"])) == expected
    assert p.stderr == "".join(f"quadseek_batch: {x}\n" for x in batch.summary(expected).splitlines())


def children(pid):
    with open(f"/proc/{pid}/task/{pid}/children") as f:
        return [int(c) for c in f.read().split()]


def test_a_worker_that_dies_leaves_its_cases_failed_rows(tmp_path):
    need_binary()
    m = slow_manifest(tmp_path, 4)
    out = tmp_path / "o.csv"
    p = subprocess.Popen([sys.executable, TOOL, str(m), "-a", "2", "-j", "2", "-o", str(out)],
                         stderr=subprocess.PIPE, text=True)
    end = time.monotonic() + 30
    while len(children(p.pid)) < 2 and time.monotonic() < end:
        time.sleep(0.02)
    time.sleep(0.2)
    os.kill(children(p.pid)[0], signal.SIGKILL)
    _, err = p.communicate(timeout=60)
    assert p.returncode == 1, err
    rows = table(out)
    assert [r["line"] for r in rows] == ["1", "2", "3", "4"]
    dead = [r for r in rows if r["outcome"] == "failed"]
    assert len(dead) == 1 and "died (killed by signal 9)" in dead[0]["message"]
    assert "1 of 4 runs failed" in err


def test_a_chunk_whose_worker_dies_is_run_again_case_by_case(tmp_path):
    """One worker, chunks of two: the chunk it was killed on runs again one case at a time."""
    need_binary()
    m = slow_manifest(tmp_path, 8)
    out = tmp_path / "o.csv"
    p = subprocess.Popen([sys.executable, TOOL, str(m), "-a", "0,2", "-j", "1", "-o", str(out)],
                         stderr=subprocess.PIPE, text=True)
    end = time.monotonic() + 30
    while not children(p.pid) and time.monotonic() < end:
        time.sleep(0.02)
    time.sleep(0.3)
    os.kill(children(p.pid)[0], signal.SIGKILL)
    _, err = p.communicate(timeout=60)
    assert p.returncode == 0, err
    assert table(out) == untimed(batch.run(batch.read_manifest(m), algorithms=[0, 2]))


def test_dask_cluster_gives_the_serial_rows_and_survives_a_killed_worker(tmp_path):
    need_binary()
    distributed = pytest.importorskip("distributed", reason="python3-distributed not installed: run tools/setup.sh")
    sys.path.insert(0, os.path.join(ROOT, "examples", "python"))
    import dask_batch
    m = slow_manifest(tmp_path, 6)
    cases = list(batch.read_manifest(m))
    options = {"algorithms": ("ess", "exhaustive")}
    serial = untimed(batch.run(cases, **options))
    with dask_batch.local_cluster(2) as cluster, distributed.Client(cluster, timeout=60) as client:
        for address in [cluster.scheduler_address] + list(client.scheduler_info()["workers"]):
            assert address.startswith("tcp://127.0.0.1:")
        got = [r for rows in dask_batch.dask_rows(client, cases, chunk=2, **options) for r in rows]
        assert untimed(got) == serial
        pids = list(client.run(os.getpid).values())
        killed = False
        got = []
        for rows in dask_batch.dask_rows(client, cases, chunk=1, in_flight=2, **options):
            got += rows
            if not killed:
                os.kill(pids[0], signal.SIGKILL)
                killed = True
        assert [(r["line"], r["algorithm"]) for r in untimed(got)] == [(r["line"], r["algorithm"]) for r in serial]
        assert all(g == s for g, s in zip(untimed(got), serial) if g["outcome"] != "failed")


def test_tool_keeps_a_timeout_the_module_cannot_keep_with_the_binary(tmp_path):
    need_binary()
    if not batch.unsupported(timeout=1):
        pytest.skip("this module's search takes timeout=")
    m = tmp_path / "m.txt"
    m.write_text(real_line("rocket") + real_line("coins"))
    p = tool(m, "--timeout", 30, "-o", tmp_path / "t.csv")   # build/quadseek, once per run
    assert p.returncode == 0, p.stderr
    assert table(tmp_path / "t.csv") == untimed(batch.run(batch.read_manifest(m)))


SLOW_FAKE = """#!/bin/sh
# quadseek, slow on one image: the cluster file's name is $6
case "$6" in *slow*) exec sleep 60 ;; esac
echo "-1.5, 1,1,10,10, 0.5, 3.25, 7"; exit 1
"""


def test_a_signal_ends_the_binarys_runs(tmp_path):
    fake = tmp_path / "fake.sh"
    fake.write_text(SLOW_FAKE)
    fake.chmod(0o755)
    m = tmp_path / "m.txt"
    m.write_text("a.txt f h\nslow.txt f h\nb.txt f h\nc.txt f h\n")
    out = tmp_path / "o.csv"
    p = subprocess.Popen([sys.executable, TOOL, str(m), "--binary", str(fake), "-j", "2", "-o", str(out)],
                         stderr=subprocess.PIPE, text=True)
    wait_for_rows(out, 1)
    time.sleep(0.3)
    t0 = time.monotonic()
    p.send_signal(signal.SIGINT)
    p.communicate(timeout=30)
    assert p.returncode == 130 and time.monotonic() - t0 < 10
    # Every finished run is written, those after the unfinished line too, in manifest order.
    assert [r["clusters"] for r in table(out)] == ["a.txt", "b.txt", "c.txt"]


def test_tool_refusals(tmp_path):
    m = tmp_path / "m.txt"
    m.write_text("a f h\n")
    old = tmp_path / "old.csv"
    old.write_text("line,clusters\n1,a\n")
    cases = [([m, "--resume"], "--resume needs -o CSV"),
             ([m, "--resume", "-o", old], "cannot resume from"),
             ([m, "--summarize", old], "--summarize takes CSVs and no manifest"),
             (["--summarize", tmp_path / "none.csv"], "cannot read CSV"),
             ([], "the manifest is required"),
             ([m, "-k", "chi3"], "is not 1 or 2, chi2 or weighted-chi2"),
             ([m, "--threads", 0], "positive")]
    for args, why in cases:
        p = tool(*args)
        assert p.returncode == 2 and why in p.stderr and "Traceback" not in p.stderr, (args, p.stderr)
