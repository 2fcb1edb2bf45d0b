#include <cstdint>
#include <vector>

#include "indexed_heap.h"
#include "policy.h"

// The victim is the resident page whose next use is farthest ahead: the top
// of a max-heap keyed by next use (n for never), then by the complement of
// the frame, so that among pages never used again the lowest frame wins.
std::uint64_t optFaults(const Run &run)
{
    IndexedHeap heap = makeHeap(run.distinct, run.frames);
    std::vector<std::uint32_t> frameOf(run.distinct, NO_ID);
    auto key = [](std::uint32_t nextUse, std::uint32_t frame) {
        return (std::uint64_t{nextUse} << 32) | (0xFFFFFFFFu - frame);
    };
    std::uint32_t filled = 0;
    std::uint64_t faults = 0;
    for (std::size_t i = 0; i < run.n; i++) {
        std::uint32_t id = run.refs[i];
        std::uint32_t nextUse = run.next[i];
        if (heap.pos[id] != NO_ID) {
            heapUpdate(heap, id, key(nextUse, frameOf[id]));
            continue;
        }
        faults++;
        if (filled < run.frames) {
            frameOf[id] = filled++;
            heapPush(heap, id, key(nextUse, frameOf[id]));
            continue;
        }
        std::uint32_t frame = frameOf[heap.entries[0].id];
        frameOf[id] = frame;
        heapReplaceTop(heap, id, key(nextUse, frame));
    }
    return faults;
}
