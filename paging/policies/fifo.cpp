#include <algorithm>
#include <any>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "core/prefetch.h"
#include "policies/policy.h"
#include "policies/policy_util.h"

// The frames form a ring filled in order 0, 1, ...; once full, the frame at
// head holds the page loaded earliest and is the next victim. A flag a page
// (policy_util.h) says whether it is resident.
namespace {

// A run's state between batches of references: ring holds the frames' pages
// in load order, up to frames of them, and pages is one past the largest id
// taken.
template <class Flags> struct Fifo {
    std::uint32_t frames = 0;
    Flags resident{0};
    std::vector<std::uint32_t> ring{};
    std::uint32_t head = 0;
    std::uint32_t pages = 0;
    std::uint64_t faults = 0;
};

// Takes ids, the references from position at of the string on, into s (whose
// flags have room for every id) and dirty. With Ahead (the flags outgrow the
// nearer caches) each reference's flag is fetched AHEAD references early and
// each victim's LEAD evictions early.
template <bool Writes, bool Ahead, class Flags>
void fifoSteps(Fifo<Flags> &s, DirtyPages<Writes> &dirty, std::span<const std::uint32_t> ids, std::size_t at)
{
    constexpr std::size_t AHEAD = 16;
    const std::uint32_t frames = s.frames, LEAD = std::min<std::uint32_t>(8, frames - 1);
    Flags &resident = s.resident;
    std::uint32_t *ring = s.ring.data();
    auto filled = static_cast<std::uint32_t>(s.ring.size());
    std::uint32_t head = s.head, pages = s.pages;
    std::uint64_t faults = s.faults;
    for (std::size_t i = 0; i < ids.size(); i++) {
        if (Ahead && i + AHEAD < ids.size())
            prefetch(resident.at(ids[i + AHEAD]));
        const std::uint32_t id = ids[i];
        dirty.touch(id, at + i);
        if (resident.has(id))
            continue;
        // A new id is never resident: pages only grows here.
        faults++;
        pages = std::max(pages, id + 1);
        resident.set(id);
        if (filled < frames) {
            s.ring.push_back(id);
            ring = s.ring.data();
            filled++;
            continue;
        }
        resident.clear(ring[head]);
        dirty.evict(ring[head]);
        ring[head] = id;
        head = head + 1 == frames ? 0 : head + 1;
        if (Ahead)
            prefetch(resident.at(ring[head + LEAD < frames ? head + LEAD : head + LEAD - frames]));
    }
    s.head = head;
    s.pages = pages;
    s.faults = faults;
}

template <bool Writes, class Flags> Counts fifoPass(const Run &run)
{
    DirtyPages<Writes> dirty(run.refs);
    Fifo<Flags> s{.frames = run.frames, .resident = Flags(run.refs.distinct)};
    s.ring.reserve(run.frames);
    const bool ahead = fetchesAhead(run, std::is_same_v<Flags, PageBits> ? 1 : 8);
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        const std::span<const std::uint32_t> ids(run.refs.refs + begin, end - begin);
        if (ahead)
            fifoSteps<Writes, true>(s, dirty, ids, begin);
        else
            fifoSteps<Writes, false>(s, dirty, ids, begin);
    });
    return Counts{s.faults, dirty.writebacks};
}

template <bool Writes> Counts fifoRun(const Run &run)
{
    return flagsAsBits(run) ? fifoPass<Writes, PageBits>(run) : fifoPass<Writes, PageBytes>(run);
}

// The run over batches: fifoPass's with a bit a page, the bits grown as new
// ids arrive.
bool fifoStreamFeed(StreamRun &run, const std::uint32_t *ids, std::size_t count)
{
    Fifo<PageBits> &s = std::any_cast<Fifo<PageBits> &>(run.state);
    growPageWords(s.resident.words, s.pages, count, 1);
    DirtyPages<false> clean(RefView{});
    if (fetchesAhead(s.pages, 1))
        fifoSteps<false, true>(s, clean, {ids, count}, 0);
    else
        fifoSteps<false, false>(s, clean, {ids, count}, 0);
    return true;
}

constexpr StreamKernel FIFO_STREAM = {startStream<Fifo<PageBits>>, fifoStreamFeed, streamFaults<Fifo<PageBits>>};

std::uint32_t fifoVictim(FrameTable &t)
{
    return firstFrame(t, [](const TableFrame &a, const TableFrame &b) { return a.loaded < b.loaded; });
}

} // namespace

extern const PolicyDef FIFO_POLICY = {
    .name = "fifo",
    .summary = "the page loaded earliest",
    .rule = "evicts the page loaded earliest.",
    .kernel = splitOnWrites<fifoRun<false>, fifoRun<true>>,
    .tableVictim = fifoVictim,
    .stream = &FIFO_STREAM,
};
