#include <cstdint>

#include "indexed_heap.h"
#include "policy.h"
#include "prefetch.h"

// The victim is the resident page whose next use is farthest ahead: the top
// of a max-heap keyed by next use (n for never), then by the complement of
// the frame, so that among pages never used again the lowest frame wins. The
// frame rides in the heap entry.
std::uint64_t optFaults(const Run &run)
{
    IndexedHeap heap = makeHeap(run.distinct, run.frames);
    auto key = [](std::uint32_t nextUse, std::uint32_t frame) {
        return (std::uint64_t{nextUse} << 32) | (0xFFFFFFFFu - frame);
    };
    constexpr std::size_t AHEAD = 16;  // references whose heap position is fetched early
    std::uint32_t filled = 0;
    std::uint64_t faults = 0;
    for (std::size_t i = 0; i < run.n; i++) {
        if (i + AHEAD < run.n)
            prefetch(&heap.pos[run.refs[i + AHEAD]]);
        std::uint32_t id = run.refs[i];
        std::uint32_t nextUse = run.next[i];
        std::uint32_t at = heap.pos[id];
        if (at != NO_ID) {
            heapUpdate(heap, id, key(nextUse, heap.entries[at].aux));
            continue;
        }
        faults++;
        if (filled < run.frames) {
            heapPush(heap, id, key(nextUse, filled), filled);
            filled++;
            continue;
        }
        std::uint32_t frame = heap.entries[0].aux;
        heapReplaceTop(heap, id, key(nextUse, frame), frame);
    }
    return faults;
}
