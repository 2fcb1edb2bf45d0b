// The bookkeeping that lfu and mfu share: every resident page's reference
// count since it was loaded and its load time, and a heap whose top is the
// victim. keyOf(count, loaded) orders the pages: the largest key is evicted.
#pragma once

#include <cstdint>
#include <vector>

#include "policies/indexed_heap.h"
#include "policies/policy.h"
#include "policies/policy_util.h"

template <bool Writes, bool Outcomes, class KeyOf> Counts frequencyRun(const Run &run, KeyOf keyOf)
{
    DirtyPages<Writes, Outcomes> dirty(run);
    IndexedHeap heap = makeHeap(run.refs.distinct, run.frames);
    std::vector<std::uint32_t> count(run.refs.distinct, 0);
    std::vector<std::uint32_t> loaded(run.refs.distinct, 0);
    std::uint32_t filled = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            std::uint32_t id = run.refs.refs[i];
            dirty.touch(id, i);
            if (heap.pos[id] != NO_ID) {
                heapUpdate(heap, id, keyOf(++count[id], loaded[id]));
                continue;
            }
            faults++;
            count[id] = 1;
            loaded[id] = static_cast<std::uint32_t>(i);
            if (filled < run.frames) {
                filled++;
                heapPush(heap, id, keyOf(1, loaded[id]));
            } else {
                dirty.evict(heap.entries[0].id);
                heapReplaceTop(heap, id, keyOf(1, loaded[id]));
            }
        }
    });
    return Counts{faults, dirty.writebacks};
}
