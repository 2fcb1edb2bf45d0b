// The experiment runner: faults for every chosen policy at every frame
// count, Belady's anomalies among them, and the step tables when asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/step_sim.h"
#include "core/progress.h"
#include "core/trace.h"
#include "policies/policy.h"

// Faults rise from frames to framesNext, the next larger count asked for.
struct Anomaly {
    std::size_t policy; // index into Summary::policies
    std::uint64_t frames;
    std::uint64_t faults;
    std::uint64_t framesNext;
    std::uint64_t faultsNext;
};

struct StepTable {
    std::size_t policy; // index into Summary::policies
    std::uint64_t frames;
    StepResult result;
};

// A policy of variable allocation has one result, whatever the frame count:
// its faults[p] and writebacks[p] are empty and variable[p] holds it.
struct Summary {
    std::uint64_t references = 0; // at least 1
    std::uint64_t warmup = 0;     // the first references, not counted: < references
    std::uint64_t distinct = 0;
    std::uint64_t writes = 0;          // references that write
    std::optional<std::uint64_t> seed; // of a lab workload drawn from the clock
    std::vector<PolicyChoice> policies;
    std::vector<std::uint64_t> frames;                  // ascending
    std::vector<std::vector<std::uint64_t>> faults;     // faults[policy index][frame index]
    std::vector<std::vector<std::uint64_t>> writebacks; // the same shape
    std::vector<Counts> variable;                       // variable[policy index]
    std::vector<Anomaly> anomalies;
    std::vector<StepTable> steps; // policy-major, when recorded
    // Set when the faults are estimates from a sample of the pages: the
    // sampling rate (for a fixed-size sample, the rate it ended at). Sampled
    // runs estimate no write-backs: writebacks then holds zeros.
    std::optional<double> sampleRate{};
    bool sampleFixedSize = false; // the sample was of at most sampleSize pages
    // distinct is an estimate: the sample's distinct pages divided by the
    // rate, rounded (a sample kept while reading knows no more).
    bool distinctEstimated = false;
};

struct Experiment {
    std::vector<PolicyChoice> policies;
    std::vector<std::uint64_t> frames; // ascending, distinct, each >= 1
    bool steps = false;
    Progress *progress = nullptr;
    // A curve already computed (while the trace was read, so of a trace
    // without writes) for the policy at this index, or nothing.
    std::optional<std::size_t> curvePolicy;
    std::vector<std::uint64_t> curve;
    // Runs already counted while the trace was read (so of a trace without
    // writes, with no warm-up): policy policy at the frame count of index
    // frame faulted faults times.
    struct Streamed {
        std::size_t policy;
        std::size_t frame;
        std::uint64_t faults;
    };
    std::vector<Streamed> streamed = {};
    std::uint64_t warmup = 0; // references that warm the policies up, not counted
    // Curves from a sample of the pages instead of exact runs: at this rate,
    // or of at most this many pages (LRU by SHARDS, the others by miniature
    // simulations at the rate the fixed-size sample ends at).
    std::optional<double> sampleRate{};
    std::optional<std::uint64_t> sampleSize{};
    // Where set, the caller's flag to end the run early: once it is true the
    // run throws WorkStopped at its next check. A run with a flag takes the
    // string in slices (forEachSlice), without one in one piece.
    const std::atomic<bool> *stop = nullptr;
};

// Whether the runner takes the choice's faults at these counts from one
// curve pass rather than a run each.
bool takesCurve(const PolicyChoice &choice, const std::vector<std::uint64_t> &frames);

// Runs the experiment over the trace (at least one reference). Fails with a
// usage error when the warm-up leaves no reference to count, and when a
// sampled run asks for steps or a policy of variable allocation. Throws
// WorkStopped soon after *e.stop is true (it checks between tasks and
// between slices of the string).
Summary runExperiment(const Trace &trace, const Experiment &e);

// The experiment, sampled at e.sampleRate, over the sample kept while a
// trace was read: kept is the builder's trace and read its sample. The
// trace's references and writes are read's counts, its distinct pages an
// estimate. Fails as runExperiment does; kept is left as it was.
Summary runReadSample(Trace &kept, const BuildSample &read, const Experiment &e);

// Where a policy's faults rise from one frame count to the next larger one.
std::vector<Anomaly> findAnomalies(const Summary &s);
