// Passes computed on threads of their own from the batches of ids that a
// reader hands over while it reads, so that reading and the passes overlap:
// LRU's curve, and single runs of policies with a stream kernel. The reader
// blocks when a pass falls FEED_DEPTH batches behind; a pass blocks while no
// batch is ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/trace.h"
#include "policies/policy.h"

constexpr std::size_t FEED_BATCH = 65536; // ids handed over at once
constexpr std::size_t FEED_DEPTH = 128;   // batches waiting before the reader blocks (32 MiB)

struct CurveFeed;
struct CurveFeedDeleter {
    void operator()(CurveFeed *f) const; // stops the pass, joins its thread
};
using CurveFeedPtr = std::unique_ptr<CurveFeed, CurveFeedDeleter>;

// Whether the feed's pass computes the curve of def (LRU's): a runner that
// takes def's curve may take the feed's instead.
bool feedsCurveOf(const PolicyDef &def);

// Starts the pass for the ascending frame counts.
CurveFeedPtr startCurveFeed(const std::vector<std::uint64_t> &frames);

// The consumer to give the trace builder: it copies each batch.
RefConsumer curveFeedConsumer(CurveFeed &f);

// Waits for the pass over every batch; the faults at each frame count after
// n references, or nothing when the pass did not see n references or gave
// up (see lruPassFeed).
std::optional<std::vector<std::uint64_t>> finishCurveFeed(CurveFeed &f, std::size_t n);

struct RunFeed;
struct RunFeedDeleter {
    void operator()(RunFeed *f) const; // stops the run, joins its thread
};
using RunFeedPtr = std::unique_ptr<RunFeed, RunFeedDeleter>;

// Starts the run of choice (whose policy has a stream kernel) with frames
// frames (1 <= frames < 2^32).
RunFeedPtr startRunFeed(const PolicyChoice &choice, std::uint64_t frames);

// The consumer to give the trace builder: it copies each batch.
RefConsumer runFeedConsumer(RunFeed &f);

// Waits for the run over every batch; its faults after n references, or
// nothing when it did not see n references, gave up or ran out of memory.
std::optional<std::uint64_t> finishRunFeed(RunFeed &f, std::size_t n);

// A consumer that hands each batch to every consumer of list, in order;
// list must outlive it.
RefConsumer allConsumers(std::vector<RefConsumer> &list);
