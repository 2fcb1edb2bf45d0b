// Fault curves: the faults of one policy at many frame counts.
#pragma once

#include <cstdint>
#include <vector>

constexpr std::uint32_t LRU_CURVE_MAX_PAGES = 1u << 30;  // distinct pages lruCurve accepts

// LRU's faults at each of the ascending frame counts, from one pass over the
// string (LRU is a stack algorithm: a reference hits with F frames exactly
// when its stack distance is at most F).
std::vector<std::uint64_t> lruCurve(const std::uint32_t *refs, std::size_t n, std::uint32_t distinct,
                                    const std::vector<std::uint64_t> &frames);
