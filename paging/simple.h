// The step-by-step simulator: a plain frame table whose victim is found by a
// linear scan over the frames. It records what every reference did, for the
// step tables, and is the reference the fast kernels are checked against.
#pragma once

#include <cstdint>
#include <vector>

#include "policy.h"
#include "trace.h"

// What one reference did. frame is where the page is now (hit or loaded);
// victim is the id evicted to make room, or NO_ID.
struct StepRecord {
    std::uint32_t frame;
    std::uint32_t victim;
    bool hit;
};

struct SimpleResult {
    std::uint64_t faults = 0;
    std::vector<StepRecord> steps;  // one per reference when recorded
};

// Runs policy p over the trace with frames frames (>= 1). next is the
// trace's next-use table (needed for opt only). Costs O(frames) per fault.
SimpleResult simulateSimple(Policy p, const Trace &trace, std::uint64_t frames, const std::uint32_t *next,
                            std::uint64_t seed, bool record);
