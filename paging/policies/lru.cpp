#include <algorithm>
#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/limits.h"
#include "core/prefetch.h"
#include "policies/lru_curve.h"
#include "policies/policy.h"
#include "policies/policy_util.h"
#include "policies/step_facts.h"

namespace {

// Exact LRU without a list. lastUse[id] is the position of page id's last
// reference while it is resident, NO_ID while it is not; every position
// before tail is the last use of no resident page. The least recent resident
// page is then the page of the first position from tail on that is its
// page's last use, so an eviction scans forward from tail to it. tail only
// moves forward, so the scans cost at most one step a reference in all.
// Unlike a linked list, whose tail is walked a dependent miss at a time,
// the scan reads the string in order and each step's lastUse entry is known
// AHEAD steps early and fetched then, as is each reference's.
template <bool Writes> Counts lruRun(const Run &run)
{
    DirtyPages<Writes> dirty(run.refs);
    std::vector<std::uint32_t> lastUse(run.refs.distinct, NO_ID);
    const std::uint32_t *refs = run.refs.refs;
    std::size_t tail = 0;
    std::uint32_t resident = 0;
    std::uint64_t faults = 0;
    constexpr std::size_t AHEAD = 16;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < run.refs.n)
                prefetch(&lastUse[refs[i + AHEAD]]);
            const std::uint32_t id = refs[i];
            dirty.touch(id, i);
            if (lastUse[id] == NO_ID) {
                faults++;
                if (resident < run.frames) {
                    resident++;
                } else {
                    while (lastUse[refs[tail]] != tail) {
                        tail++;
                        if (tail + AHEAD < i)
                            prefetch(&lastUse[refs[tail + AHEAD]]);
                    }
                    const std::uint32_t victim = refs[tail++];
                    lastUse[victim] = NO_ID;
                    dirty.evict(victim);
                }
            }
            lastUse[id] = static_cast<std::uint32_t>(i);
        }
    });
    return Counts{faults, dirty.writebacks};
}

std::atomic<std::size_t> streamWindow{LRU_STREAM_WINDOW};

constexpr std::size_t FAR_AHEAD_FROM = std::size_t{1} << 24; // pages from which the run fetches farther ahead

// The run over batches: lruRun's, lastUse grown as new ids arrive and the
// string from tail on kept in window, a batch a vector, window.front()[at]
// being the id at tail; batches wholly behind tail are let go of. pages is
// the number of ids seen, now the position of the next batch's first id,
// held the ids in window.
struct LruStream {
    std::uint32_t frames = 0;
    std::vector<std::uint32_t> lastUse;
    std::uint32_t pages = 0;
    std::deque<std::vector<std::uint32_t>> window;
    std::size_t at = 0;
    std::size_t held = 0;
    std::size_t tail = 0;
    std::size_t now = 0;
    std::uint32_t resident = 0;
    std::uint64_t faults = 0;
};

// The batch's steps, each reference's lastUse entry and the scan's fetched
// AHEAD ids early. The batch is in s.window already.
template <std::size_t AHEAD> void lruStreamSteps(LruStream &s, const std::uint32_t *ids, std::size_t count)
{
    std::uint32_t *lastUse = s.lastUse.data();
    for (std::size_t i = 0; i < count; i++) {
        if (i + AHEAD < count)
            prefetch(&lastUse[ids[i + AHEAD]]);
        const std::uint32_t id = ids[i];
        s.pages = std::max(s.pages, id + 1);
        if (lastUse[id] == NO_ID) {
            s.faults++;
            if (s.resident < s.frames) {
                s.resident++;
            } else {
                for (;;) {
                    const std::vector<std::uint32_t> &front = s.window.front();
                    if (s.at + AHEAD < front.size())
                        prefetch(&lastUse[front[s.at + AHEAD]]);
                    const std::uint32_t page = front[s.at];
                    const bool victim = lastUse[page] == s.tail;
                    s.tail++;
                    if (++s.at == front.size()) {
                        s.held -= front.size();
                        s.window.pop_front();
                        s.at = 0;
                    }
                    if (victim) {
                        lastUse[page] = NO_ID;
                        break;
                    }
                }
            }
        }
        lastUse[id] = static_cast<std::uint32_t>(s.now + i);
    }
    s.now += count;
}

bool lruStreamFeed(StreamRun &run, const std::uint32_t *ids, std::size_t count)
{
    LruStream &s = std::any_cast<LruStream &>(run.state);
    // Grown by a quarter: at tens of millions of pages doubling would hold
    // up to twice the room needed, a few hundred MB.
    if (s.lastUse.size() < std::size_t{s.pages} + count)
        s.lastUse.resize(std::max(std::size_t{s.pages} + count, s.lastUse.size() + s.lastUse.size() / 4), NO_ID);
    s.window.emplace_back(ids, ids + count);
    s.held += count;
    // Far out of the caches each step waits longer, so it fetches farther ahead.
    if (s.lastUse.size() >= FAR_AHEAD_FROM)
        lruStreamSteps<32>(s, ids, count);
    else
        lruStreamSteps<16>(s, ids, count);
    return s.held <= streamWindow.load();
}

constexpr StreamKernel LRU_STREAM = {startStream<LruStream>, lruStreamFeed, streamFaults<LruStream>};

std::uint32_t lruVictim(FrameTable &t)
{
    return firstFrame(t, [](const TableFrame &a, const TableFrame &b) { return a.lastUse < b.lastUse; });
}

// LRU's sentence: when the victim was last used.
std::string lruReason(const StepFacts &facts)
{
    return ", last used at step " + std::to_string(facts.lastUse[facts.victim]);
}

} // namespace

extern const PolicyDef LRU_POLICY = {
    .name = "lru",
    .summary = "the page referenced least recently",
    .rule = "evicts the page referenced least recently.",
    .kernel = splitOnWrites<lruRun<false>, lruRun<true>>,
    .tableVictim = lruVictim,
    .curve = lruCurve,
    .stream = &LRU_STREAM,
    .shows = SHOWS_LAST_USE,
    .evictionReason = lruReason,
};

void setLruStreamWindow(std::size_t ids) noexcept
{
    streamWindow.store(ids);
}
