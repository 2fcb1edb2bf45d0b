"""Arrays of pages: the dtypes and layouts taken and refused, the Trace's
views of its own memory, and no copy of the array read."""

import gc
import sys
import tracemalloc

import numpy as np
import pytest

import paging

PAGES = [7, 0, 1, 2, 0, 3, 0, 4, 2, 3, 0, 3, 2, 1, 2, 0, 1, 7, 0, 1]
IDS = [0, 1, 2, 3, 1, 4, 1, 5, 3, 4, 1, 4, 3, 2, 3, 1, 2, 0, 1, 2]


@pytest.mark.parametrize(
    "dtype", ["int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64", ">i4", "<u2", ">u8"]
)
def test_every_integer_dtype_reads_as_the_text_reader_reads(dtype):
    trace = paging.read_trace(np.array(PAGES, dtype=dtype))
    assert list(trace.refs) == IDS and list(trace.pages) == [7, 0, 1, 2, 3, 4]
    assert paging.simulate(np.array(PAGES, dtype=dtype), "fifo", 3)["faults"][0] == 15


def test_a_list_reads_as_its_array_and_page_numbers_keep_64_bits():
    big = [2**64 - 1, 0, 2**63, 2**64 - 1]
    trace = paging.read_trace(np.array(big, dtype=np.uint64))
    assert trace.pages.dtype == np.uint64 and list(trace.pages) == [2**64 - 1, 0, 2**63]
    assert list(paging.read_trace(PAGES).refs) == IDS


@pytest.mark.parametrize(
    "array,message",
    [
        (np.array(PAGES, dtype=float), "must be an array of integers (page numbers), not of float64"),
        (np.array(PAGES, dtype=bool), "not of bool"),
        (np.array(PAGES, dtype=object), "not of object"),
        (np.array(["7", "0"]), "not of <U1"),
        (np.array(PAGES * 2).reshape(4, 10), "must be a 1-D array, not 2-D"),
        (np.array(7), "must be a 1-D array, not 0-D"),
        (np.array(PAGES * 2)[::2], "must be a contiguous array"),
    ],
)
def test_arrays_of_another_kind_are_type_errors(array, message):
    with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
        paging.read_trace(array)
    with pytest.raises(TypeError, match="refs must be"):
        paging.simulate(array, "lru", 3)


def test_values_and_flags_that_are_no_trace_are_value_errors():
    with pytest.raises(ValueError, match=r"source\[2\] is -5: a page number is at least 0"):
        paging.read_trace(np.array([1, 2, -5, 3], dtype=np.int16))
    with pytest.raises(ValueError, match="refs: no references"):
        paging.simulate(np.array([], dtype=np.int64), "lru", 3)
    with pytest.raises(ValueError, match="writes has 3 flags for 20 pages"):
        paging.read_trace(np.array(PAGES), writes=np.array([True, False, True]))
    with pytest.raises(TypeError, match="writes must be an array of bool, not of int64"):
        paging.read_trace(np.array(PAGES), writes=np.ones(len(PAGES), dtype=np.int64))
    with pytest.raises(ValueError, match="apply to trace files"):
        paging.read_trace(np.array(PAGES), format="oracle")


# One past the most references a trace holds (MAX_REFERENCES).
TOO_LONG = 2**32 - 15


# Strings too long for a trace that cost nothing to make: views of one page
# (not contiguous, so refused too, but for their length first), and a range.
@pytest.mark.parametrize(
    "source",
    [np.broadcast_to(np.int8(0), (TOO_LONG,)), np.broadcast_to(np.uint64(9), (2**32 + 1,)), range(TOO_LONG)],
    ids=["int8-view", "uint64-view", "range"],
)
@pytest.mark.parametrize(
    "call", [paging.read_trace, lambda refs: paging.simulate(refs, "lru", 3)], ids=["read_trace", "simulate"]
)
def test_a_string_too_long_fails_before_a_page_is_read(source, call):
    with pytest.raises(ValueError, match=r"^trace too long: more than 4294967280 references$"):
        call(source)


def test_a_trace_shows_its_string():
    writes = np.zeros(len(PAGES), dtype=bool)
    writes[[1, 4, 19]] = True
    trace = paging.read_trace(np.array(PAGES), writes=writes)
    assert len(trace) == 20 and trace.distinct == 6 and trace.writes == 3
    assert np.array_equal(trace.write_flags, writes)
    assert trace.keys is None
    assert repr(trace) == "<paging.Trace: 20 references, 6 distinct pages, 3 writes>"


def test_refs_and_pages_are_read_only_views_that_keep_the_trace_alive():
    trace = paging.read_trace(np.array(PAGES, dtype=np.int32))
    refs, pages = trace.refs, trace.pages
    assert refs.dtype == np.uint32 and refs.base is trace and pages.base is trace
    assert not refs.flags.owndata and not refs.flags.writeable
    assert refs.ctypes.data == trace.refs.ctypes.data
    with pytest.raises(ValueError):
        refs[0] = 5
    with pytest.raises(ValueError):
        refs.setflags(write=True)
    del trace
    gc.collect()
    assert list(refs) == IDS and sys.getrefcount(refs.base) >= 2


@pytest.mark.parametrize("dtype", ["int32", ">u8"])
def test_the_array_read_is_not_copied(dtype):
    array = np.arange(2_000_000, dtype=dtype) % 1000
    tracemalloc.start()
    try:
        trace = paging.read_trace(array)
        paging.simulate(array, "lru", 100)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert len(trace) == len(array)
    assert peak < array.nbytes // 16, f"{peak} bytes allocated by Python reading {array.nbytes}"
