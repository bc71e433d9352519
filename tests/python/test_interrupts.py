"""Ctrl-C and timeouts end a search while it runs: a real SIGINT sent to a Python process searching
in its main thread and in others, and quadseek.search's timeout."""

import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import quadseek

LONG_CASE = """
import numpy as np
rng = np.random.default_rng(1)
ext, n, bins = 3000, 40000, 40  # I-ESS 7 s, CESS 2.5 s, ESS and Exhaustive far longer
points = np.column_stack([rng.integers(1, ext + 1, n), rng.integers(1, ext + 1, n), rng.integers(0, bins, n)])
bins, target = np.arange(bins), rng.integers(0, 30, bins).astype(float)
"""

# Searches in the main thread and in two others; each prints when it was interrupted.
THREADS_CHILD = LONG_CASE + """
import sys, threading, time
import quadseek
said = threading.Lock()  # print writes its parts one by one: lines of two threads would mix
def say(*words):
    with said:
        print(*words, flush=True)
def search(algorithm, who):
    try:
        quadseek.search(points, bins, target, algorithm=algorithm)
        say(who, "finished")
    except KeyboardInterrupt:
        say(who, "interrupted", time.monotonic())
threads = [threading.Thread(target=search, args=(a, a)) for a in ("exhaustive", "iess")]
for t in threads:
    t.start()
say("ready")
search("ess", "main")
for t in threads:
    t.join()
"""

# The main thread waits in a thread pool's map, as the docs show.
POOL_CHILD = LONG_CASE + """
import concurrent.futures as cf, time
import quadseek
run = lambda algorithm: quadseek.search(points, bins, target, algorithm=algorithm)
try:
    with cf.ThreadPoolExecutor(3) as pool:
        futures = [pool.submit(run, a) for a in ("ess", "exhaustive", "iess")]
        print("ready", flush=True)
        for f in futures:
            f.result()
except KeyboardInterrupt:
    print("main interrupted", time.monotonic(), flush=True)
for f in futures:
    print("pool", type(f.exception()).__name__, flush=True)
print("pool ended", time.monotonic(), flush=True)
"""


def interrupted(child):
    """Runs the child, sends SIGINT a second after it is ready; its lines and the time sent."""
    env = dict(os.environ)
    p = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         env=env)
    try:
        assert p.stdout.readline() == "ready\n"
        time.sleep(1.0)
        sent = time.monotonic()  # the same clock in both processes
        p.send_signal(signal.SIGINT)
        out, err = p.communicate(timeout=60)
    finally:
        p.kill()
        p.wait()
    assert p.returncode == 0, err
    return out.splitlines(), sent


def test_sigint_interrupts_searches_in_every_thread():
    lines, sent = interrupted(THREADS_CHILD)
    assert sorted(line.split()[0] + " " + line.split()[1] for line in lines) == [
        "exhaustive interrupted", "iess interrupted", "main interrupted"], lines
    # Within a second asked; generous here, since the machine may be busy with other tests.
    for line in lines:
        assert float(line.split()[2]) - sent < 10, lines


def test_sigint_ends_a_thread_pools_running_searches():
    lines, sent = interrupted(POOL_CHILD)
    assert lines[0].startswith("main interrupted"), lines
    assert lines[1:4] == ["pool KeyboardInterrupt"] * 3, lines
    assert float(lines[4].split()[2]) - sent < 10, lines


@pytest.mark.parametrize("algorithm", ["ess", "exhaustive", "iess", "cess"])
def test_a_timeout_ends_a_search_with_timeout_error(algorithm):
    namespace = {}
    exec(LONG_CASE, namespace)
    start = time.monotonic()
    with pytest.raises(TimeoutError, match="the search took more than its timeout of 0.2 seconds") as raised:
        quadseek.search(namespace["points"], namespace["bins"], namespace["target"], algorithm=algorithm, timeout=0.2)
    assert time.monotonic() - start < 10
    assert raised.value.boxes == []


def test_a_timeout_keeps_the_boxes_found_and_a_search_within_it_is_unchanged():
    rng = np.random.default_rng(5)
    x, y = rng.integers(1, 400, 3000), rng.integers(1, 400, 3000)
    points = np.column_stack([x, y, rng.integers(0, 8, 3000)])
    target = rng.integers(0, 40, 8).astype(float)
    # A timeout of 0 ends every search at its first check, in its build.
    for algorithm in quadseek.ALGORITHMS:
        with pytest.raises(TimeoutError):
            quadseek.search(points, np.arange(8), target, algorithm=algorithm, timeout=0)
    plain = quadseek.search(points, np.arange(8), target, max_boxes=3)
    timed = quadseek.search(points, np.arange(8), target, max_boxes=3, timeout=1e9)
    assert [(r.score, r.box, r.count) for r in timed] == [(r.score, r.box, r.count) for r in plain]
    # A series timed out after some boxes: they are the first lines of the full series.
    start = time.monotonic()
    try:
        quadseek.search(points, np.arange(8), target, algorithm="iess", max_boxes=100000, timeout=1.0)
    except TimeoutError as e:
        assert all(isinstance(b, quadseek.Result) for b in e.boxes)
        full = quadseek.search(points, np.arange(8), target, algorithm="iess", max_boxes=len(e.boxes))
        assert [(r.score, r.box) for r in e.boxes] == [(r.score, r.box) for r in full[:len(e.boxes)]]
    assert time.monotonic() - start < 60
