"""simulate and curve give the paging program's results, whichever way the
trace comes in."""

import numpy as np
import pytest
from conftest import assert_rows_equal, program_csv

import paging

POLICIES = "fifo,lru,clock,arc,opt,aging(bits=4),ws(tau=300)"
FRAMES = "1-400:57"

# simulate's settings, and the program's options that say the same.
SETTINGS = [
    ({}, []),
    ({"warmup": "10%", "seed": 3}, ["--warmup", "10%", "--seed", "3"]),
    ({"warmup": 1000}, ["--warmup", "1000"]),
]


@pytest.mark.parametrize("source", ["trace file", "array with writes", "array"])
@pytest.mark.parametrize("settings,options", SETTINGS)
def test_simulate_gives_the_programs_csv(string, trace_files, source, settings, options):
    pages, writes = string
    marked, plain = trace_files
    if source == "trace file":
        refs, path = paging.read_trace(str(marked)), marked
    elif source == "array with writes":
        refs, path = paging.read_trace(pages, writes=writes), marked
    else:
        refs, path = pages, plain
    results = paging.simulate(refs, POLICIES, FRAMES, **settings)
    assert_rows_equal(results, program_csv("-t", str(path), "-p", POLICIES, "-f", FRAMES, *options))


def test_sampled_runs_give_the_programs_estimates(string, trace_files):
    refs = paging.read_trace(string[0], writes=string[1])
    for settings, options in [({"sample": 0.25}, ["--sample", "0.25"]), ({"sample_size": 200}, ["--sample-size", "200"])]:
        results = paging.simulate(refs, "lru,fifo,lirs", [10, 50, 100, 300], **settings)
        rows = program_csv("-t", str(trace_files[0]), "-p", "lru,fifo,lirs", "-f", "10,50,100,300", *options)
        assert_rows_equal(results, rows)
        assert results["writebacks"].dtype == np.float64 and np.isnan(results["writebacks"]).all()


def test_policies_and_frames_take_lists(string):
    listed = paging.simulate(string[0], ["aging(bits=4)", "random(seed=5)", "lru"], [3, 30, 300])
    written = paging.simulate(string[0], "aging(bits=4),random(seed=5),lru", "3,30,300")
    for name in written:
        assert np.array_equal(listed[name], written[name], equal_nan=name != "policy"), name


def test_curve_is_the_policys_column_of_simulate(string):
    trace = paging.read_trace(string[0], writes=string[1])
    curve = paging.curve(trace, "lru", "10-1000:10")
    results = paging.simulate(trace, "lru", "10-1000:10")
    assert curve["frames"].dtype == np.int64 and list(curve["frames"]) == list(range(10, 1001, 10))
    for name in ("frames", "faults", "fault_rate", "writebacks"):
        assert np.array_equal(curve[name], results[name]), name
    assert (np.diff(curve["faults"]) <= 0).all()
