#include <cstdint>

#include "indexed_heap.h"
#include "policy.h"

// The victim has the fewest references since it was loaded, ties going to the
// page loaded earliest: the least (count, load time), kept at the top of a
// max-heap as the complement of that pair.
std::uint64_t lfuFaults(const Run &run)
{
    IndexedHeap heap = makeHeap(run.distinct, run.frames);
    auto key = [](std::uint64_t count, std::size_t loaded) { return ~((count << 32) | loaded); };
    std::uint32_t filled = 0;
    std::uint64_t faults = 0;
    for (std::size_t i = 0; i < run.n; i++) {
        std::uint32_t id = run.refs[i];
        std::uint32_t at = heap.pos[id];
        if (at != NO_ID) {
            std::uint64_t pair = ~heap.entries[at].key;
            heapUpdate(heap, id, ~(pair + (std::uint64_t{1} << 32)));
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
