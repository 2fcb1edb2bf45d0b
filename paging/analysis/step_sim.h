// The step simulator: a plain frame table whose victim each policy's own
// table rule picks, by a scan over the frames. It records what every
// reference did, for the step tables, and is the reference the fast kernels
// are checked against.
#pragma once

#include <cstdint>
#include <vector>

#include "policies/policy.h"

constexpr std::uint64_t MAX_STEP_FRAMES = 10000; // frames a step table shows a column for

// What one reference did. frame is where the page is now (hit or loaded);
// victim is the id evicted to make room, or NO_ID.
struct StepRecord {
    std::uint32_t frame;
    std::uint32_t victim;
    bool hit;
};

struct StepResult {
    std::uint64_t faults = 0;
    std::vector<StepRecord> steps; // one per reference when recorded
};

// Runs the choice over refs with frames frames (>= 1); refs.next must be set
// when the policy needs next uses. Costs O(frames) per fault.
StepResult simulateSteps(const PolicyChoice &choice, const RefView &refs, std::uint64_t frames, bool record);
