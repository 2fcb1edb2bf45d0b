#include <algorithm>
#include <any>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/prefetch.h"
#include "policies/policy.h"
#include "policies/policy_util.h"
#include "policies/step_facts.h"

// The frames form a ring filled in order 0, 1, ...; once full, the frame at
// head holds the page loaded earliest and is the next victim. A flag a page
// (policy_util.h) says whether it is resident; once the flags outgrow the
// nearer caches, each reference's is fetched AHEAD references early, and
// each victim's LEAD evictions early.
namespace {

template <bool Writes, class Flags> Counts fifoPass(const Run &run)
{
    DirtyPages<Writes> dirty(run.refs);
    Flags resident(run.refs.distinct);
    std::vector<std::uint32_t> ring(run.frames);
    std::uint32_t filled = 0;
    std::uint32_t head = 0;
    std::uint64_t faults = 0;
    constexpr std::size_t AHEAD = 16;
    const bool ahead = fetchesAhead(run, std::is_same_v<Flags, PageBits> ? 1 : 8);
    const std::uint32_t LEAD = std::min<std::uint32_t>(8, run.frames - 1);
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            if (ahead && i + AHEAD < run.refs.n)
                prefetch(resident.at(run.refs.refs[i + AHEAD]));
            std::uint32_t id = run.refs.refs[i];
            if (resident.has(id)) {
                dirty.touch(id, i);
                continue;
            }
            faults++;
            resident.set(id);
            dirty.touch(id, i);
            if (filled < run.frames) {
                ring[filled++] = id;
                continue;
            }
            resident.clear(ring[head]);
            dirty.evict(ring[head]);
            ring[head] = id;
            head = head + 1 == run.frames ? 0 : head + 1;
            if (ahead)
                prefetch(resident.at(ring[head + LEAD < run.frames ? head + LEAD : head + LEAD - run.frames]));
        }
    });
    return Counts{faults, dirty.writebacks};
}

template <bool Writes> Counts fifoRun(const Run &run)
{
    return flagsAsBits(run) ? fifoPass<Writes, PageBits>(run) : fifoPass<Writes, PageBytes>(run);
}

// The run over batches: fifoPass's with a flag a page, the flags grown as
// new ids arrive. pages is the number of ids seen, the ring the frames in
// load order, filled up to frames.
struct FifoStream {
    std::uint32_t frames = 0;
    PageBits resident{0};
    std::uint32_t pages = 0;
    std::vector<std::uint32_t> ring;
    std::uint32_t head = 0;
    std::uint64_t faults = 0;
};

bool fifoStreamFeed(StreamRun &run, const std::uint32_t *ids, std::size_t count)
{
    FifoStream &s = std::any_cast<FifoStream &>(run.state);
    growPageWords(s.resident.words, s.pages, count, 1);
    constexpr std::size_t AHEAD = 16;
    std::uint32_t pages = s.pages, head = s.head;
    std::uint64_t faults = s.faults;
    for (std::size_t i = 0; i < count; i++) {
        if (i + AHEAD < count)
            prefetch(s.resident.at(ids[i + AHEAD]));
        const std::uint32_t id = ids[i];
        pages = std::max(pages, id + 1);
        if (s.resident.has(id))
            continue;
        faults++;
        s.resident.set(id);
        if (s.ring.size() < s.frames) {
            s.ring.push_back(id);
            continue;
        }
        s.resident.clear(s.ring[head]);
        s.ring[head] = id;
        head = head + 1 == s.frames ? 0 : head + 1;
    }
    s.pages = pages;
    s.head = head;
    s.faults = faults;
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
    .kernel = splitOnWrites<fifoRun<false>, fifoRun<true>>,
    .tableVictim = fifoVictim,
    .stream = &FIFO_STREAM,
    .evictionReason = fifoReason,
};
