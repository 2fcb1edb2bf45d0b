"""What the module's tests share: the module as built (PAGING_MODULE_DIR,
set by CTest, says where it must come from), the paging program it is
checked against (PAGING_PROGRAM), and a reference string on disk."""

import csv
import io
import json
import math
import os
import subprocess

import numpy as np
import pytest

import paging

MODULE_DIR = os.environ.get("PAGING_MODULE_DIR")
if MODULE_DIR and os.path.dirname(os.path.realpath(paging.__file__)) != os.path.realpath(MODULE_DIR):
    raise RuntimeError(f"testing {paging.__file__}, not the module built in {MODULE_DIR}")

PROGRAM = os.environ.get("PAGING_PROGRAM")


def run_program(*args):
    """The paging program's standard output for args; fails the test when it fails."""
    if not PROGRAM:
        pytest.skip("PAGING_PROGRAM is not set: CTest names the program to compare with")
    done = subprocess.run([PROGRAM, "-q", *args], capture_output=True, text=True, check=False)
    assert done.returncode == 0, done.stderr
    return done.stdout


def program_error(*args):
    """The message the paging program fails with for args, without "paging: "."""
    if not PROGRAM:
        pytest.skip("PAGING_PROGRAM is not set: CTest names the program to compare with")
    done = subprocess.run([PROGRAM, "-q", *args], capture_output=True, text=True, check=False)
    assert done.returncode != 0, done.stdout
    assert done.stderr.startswith("paging: "), done.stderr
    return done.stderr[len("paging: ") :].rstrip("\n")


def program_csv(*args):
    """The result rows of `paging -o csv` for args, each a dict of the csv's fields."""
    text = run_program("-o", "csv", "--no-provenance", *args)
    return list(csv.DictReader(io.StringIO(text.split("\n\n")[0])))


def program_json(*args):
    return json.loads(run_program("-o", "json", "--no-provenance", *args))


def assert_rows_equal(results, rows):
    """simulate's columns hold exactly the program's csv rows (its reals to six places)."""
    assert len(results["policy"]) == len(rows)
    for i, row in enumerate(rows):
        for name, field in row.items():
            value = results[name][i]
            if name == "policy":
                assert value == field
            elif field == "":
                assert math.isnan(value), (name, i)
            elif name in ("fault_rate", "mean_resident", "sample_rate"):
                assert value == pytest.approx(float(field), abs=5e-7), (name, i)
            else:
                assert value == int(field), (name, i)


@pytest.fixture(scope="session")
def string():
    """A reference string of 30000 Zipf-popular pages, some with page numbers
    past 2^32, and every seventh reference a write."""
    rng = np.random.default_rng(7)
    pages = (rng.zipf(1.2, 30000) % 700).astype(np.uint64)
    pages[::5] += np.uint64(1) << np.uint64(40)
    writes = np.zeros(len(pages), dtype=bool)
    writes[::7] = True
    return pages, writes


@pytest.fixture(scope="session")
def trace_files(string, tmp_path_factory):
    """The string as text traces: with its writes marked, and without."""
    pages, writes = string
    folder = tmp_path_factory.mktemp("traces")
    marked, plain = folder / "marked.txt", folder / "plain.txt"
    marked.write_text("\n".join(f"{p}{'w' if w else ''}" for p, w in zip(pages.tolist(), writes.tolist())) + "\n")
    plain.write_text(" ".join(str(p) for p in pages.tolist()) + "\n")
    return marked, plain
