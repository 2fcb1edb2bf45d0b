// LRU's curve computed on a thread of its own from the batches of ids that a
// reader hands over while it reads, so that reading and the pass overlap.
// The reader blocks when the pass falls behind by a few batches; the pass
// blocks while no batch is ready.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/trace.h"

struct CurveFeed;
struct CurveFeedDeleter {
    void operator()(CurveFeed *f) const; // stops the pass, joins its thread
};
using CurveFeedPtr = std::unique_ptr<CurveFeed, CurveFeedDeleter>;

// Starts the pass for the ascending frame counts.
CurveFeedPtr startCurveFeed(const std::vector<std::uint64_t> &frames);

// The consumer to give the trace builder: it copies each batch.
RefConsumer curveFeedConsumer(CurveFeed &f);

// Waits for the pass over every batch; the faults at each frame count after
// n references, or nothing when the pass did not see n references or gave
// up (see lruPassFeed).
std::optional<std::vector<std::uint64_t>> finishCurveFeed(CurveFeed &f, std::size_t n);
