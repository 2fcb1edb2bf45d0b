"""The GIL is let go while the C++ core works: another Python thread runs
meanwhile, threads sharing one Trace get what one thread gets, and threads
that first ask for numpy arrays at once all get them."""

import subprocess
import sys
import textwrap
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import paging


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    rng = np.random.default_rng(11)
    pages = rng.integers(0, 50000, 1_000_000, dtype=np.uint32)
    path = tmp_path_factory.mktemp("large") / "large.txt"
    path.write_text(" ".join(map(str, pages[:300_000].tolist())))
    return pages, path


# Increments that show work let go of the GIL while it ran: a call that holds
# it lets the other thread in only at numpy's own brief releases (a copy of
# the results), a few increments; one that releases it for its work, some
# thousands.
RELEASED = 20


# Seconds of work the measure repeats a call for: on a loaded machine the
# other thread may wait for a core through one short call.
MEASURED = 0.25


def count_while(work):
    """The increments another thread makes while work() runs, repeated for
    MEASURED seconds. With a switch interval far longer than the test, the
    thread can run only while this one lets go of the GIL (the other yields
    it at every step)."""
    counter = [0]
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            counter[0] += 1
            time.sleep(0)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    thread = threading.Thread(target=spin)
    thread.start()
    try:
        before = counter[0]
        start = time.monotonic()
        work()
        while time.monotonic() - start < MEASURED:
            work()
        during = counter[0] - before
    finally:
        stop.set()
        thread.join()
        sys.setswitchinterval(interval)
    return during


@pytest.mark.parametrize(
    "work",
    [
        lambda pages, path: paging.simulate(pages, "lru,fifo,clock", "1000-20000:1000"),
        lambda pages, path: paging.read_trace(path),
        lambda pages, path: paging.analyze(pages),
    ],
    ids=["simulate", "read_trace", "analyze"],
)
def test_another_thread_runs_meanwhile(large, work):
    pages, path = large
    assert count_while(lambda: work(pages, path)) > RELEASED


def test_the_measure_sees_a_call_that_holds_the_gil():
    assert count_while(lambda: sum(range(3_000_000))) == 0


def test_threads_sharing_a_trace_get_one_threads_results(large):
    trace = paging.read_trace(large[0][:200_000])
    alone = paging.simulate(trace, "arc,lru,opt", [100, 1000, 10000])
    with ThreadPoolExecutor(4) as pool:
        together = list(pool.map(lambda _: paging.simulate(trace, "arc,lru,opt", [100, 1000, 10000]), range(4)))
    for results in together:
        assert np.array_equal(results["faults"], alone["faults"])


# Threads of a fresh interpreter that has not imported numpy, each taking a
# Trace's arrays as soon as it starts: a Trace read before they start, or
# one each thread reads itself.
FIRST_ARRAYS = textwrap.dedent(
    """
    import sys, threading
    assert "numpy" not in sys.modules
    import paging
    path, threads, own = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "own"
    shared = None if own else paging.read_trace(path)
    def work():
        trace = paging.read_trace(path) if own else shared
        assert len(trace.refs) == 6 and len(trace.pages) == 4
    pool = [threading.Thread(target=work) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    print("done")
    """
)


@pytest.mark.parametrize("threads,trace", [(2, "shared"), (4, "shared"), (16, "shared"), (16, "own")])
def test_threads_that_first_take_arrays_at_once_all_get_them(tmp_path, threads, trace):
    path = tmp_path / "trace.txt"
    path.write_text("1 2 3 1 4 2\n")
    for _ in range(3):
        done = subprocess.run(
            [sys.executable, "-c", FIRST_ARRAYS, str(path), str(threads), trace],
            capture_output=True, text=True, timeout=60, check=False,
        )
        assert done.returncode == 0 and done.stdout == "done\n", done.stderr
