#include <cstdint>
#include <string>

#include "core/prefetch.h"
#include "policies/indexed_heap.h"
#include "policies/policy.h"
#include "policies/step_facts.h"

namespace {

// The victim is the resident page whose next use is farthest ahead: the top
// of a max-heap keyed by next use (n for never), then by the complement of
// the frame, so that among pages never used again the lowest frame wins. The
// frame rides in the heap entry.
template <bool Writes, bool Outcomes> Counts optRun(const Run &run)
{
    DirtyPages<Writes, Outcomes> dirty(run);
    IndexedHeap heap = makeHeap(run.refs.distinct, run.frames);
    auto key = [](std::uint32_t nextUse, std::uint32_t frame) {
        return (std::uint64_t{nextUse} << 32) | (0xFFFFFFFFu - frame);
    };
    // Heap positions fetched 16 references ahead: 2.1x at 17.7M pages, 1.3x at 4.45M, 1.05x at 200K (kernels_bench
    // opt, 1,000 frames).
    constexpr std::size_t AHEAD = 16;
    std::uint32_t filled = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < run.refs.n)
                prefetch(&heap.pos[run.refs.refs[i + AHEAD]]);
            std::uint32_t id = run.refs.refs[i];
            std::uint32_t nextUse = run.refs.next[i];
            std::uint32_t at = heap.pos[id];
            dirty.touch(id, i);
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
            dirty.evict(heap.entries[0].id);
            heapReplaceTop(heap, id, key(nextUse, frame), frame);
        }
    });
    return Counts{faults, dirty.writebacks};
}

// Pages never used again have next use n, the largest; the first frame found
// wins a tie.
std::uint32_t optVictim(FrameTable &t)
{
    const std::uint32_t *next = t.run->refs.next;
    return firstFrame(t,
                      [next](const TableFrame &a, const TableFrame &b) { return next[a.lastUse] > next[b.lastUse]; });
}

// OPT's ties: the other pages never used again, when the victim is one.
std::vector<std::uint32_t> optTies(const StepFacts &facts)
{
    if (facts.next[facts.victim] != 0)
        return {};
    return framesWhere(facts, [&](std::uint32_t k) { return facts.next[k] == 0; });
}

// OPT's sentence: the victim's next use, the farthest ahead, or none.
std::string optReason(const StepFacts &facts)
{
    const std::uint32_t v = facts.victim;
    if (facts.next[v] != 0)
        return ", next used at step " + std::to_string(facts.next[v]) + " (the farthest ahead)";
    if (facts.tied.empty())
        return ", never used again";
    return ", never used again, like " + facts.tied + ": of those, the one in the lowest frame goes (frame " +
           std::to_string(v) + ")";
}

} // namespace

extern const PolicyDef OPT_POLICY = {
    .name = "opt",
    .summary = "the page whose next reference lies farthest ahead",
    .rule = "evicts the page whose next reference lies farthest ahead; a page never referenced again goes first, and "
            "among several such any may go (the solution takes the one in the lowest frame).",
    .kernel =
        splitOnWritesAndOutcomes<optRun<false, false>, optRun<true, false>, optRun<false, true>, optRun<true, true>>,
    .tableVictim = optVictim,
    .needs = NEEDS_NEXT_USES,
    .evictionReason = optReason,
    .tiedFrames = optTies,
};
