#include <cstdint>

#include "indexed_heap.h"
#include "policy.h"

// The victim has the most references since it was loaded, ties going to the
// page loaded earliest: the top of a max-heap keyed by the count, then by the
// complement of the load time.
std::uint64_t mfuFaults(const Run &run)
{
    IndexedHeap heap = makeHeap(run.distinct, run.frames);
    auto key = [](std::uint64_t count, std::size_t loaded) {
        return (count << 32) | (0xFFFFFFFFu - static_cast<std::uint32_t>(loaded));
    };
    std::uint32_t filled = 0;
    std::uint64_t faults = 0;
    for (std::size_t i = 0; i < run.n; i++) {
        std::uint32_t id = run.refs[i];
        std::uint32_t at = heap.pos[id];
        if (at != NO_ID) {
            heapUpdate(heap, id, heap.entries[at].key + (std::uint64_t{1} << 32));
            continue;
        }
        faults++;
        if (filled < run.frames) {
            filled++;
            heapPush(heap, id, key(1, i));
        } else {
            heapReplaceTop(heap, id, key(1, i));
        }
    }
    return faults;
}
