"""steps and analyze give the tables of `paging -o json --steps` and
`paging --analyze -o json`."""

import numpy as np
import pytest
from conftest import program_json

import paging

STRING = "7 0w 1 2 0w 3 0 4w 2 3 0 3 2 1 2 0 1 7 0 1".split()


def string_trace():
    pages = np.array([int(p.rstrip("w")) for p in STRING])
    return paging.read_trace(pages, writes=np.array([p.endswith("w") for p in STRING]))


# Policies whose tables show each kind of field: last use, R and M bits, a
# counter, pages released (ws), pages written back and kept (wsclock).
@pytest.mark.parametrize("policy,frames", [("lru", 3), ("nru", 3), ("aging(bits=3)", 4), ("ws(tau=3)", 3), ("wsclock(tau=2)", 3), ("opt", 1)])
def test_steps_are_the_programs_step_table(policy, frames):
    rows = paging.steps(string_trace(), policy, frames)
    table = program_json("-p", policy, "-f", str(frames), "--steps", *STRING)["steps"][0]["steps"]
    for row in rows:
        row["result"] = "hit" if row.pop("hit") else "fault"
    assert rows == table


def test_steps_name_string_keys_as_the_program_does(tmp_path):
    path = tmp_path / "keys.txt"
    path.write_text("alpha beta gamma alpha d\\x01lta beta alpha\n")
    trace = paging.read_trace(path, keys="string")
    assert trace.keys == [b"alpha", b"beta", b"gamma", b"d\\x01lta"]
    rows = paging.steps(trace, "fifo", 2)
    for row in rows:
        row["result"] = "hit" if row.pop("hit") else "fault"
    assert rows == program_json("-t", str(path), "--keys", "string", "-p", "fifo", "-f", "2", "--steps")["steps"][0]["steps"]


@pytest.mark.parametrize("settings,options", [({}, []), ({"frames": "1-5", "window": 4}, ["-f", "1-5", "--window", "4"])])
def test_analyze_is_the_programs_report(settings, options):
    report = paging.analyze(string_trace(), **settings)
    expected = program_json("--analyze", *options, *STRING)
    assert isinstance(report["working_set"]["series"], np.ndarray)
    report["working_set"]["series"] = report["working_set"]["series"].tolist()
    assert report == expected
