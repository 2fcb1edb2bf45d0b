// How many threads the workbench's parallel parts start.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/big_alloc.h"

// The cores this process may run on: its affinity mask where the system
// tells it (so that taskset, and a batch system's allocation of cores, is
// honoured), else the hardware's threads; at least 1.
unsigned usableCores();

// Runs body(i) for every i < count on up to threads threads, this one among
// them. The first exception a body throws is rethrown once all are done.
void parallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)> &body);

// The indices 0 .. count - 1 (count < 2^32) grouped by part, partOf(j) <
// parts, in increasing order within each: part q's are order[first[q] ..
// first[q + 1] - 1]. Counted and then placed span by span of indices on up
// to threads threads.
struct PartsInOrder {
    RawVector<std::uint32_t> order;
    std::vector<std::size_t> first; // parts + 1 entries
};

template <class PartOf>
PartsInOrder partitionInOrder(std::size_t count, std::size_t parts, unsigned threads, PartOf partOf)
{
    const std::size_t spans = std::max<std::size_t>(1, std::min<std::size_t>(count, std::size_t{threads} * 4));
    const std::size_t span = (count + spans - 1) / spans;
    std::vector<std::size_t> at(parts * spans + 1, 0); // at[q spans + s]: span s's first place in part q
    parallelFor(spans, threads, [&](std::size_t s) {
        std::vector<std::size_t> seen(parts, 0);
        for (std::size_t j = s * span, e = std::min(count, j + span); j < e; j++)
            seen[partOf(j)]++;
        for (std::size_t q = 0; q < parts; q++)
            at[q * spans + s + 1] = seen[q];
    });
    for (std::size_t k = 1; k < at.size(); k++)
        at[k] += at[k - 1];
    PartsInOrder p{RawVector<std::uint32_t>(count), std::vector<std::size_t>(parts + 1)};
    parallelFor(spans, threads, [&](std::size_t s) {
        std::vector<std::size_t> next(parts);
        for (std::size_t q = 0; q < parts; q++)
            next[q] = at[q * spans + s];
        for (std::size_t j = s * span, e = std::min(count, j + span); j < e; j++)
            p.order[next[partOf(j)]++] = static_cast<std::uint32_t>(j);
    });
    for (std::size_t q = 0; q <= parts; q++)
        p.first[q] = at[q * spans];
    return p;
}
