// The results of one invocation: faults for every policy and frame count,
// Belady's anomalies among them, and the step tables when asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "policy.h"
#include "simple.h"
#include "trace.h"

struct Anomaly {
    Policy policy;
    std::uint64_t frames;
    std::uint64_t faults;
    std::uint64_t framesNext;
    std::uint64_t faultsNext;
};

struct StepTable {
    Policy policy;
    std::uint64_t frames;
    SimpleResult result;
};

struct Summary {
    std::uint64_t references = 0;
    std::uint64_t distinct = 0;
    std::optional<std::uint64_t> seed;  // of a lab workload drawn from the clock
    std::vector<Policy> policies;
    std::vector<std::uint64_t> frames;              // ascending
    std::vector<std::vector<std::uint64_t>> faults;  // faults[policy index][frame index]
    std::vector<Anomaly> anomalies;
    std::vector<StepTable> steps;                    // policy-major, when recorded
};

// Runs every policy at every frame count (ascending) over the trace. lru,
// when given, is LRU's curve at those counts, already computed.
Summary summarize(const Trace &trace, const std::vector<Policy> &policies, const std::vector<std::uint64_t> &frames,
                  std::uint64_t seed, bool steps, const std::vector<std::uint64_t> *lru = nullptr);

// Whether summarize takes LRU's counts from one curve rather than a run each.
bool usesLruCurve(const std::vector<Policy> &policies, const std::vector<std::uint64_t> &frames);

// Where a policy's faults rise from one frame count to the next larger one.
std::vector<Anomaly> findAnomalies(const Summary &s);
