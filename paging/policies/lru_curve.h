// LRU's faults at many frame counts from one pass over the string: LRU is a
// stack algorithm, so a reference hits with F frames exactly when its stack
// distance is at most F.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/trace.h"
#include "policies/policy.h"

constexpr std::uint32_t LRU_CURVE_MAX_PAGES = 1u << 30; // distinct pages a pass accepts

// LRU's faults and write-backs at each of the ascending frame counts; nothing
// past LRU_CURVE_MAX_PAGES distinct pages.
std::optional<CurveCounts> lruCurve(const RefView &refs, const std::vector<std::uint64_t> &frames);

// The same pass taken a batch at a time, for references that arrive while
// the trace is read, all of them reads, in two halves: the times (each
// page's latest reference) and the marks (the stack). Each half takes every
// batch in order; the halves share no state, so they may run on two threads.
struct StackDistances;
struct LruPassDeleter {
    void operator()(StackDistances *s) const;
};
using LruPass = std::unique_ptr<StackDistances, LruPassDeleter>;

// A pass that counts stack distances up to largest (the largest frame count).
LruPass startLruPass(std::uint64_t largest);

// The times' half of the next batch of count ids, dense in order of first
// use: sets prev[i] to the time of the latest reference to ids[i]'s page
// before it (NO_ID: none). False once the pass has given up (more than LRU_CURVE_MAX_PAGES
// pages), after which nothing is set.
bool lruPassTimes(LruPass &p, const std::uint32_t *ids, std::size_t count, std::uint32_t *prev);

// The marks' half of the same batch, prev as lruPassTimes set it.
void lruPassMarks(LruPass &p, const std::uint32_t *prev, std::size_t count);

// The faults at each ascending frame count after n references in all;
// nothing when the pass gave up.
std::optional<std::vector<std::uint64_t>> lruPassCurve(const LruPass &p, std::size_t n,
                                                       const std::vector<std::uint64_t> &frames);

// Sets the most ids of the string that LRU's run over batches holds, those
// from the oldest resident page's last use on, before it gives up:
// LRU_STREAM_WINDOW unless a test sets it lower.
void setLruStreamWindow(std::size_t ids) noexcept;
