// Fault curves: the faults of one policy at many frame counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

constexpr std::uint32_t LRU_CURVE_MAX_PAGES = 1u << 30;  // distinct pages lruCurve accepts

// LRU's faults at each of the ascending frame counts, from one pass over the
// string (LRU is a stack algorithm: a reference hits with F frames exactly
// when its stack distance is at most F).
std::vector<std::uint64_t> lruCurve(const std::uint32_t *refs, std::size_t n, std::uint32_t distinct,
                                    const std::vector<std::uint64_t> &frames);

// The same curve computed on a thread of its own while the trace is still
// being read, so that reading and the pass overlap.
struct LruCurveStream;
struct LruCurveStreamDeleter {
    void operator()(LruCurveStream *c) const;  // cancels a pass still running
};
using LruCurveStreamPtr = std::unique_ptr<LruCurveStream, LruCurveStreamDeleter>;

// Starts the pass for the ascending frame counts.
LruCurveStreamPtr startLruCurve(const std::vector<std::uint64_t> &frames);

// refs[0 .. count) are final and stay where they are until the stream is
// finished or cancelled; count only grows, refs may differ only while the
// pass has seen none of them.
void publishReferences(LruCurveStream &c, const std::uint32_t *refs, std::size_t count);

// Stops the pass (the references are about to move, or reading failed).
void cancelLruCurve(LruCurveStream &c);

// Waits for the pass over all n published references; nothing when it was
// cancelled or did not see them all.
std::optional<std::vector<std::uint64_t>> finishLruCurve(LruCurveStream &c, std::size_t n);
