"""Errors: the program's own messages for bad settings and input, as
ValueError; OSError for a file that cannot be opened; TypeError for an
argument of the wrong kind."""

import errno
import itertools
import os

import numpy as np
import pytest
from conftest import program_error

import paging

PAGES = np.array([1, 2, 3, 1, 2, 4, 1], dtype=np.int64)
PAGE_ARGS = ["1", "2", "3", "1", "2", "4", "1"]

# A call, and the program's options that fail the same way.
SETTINGS = [
    (lambda: paging.simulate(PAGES, "nosuch", 3), ["-p", "nosuch", "-f", "3"]),
    (lambda: paging.simulate(PAGES, "aging(bits=99)", 3), ["-p", "aging(bits=99)", "-f", "3"]),
    (lambda: paging.simulate(PAGES, "lru,all", 3), ["-p", "lru,all", "-f", "3"]),
    (lambda: paging.simulate(PAGES, "lru", 0), ["-p", "lru", "-f", "0"]),
    (lambda: paging.simulate(PAGES, "lru", "9-2"), ["-p", "lru", "-f", "9-2"]),
    (lambda: paging.simulate(PAGES, "lru", -3), ["-p", "lru", "--frames=-3"]),
    (lambda: paging.simulate(PAGES, "lru", 3, warmup="100%"), ["-p", "lru", "-f", "3", "--warmup", "100%"]),
    (lambda: paging.simulate(PAGES, "lru", 3, warmup=7), ["-p", "lru", "-f", "3", "--warmup", "7"]),
    (lambda: paging.simulate(PAGES, "lru", 3, sample=2), ["-p", "lru", "-f", "3", "--sample", "2"]),
    (lambda: paging.simulate(PAGES, "lru", 3, sample=0.5, sample_size=9), ["-p", "lru", "-f", "3", "--sample", "0.5", "--sample-size", "9"]),
    (lambda: paging.simulate(PAGES, "ws", 3, sample=0.5), ["-p", "ws", "-f", "3", "--sample", "0.5"]),
    (lambda: paging.steps(PAGES, "lru", 20000), ["-p", "lru", "-f", "20000", "--steps"]),
    (lambda: paging.analyze(PAGES, window=0), ["--analyze", "--window", "0"]),
    # Numbers reach the checks as values; what fails names them as written.
    (lambda: paging.simulate(PAGES, "lru", [1, 0, 3]), ["-p", "lru", "-f", "1,0,3"]),
    (lambda: paging.simulate(PAGES, "lru", [2, -2, 2**70]), ["-p", "lru", "--frames=2,-2,1180591620717411303424"]),
    (lambda: paging.simulate(PAGES, "lru", []), ["-p", "lru", "--frames="]),
    (lambda: paging.simulate(PAGES, "lru", 2.5), ["-p", "lru", "-f", "2.5"]),
    (lambda: paging.simulate(PAGES, "lru", 3, seed=np.int64(-5)), ["-p", "lru", "-f", "3", "--seed=-5"]),
    (lambda: paging.simulate(PAGES, "lru", 3, seed=2**64), ["-p", "lru", "-f", "3", "--seed", str(2**64)]),
    (lambda: paging.simulate(PAGES, "lru", 3, warmup=7.5), ["-p", "lru", "-f", "3", "--warmup", "7.5"]),
    (lambda: paging.simulate(PAGES, "lru", 3, sample=float("nan")), ["-p", "lru", "-f", "3", "--sample", "nan"]),
    (lambda: paging.simulate(PAGES, "lru", 3, sample=-0.0), ["-p", "lru", "-f", "3", "--sample=-0.0"]),
    (lambda: paging.simulate(PAGES, "lru", 3, sample=1e-320), ["-p", "lru", "-f", "3", "--sample", "1e-320"]),
    (lambda: paging.simulate(PAGES, "lru", 3, sample=10**400), ["-p", "lru", "-f", "3", "--sample", str(10**400)]),
    (lambda: paging.generate("zipf:10:0:1.0"), None),
]


@pytest.mark.parametrize("call,options", SETTINGS)
def test_bad_settings_fail_with_the_programs_message(call, options):
    with pytest.raises(ValueError) as raised:
        call()
    expected = program_error(*options, *PAGE_ARGS) if options else program_error("-g", "zipf:10:0:1.0")
    assert str(raised.value) == expected


@pytest.mark.parametrize(
    "content,settings,options",
    [
        ("1 2 x3 4\n", {}, []),
        ("# nothing\n", {}, []),
        ("1,R\n2,X\n", {"format": "csv", "columns": "id=1,op=2"}, ["--format", "csv", "--columns", "id=1,op=2"]),
        ("1,R\n", {"format": "csv"}, ["--format", "csv"]),
        ("1 2\n", {"page_size": 4096}, ["--page-size", "4096"]),
        ("1 2\n", {"writes": 0.5}, ["--writes", "0.5"]),
    ],
)
def test_bad_traces_fail_with_the_programs_message(tmp_path, content, settings, options):
    path = tmp_path / "trace.txt"
    path.write_text(content)
    with pytest.raises(ValueError) as raised:
        paging.read_trace(path, **settings)
    assert str(raised.value) == program_error("-t", str(path), *options)


def test_an_endless_iterator_of_frame_counts_fails_as_a_long_list():
    with pytest.raises(ValueError, match="more than 100000 frame counts"):
        paging.simulate(PAGES, "lru", itertools.count(1))


def test_files_that_cannot_be_opened_are_os_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        paging.read_trace(tmp_path / "missing.txt")
    assert raised.value.errno == errno.ENOENT and raised.value.filename == str(tmp_path / "missing.txt")
    with pytest.raises(IsADirectoryError):
        paging.read_trace(str(tmp_path))
    if os.geteuid() != 0:
        unreadable = tmp_path / "unreadable.txt"
        unreadable.write_text("1 2 3\n")
        unreadable.chmod(0)
        with pytest.raises(PermissionError):
            paging.read_trace(unreadable)


@pytest.mark.parametrize(
    "call,error,message",
    [
        (lambda: paging.simulate(PAGES, 3, 3), TypeError, "policies must be a str"),
        (lambda: paging.simulate(PAGES, ["lru", 3], 3), TypeError, "each policy must be a str"),
        (lambda: paging.simulate(PAGES, "lru", True), TypeError, "frames takes a number or a str, not a bool"),
        (lambda: paging.simulate(PAGES, "lru", [1, 2.5]), TypeError, "each frame count must be an integer, not float"),
        (lambda: paging.simulate(PAGES, "lru", None), TypeError, "frames takes a number or a str, not NoneType"),
        (lambda: paging.simulate(PAGES, "lru", 3, seed=[1]), TypeError, "seed takes a number or a str, not list"),
        (lambda: paging.simulate(PAGES, "lru\0--steps", 3), ValueError, "embedded null byte in --policy"),
        (lambda: paging.simulate(PAGES, "lru\udcff", 3), UnicodeEncodeError, "surrogates not allowed"),
        (lambda: paging.simulate(5, "lru", 3), TypeError, "refs must be a Trace or an array of page numbers, not int"),
        (lambda: paging.read_trace(None), TypeError, "source must be a path or an array of page numbers, not NoneType"),
        (lambda: paging.read_trace(__file__, writes=np.ones(3, bool)), TypeError, "writes takes a number or a str, not ndarray"),
        (lambda: paging.read_trace("trace\0.txt"), ValueError, "embedded null byte in --trace"),
        (lambda: paging.read_trace(""), ValueError, "the trace path is empty"),
        (lambda: paging.curve(PAGES, "lru,fifo", "1-3"), ValueError, "curve\\(\\) takes one policy: \"lru,fifo\" gives 2"),
        (lambda: paging.curve(PAGES, "ws", "1-3"), ValueError, "ws sizes its resident set itself"),
        (lambda: paging.steps(PAGES, "lru", "1-3"), ValueError, "steps\\(\\) takes one frame count: \"1-3\" gives 3"),
        (lambda: paging.steps(np.arange(1 << 22), "lru", 8), ValueError, "steps\\(\\) builds at most 16777216 cells"),
    ],
)
def test_arguments_of_the_wrong_kind_or_shape(call, error, message):
    with pytest.raises(error, match=message):
        call()
