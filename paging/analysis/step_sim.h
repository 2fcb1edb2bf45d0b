// The step simulator: a plain frame table whose victim each policy's own
// table rule picks, by a scan over the frames. It records what every
// reference did, for the step tables, and is the reference the fast kernels
// are checked against.
#pragma once

#include <cstdint>
#include <vector>

#include "policies/policy.h"
#include "policies/step_facts.h"

constexpr std::uint64_t MAX_STEP_FRAMES = 10000;                  // frames a step table shows a column for
constexpr std::uint64_t MAX_STEP_STATES = std::uint64_t{1} << 24; // steps x frames of recorded bits

// What one reference did. frame is where the page is now (hit or loaded);
// victim is the id evicted to make room, or NO_ID; writeback says the victim
// was dirty. A policy of variable allocation may release pages instead:
// those of step i are StepResult::released[released of step i-1 (0 for the
// first) .. released). A policy may also write pages back without evicting
// them (wsclock): those of step i are StepResult::cleaned[cleaned of step
// i-1 .. cleaned).
struct StepRecord {
    std::uint32_t frame;
    std::uint32_t victim;
    bool hit;
    bool writeback;
    std::uint32_t released;
    std::uint32_t cleaned;
};

struct StepResult {
    Counts counts;
    std::vector<StepRecord> steps;       // one per reference when recorded
    std::vector<std::uint32_t> released; // ids, in the order released
    std::vector<bool> releasedDirty;     // releasedDirty[k]: released[k] was written back
    std::vector<std::uint32_t> cleaned;  // ids written back and kept, in step order
    // When recorded and the policy shows recorded fields (SHOWS_RECORDED):
    // width states a step, those of
    // frames 0 .. width-1 after it (empty frames zero).
    std::uint32_t width = 0;
    std::vector<FrameState> states;
};

// Told, during a run of the step simulator, of each page as it leaves
// memory (a victim, or released by a policy of variable allocation) during
// reference i, and of each reference once its page is in a frame (fault:
// it was not): in the order they happen, so that reference i's evictions
// come before it (its victim, a release before it) or after it (a release
// after it). Either function may be null.
struct StepObserver {
    void (*evicted)(void *context, std::size_t i, std::uint32_t id) = nullptr;
    void (*referenced)(void *context, std::size_t i, std::uint32_t id, bool fault) = nullptr;
    void *context = nullptr;
};

// Runs the choice over refs with frames frames (>= 1; ignored by a policy of
// variable allocation); refs.next must be set when the policy needs next
// uses. Costs O(frames) per fault. When record is set and the policy shows
// recorded fields, refs.n x frames must not pass MAX_STEP_STATES.
// observer, where given, is told of the run as it goes.
StepResult simulateSteps(const PolicyChoice &choice, const RefView &refs, std::uint64_t frames, bool record,
                         const StepObserver *observer = nullptr);
