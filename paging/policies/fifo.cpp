#include <algorithm>
#include <any>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/prefetch.h"
#include "policies/policy.h"
#include "policies/policy_util.h"
#include "policies/step_facts.h"

// The frames form a ring filled in order 0, 1, ...; once full, the frame at
// head holds the page loaded earliest and is the next victim. A flag a page
// (policy_util.h) says whether it is resident.
namespace {

// A run's state between batches of references: ring[0 .. filled) holds the
// frames' pages in load order.
template <class Flags> struct Fifo {
    std::uint32_t frames = 0;
    Flags resident{0};
    std::vector<std::uint32_t> ring{};
    std::uint32_t filled = 0;
    std::uint32_t head = 0;
    std::uint64_t faults = 0;
};

// Takes ids, the references from position at of the string on, into s (whose
// flags have room for every id, and ring for every frame ids may fill) and
// dirty. With Ahead (the flags outgrow the nearer caches) each reference's
// flag is fetched AHEAD references early. (Fetching the flag of the page a
// few evictions ahead as well was measured to cost 5% to 8% rather than
// save.)
template <bool Writes, bool Outcomes, bool Ahead, class Flags>
void fifoSteps(Fifo<Flags> &s, DirtyPages<Writes, Outcomes> &dirtyPages, std::span<const std::uint32_t> ids,
               std::size_t at)
{
    constexpr std::size_t AHEAD = 16; // measured: 10% less time at 37M pages, 7% at 7.6M
    const std::uint32_t frames = s.frames;
    // The arrays are moved into locals for the steps: a byte stored through
    // a reference to the state could alias their pointers, which would then
    // be loaded again at every step.
    Flags resident = std::move(s.resident);
    DirtyPages<Writes, Outcomes> dirty = std::move(dirtyPages);
    std::uint32_t *ring = s.ring.data();
    std::uint32_t filled = s.filled, head = s.head;
    std::uint64_t faults = s.faults;
    for (std::size_t i = 0; i < ids.size(); i++) {
        if (Ahead && i + AHEAD < ids.size())
            prefetch(resident.at(ids[i + AHEAD]));
        const std::uint32_t id = ids[i];
        dirty.touch(id, at + i);
        if (resident.has(id))
            continue;
        faults++;
        resident.set(id);
        if (filled < frames) {
            ring[filled++] = id;
            continue;
        }
        resident.clear(ring[head]);
        dirty.evict(ring[head]);
        ring[head] = id;
        head = head + 1 == frames ? 0 : head + 1;
    }
    s.filled = filled;
    s.head = head;
    s.faults = faults;
    s.resident = std::move(resident);
    dirtyPages = std::move(dirty);
}

template <bool Writes, bool Outcomes, class Flags> Counts fifoPass(const Run &run)
{
    DirtyPages<Writes, Outcomes> dirty(run);
    Fifo<Flags> s{
        .frames = run.frames, .resident = Flags(run.refs.distinct), .ring = std::vector<std::uint32_t>(run.frames)};
    const bool ahead = fetchesAhead(run, std::is_same_v<Flags, PageBits> ? 1 : 8);
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        const std::span<const std::uint32_t> ids(run.refs.refs + begin, end - begin);
        if (ahead)
            fifoSteps<Writes, Outcomes, true>(s, dirty, ids, begin);
        else
            fifoSteps<Writes, Outcomes, false>(s, dirty, ids, begin);
    });
    return Counts{s.faults, dirty.writebacks};
}

template <bool Writes, bool Outcomes> Counts fifoRun(const Run &run)
{
    return flagsAsBits(run) ? fifoPass<Writes, Outcomes, PageBits>(run) : fifoPass<Writes, Outcomes, PageBytes>(run);
}

// The run over batches: fifoPass's with a bit a page, the bits grown as new
// ids arrive; pages is one past the largest id taken.
struct FifoStream : Fifo<PageBits> {
    std::uint32_t pages = 0;
};

bool fifoStreamFeed(StreamRun &run, const std::uint32_t *ids, std::size_t count)
{
    FifoStream &s = std::any_cast<FifoStream &>(run.state);
    s.pages = pagesThrough(s.pages, ids, count);
    growPageWords(s.resident.words, s.pages, 1);
    growFrames(s.ring, s.frames, s.filled, count);
    DirtyPages<false> clean(RefView{});
    if (fetchesAhead(s.pages, 1))
        fifoSteps<false, false, true>(s, clean, {ids, count}, 0);
    else
        fifoSteps<false, false, false>(s, clean, {ids, count}, 0);
    return true;
}

constexpr StreamKernel FIFO_STREAM = {startStream<FifoStream>, fifoStreamFeed, streamFaults<FifoStream>};

std::uint32_t fifoVictim(FrameTable &t)
{
    return firstFrame(t, [](const TableFrame &a, const TableFrame &b) { return a.loaded < b.loaded; });
}

// FIFO's sentence: the victim is the page loaded earliest.
std::string fifoReason(const StepFacts &facts)
{
    return ", loaded at step " + std::to_string(facts.loaded[facts.victim]) + " (the oldest)";
}

} // namespace

extern const PolicyDef FIFO_POLICY = {
    .name = "fifo",
    .summary = "the page loaded earliest",
    .rule = "evicts the page loaded earliest.",
    .kernel = splitOnWritesAndOutcomes<fifoRun<false, false>, fifoRun<true, false>, fifoRun<false, true>,
                                       fifoRun<true, true>>,
    .tableVictim = fifoVictim,
    .stream = &FIFO_STREAM,
    .evictionReason = fifoReason,
};
