"""Ctrl-C stops a long run: KeyboardInterrupt comes soon after SIGINT, not
once the work would have ended, and the module goes on working after it."""

import signal
import subprocess
import sys
import textwrap
import time

import pytest

# A fresh interpreter on two cores starts a run that would take minutes
# there, after a line that tells the test to send it SIGINT; it prints how
# long the call took, then whether a short run gives after it what it gave
# before.
LONG_RUN = textwrap.dedent(
    """
    import os, sys, time
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])
    import numpy as np
    import paging
    pages = np.random.default_rng(5).zipf(1.1, 1_000_000) % 100_000
    trace = paging.read_trace(pages)
    calls = {
        "simulate": lambda: paging.simulate(trace, "all", "1-2000"),
        "curve": lambda: paging.curve(trace, "fifo", "1-20000"),
        "array": lambda: paging.simulate(pages, "fifo,clock,arc,lirs,opt", "1-5000"),
    }
    before = paging.simulate(pages[:5000], "lru,arc", [10, 100])["faults"].tolist()
    print("started", flush=True)
    start = time.monotonic()
    try:
        calls[sys.argv[1]]()
        print("finished")
    except KeyboardInterrupt:
        print(time.monotonic() - start)
    after = paging.simulate(pages[:5000], "lru,arc", [10, 100])["faults"].tolist()
    print(before == after)
    """
)

# Seconds from the start of the call by which KeyboardInterrupt must have
# come: the signal at about 0.5, then at most a poll and a slice of work,
# with room for a loaded machine and the sanitizers.
INTERRUPTED_BY = 3.0


@pytest.mark.parametrize("call", ["simulate", "curve", "array"])
def test_ctrl_c_stops_a_long_run_soon(call):
    with subprocess.Popen(
        [sys.executable, "-c", LONG_RUN, call], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
    ) as child:
        try:
            assert child.stdout.readline() == "started\n"
            time.sleep(0.5)
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=60)
        finally:
            child.kill()
    assert child.returncode == 0, err
    took, same = out.split()
    assert took != "finished"
    assert 0.5 <= float(took) < INTERRUPTED_BY
    assert same == "True"
