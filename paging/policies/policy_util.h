// Small helpers that the policies' step versions and parameters share.
#pragma once
#include <algorithm>
#include <any>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/big_alloc.h"
#include "core/prefetch.h"
#include "policies/policy.h"

// Marks the body a kernel gives forEachSlice, to be inlined at both of its
// calls: out of line, the locals the body captures by reference live in
// memory, and the hot loop pays loads and stores the plain loop does not.
#if defined(__GNUC__) || defined(__clang__)
#define SLICE_INLINE __attribute__((always_inline))
#else
#define SLICE_INLINE
#endif

// The frame holding page id, which must be resident: a scan, for the step
// versions.
inline std::uint32_t frameOfId(const FrameTable &t, std::uint32_t id)
{
    std::uint32_t f = 0;
    while (t.frames[f].id != id)
        f++;
    return f;
}

// Removes id from a step version's list of ids if it is there; says whether
// it was.
template <class List> bool removeFrom(List &list, std::uint32_t id)
{
    auto at = std::find(list.begin(), list.end(), id);
    if (at == list.end())
        return false;
    list.erase(at);
    return true;
}

// Least bytes of a per-page array whose entries a kernel fetches ahead of
// their references: a smaller one stays in the nearer caches, where the
// fetches only cost. Measured: fetching below it made clock's kernel 2-4%
// slower, fifo's from 4% faster to 12% slower, by benchmark.
constexpr std::uint64_t FETCH_AHEAD_FROM = std::uint64_t{4} << 20;

// Whether a kernel fetches its per-page array of entries of the given bits,
// for pages pages, ahead of their references.
inline bool fetchesAhead(std::uint64_t pages, std::uint64_t bits)
{
    return pages * bits >= 8 * FETCH_AHEAD_FROM;
}

inline bool fetchesAhead(const Run &run, std::uint64_t bits)
{
    return fetchesAhead(run.refs.distinct, bits);
}

// A flag for each page: a byte a page, or, from bitsFrom() pages on
// (core/big_alloc.h), a bit a page, which costs a few instructions a
// reference but leaves 8 times less memory to miss in.
inline bool flagsAsBits(const Run &run)
{
    return run.refs.distinct >= bitsFrom();
}

struct PageBytes {
    std::vector<std::uint8_t> bytes;
    explicit PageBytes(std::uint32_t distinct) : bytes(distinct, 0) {}
    bool has(std::uint32_t id) const { return bytes[id] != 0; }
    void set(std::uint32_t id) { bytes[id] = 1; }
    void clear(std::uint32_t id) { bytes[id] = 0; }
    const void *at(std::uint32_t id) const { return &bytes[id]; }
};

struct PageBits {
    std::vector<std::uint64_t> words; // page id's flag: bit id % 64 of words[id / 64]
    explicit PageBits(std::uint32_t distinct) : words((std::size_t{distinct} + 63) / 64, 0) {}
    bool has(std::uint32_t id) const { return ((words[id >> 6] >> (id & 63)) & 1) != 0; }
    void set(std::uint32_t id) { words[id >> 6] |= std::uint64_t{1} << (id & 63); }
    void clear(std::uint32_t id) { words[id >> 6] &= ~(std::uint64_t{1} << (id & 63)); }
    const void *at(std::uint32_t id) const { return &words[id >> 6]; }
};

// The pages of a stream kernel's string, one past the largest id, after a
// batch of count ids that follows pages of them.
inline std::uint32_t pagesThrough(std::uint32_t pages, const std::uint32_t *ids, std::size_t count)
{
    for (std::size_t i = 0; i < count; i++)
        pages = std::max(pages, ids[i] + 1);
    return pages;
}

// Room in a stream kernel's per-page words, of bits bits a page, for pages
// pages. Grows by doubling, new words zero.
inline void growPageWords(std::vector<std::uint64_t> &words, std::size_t pages, unsigned bits)
{
    const std::size_t needed = (pages * bits + 63) / 64;
    if (words.size() < needed)
        words.resize(std::max(needed, 2 * words.size()), 0);
}

// Room in a stream kernel's array of a page a frame, of which filled of
// frames are filled, for a batch of count ids, each of which may fill one
// more.
inline void growFrames(std::vector<std::uint32_t> &pageIn, std::uint32_t frames, std::uint32_t filled,
                       std::size_t count)
{
    const std::size_t needed = std::min<std::size_t>(frames, filled + count);
    if (pageIn.size() < needed)
        pageIn.resize(needed);
}

// A stream kernel's start and finish for a state State with fields frames
// and faults: a fresh State of the run's frames, and its faults.
template <class State> void startStream(StreamRun &run, std::uint32_t frames, const ParamValue *)
{
    State s;
    s.frames = frames;
    run.state = std::move(s);
}

template <class State> std::uint64_t streamFaults(StreamRun &run)
{
    return std::any_cast<State &>(run.state).faults;
}

// How many of frames a share of them is: floor(share * frames + 1/2).
inline std::uint64_t shareOf(double share, std::uint64_t frames)
{
    return static_cast<std::uint64_t>(std::floor(share * static_cast<double>(frames) + 0.5));
}

// The index of the first of lists (a step version's lists of ids) that holds
// id, or none.
template <class List, std::size_t N>
std::uint8_t listHolding(const List (&lists)[N], std::uint32_t id, std::uint8_t none)
{
    for (std::size_t k = 0; k < N; k++)
        if (std::find(lists[k].begin(), lists[k].end(), id) != lists[k].end())
            return static_cast<std::uint8_t>(k);
    return none;
}
