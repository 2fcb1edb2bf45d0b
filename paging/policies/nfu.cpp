// Not frequently used. Each frame has a reference bit R, set when its page
// is loaded and on every hit, and a reference counter. A clock tick comes
// after every period-th reference, that is after reference i (from 0) when
// (i + 1) % period == 0 (8 by default, as for nru): it adds every filled
// frame's R to its counter and clears R. A loaded page's counter starts at
// 0, so its load counts at the next tick. On a fault with every frame full
// the victim is the frame with the smallest counter, ties going to the
// lowest-numbered frame; the modified bit plays no part, and a page written
// while resident is written back when evicted.
//
// A tick changes only the counters of frames whose R is set, and each R was
// set by one of the period references since the previous tick; the kernel
// keeps those frames in a list and the frames in an IndexedHeap keyed by
// the complement of (counter, frame), whose top is the victim. A tick and a
// fault each cost O(log frames) per frame changed: O(log frames) per
// reference amortised, with no sweep of all frames.
#include <cstdint>
#include <string>
#include <vector>

#include "policies/indexed_heap.h"
#include "policies/policy.h"
#include "policies/policy_util.h"
#include "policies/step_facts.h"

namespace {

// The heap key of a frame: the largest for the least (counter, frame).
// Counters count ticks, fewer than 2^32.
std::uint64_t nfuKey(std::uint64_t counter, std::uint32_t frame)
{
    return ~((counter << 32) | frame);
}

template <bool Writes, bool Outcomes> Counts nfuRun(const Run &run)
{
    const std::uint64_t period = run.params[0].whole;
    DirtyPages<Writes, Outcomes> dirty(run);
    // The heap's ids are frames. referenced[f] is frame f's R, and marked
    // lists the frames whose R is set, each once.
    IndexedHeap heap = makeHeap(run.frames, run.frames);
    std::vector<std::uint64_t> counter(run.frames, 0);
    std::vector<std::uint8_t> referenced(run.frames, 0);
    std::vector<std::uint32_t> marked;
    std::vector<std::uint32_t> frameOf(run.refs.distinct, NO_ID);
    std::vector<std::uint32_t> pageIn(run.frames);
    std::uint32_t filled = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            std::uint32_t id = run.refs.refs[i];
            dirty.touch(id, i);
            std::uint32_t frame = frameOf[id];
            if (frame == NO_ID) {
                faults++;
                if (filled < run.frames) {
                    frame = filled++;
                    heapPush(heap, frame, nfuKey(0, frame));
                } else {
                    frame = heap.entries[0].id;
                    frameOf[pageIn[frame]] = NO_ID;
                    dirty.evict(pageIn[frame]);
                    counter[frame] = 0;
                    heapUpdate(heap, frame, nfuKey(0, frame));
                }
                frameOf[id] = frame;
                pageIn[frame] = id;
            }
            if (!referenced[frame]) {
                referenced[frame] = 1;
                marked.push_back(frame);
            }
            if ((i + 1) % period == 0) {
                for (std::uint32_t f : marked) {
                    referenced[f] = 0;
                    heapUpdate(heap, f, nfuKey(++counter[f], f));
                }
                marked.clear();
            }
        }
    });
    return Counts{faults, dirty.writebacks};
}

std::uint32_t nfuVictim(FrameTable &t)
{
    return firstFrame(t, [](const TableFrame &a, const TableFrame &b) { return a.counter < b.counter; });
}

void nfuAfter(FrameTable &t, std::uint64_t i)
{
    if ((i + 1) % t.run->params[0].whole != 0)
        return;
    for (TableFrame &f : t.frames) {
        f.counter += f.referenced;
        f.referenced = false;
    }
}

const ParamDef NFU_PARAMS[] = {
    {.name = "period",
     .kind = ParamKind::whole,
     .help = "references between clock ticks, which add each reference bit to its counter and clear it",
     .wholeDefault = 8,
     .wholeLeast = 1,
     .wholeMost = MAX_REFERENCES},
};

constexpr const char *NFU_COUNTER = "reference counter";

// NFU's sentence: the victim's counter, the smallest.
std::string nfuReason(const StepFacts &facts)
{
    return counterReason(facts, NFU_COUNTER);
}

} // namespace

extern const PolicyDef NFU_POLICY = {
    .name = "nfu",
    .family = PolicyFamily::textbook,
    .summary = "not frequently used: the smallest count of ticks with R set, ties to the lowest frame",
    .rule = "(not frequently used) has for each frame a reference bit R, set when its page is loaded and on every "
            "hit, and a counter, 0 when its page is loaded; a clock tick after each step whose number is a multiple "
            "of {period} adds each R to its counter and clears it. It evicts a page with the smallest counter; among "
            "those any may go (the solution takes the one in the lowest frame).",
    .params = NFU_PARAMS,
    .kernel =
        splitOnWritesAndOutcomes<nfuRun<false, false>, nfuRun<true, false>, nfuRun<false, true>, nfuRun<true, true>>,
    .tableVictim = nfuVictim,
    .tableAfter = nfuAfter,
    .shows = SHOWS_REFERENCED | SHOWS_COUNTER,
    .counterName = NFU_COUNTER,
    .evictionReason = nfuReason,
    .tiedFrames = sameCounterTies,
};
