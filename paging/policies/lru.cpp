#include <algorithm>
#include <any>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <utility>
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
// a few steps early (AHEAD, FAR_AHEAD) and fetched then, as is each
// reference's.
//
// A run's state between batches of references: now is the position of the
// next batch's first reference.
struct Lru {
    std::uint32_t frames = 0;
    std::vector<std::uint32_t> lastUse;
    std::size_t tail = 0;
    std::size_t now = 0;
    std::uint32_t resident = 0;
    std::uint64_t faults = 0;
};

// How far ahead the steps fetch lastUse entries: AHEAD, or FAR_AHEAD from
// FAR_AHEAD_FROM pages on, where each fetch waits longer.
constexpr std::size_t AHEAD = 16;     // measured: 35% less time at 7.6M pages than none, nothing at 0.76M
constexpr std::size_t FAR_AHEAD = 32; // measured: 20% less time than AHEAD at 20.6M pages, 18% at 37M
constexpr std::size_t FAR_AHEAD_FROM = std::size_t{1} << 24; // measured: below it FAR_AHEAD costs 11% (7.6M pages)

// The string from tail on when the whole string is in memory: refs. Taken
// by value, so that refs stays in a register through the steps.
struct WholeString {
    const std::uint32_t *refs;
};

// The scan of an eviction over a whole string: moves tail past the least
// recent resident page, now being the position of the reference that
// faults, and returns that page.
template <std::size_t Reach>
std::uint32_t leastRecent(WholeString string, const std::uint32_t *lastUse, std::size_t &tail, std::size_t now)
{
    const std::uint32_t *refs = string.refs;
    while (lastUse[refs[tail]] != tail) {
        tail++;
        if (tail + Reach < now)
            prefetch(&lastUse[refs[tail + Reach]]);
    }
    return refs[tail++];
}

// The string from tail on when it comes in batches: a batch a vector,
// batches.front()[at] being the id at tail; batches wholly behind tail are
// let go of. held is the number of ids in batches.
struct Window {
    std::deque<std::vector<std::uint32_t>> batches;
    std::size_t at = 0;
    std::size_t held = 0;
};

// leastRecent over a window.
template <std::size_t Reach>
std::uint32_t leastRecent(Window *at, const std::uint32_t *lastUse, std::size_t &tail, std::size_t)
{
    Window &window = *at;
    for (;;) {
        const std::vector<std::uint32_t> &front = window.batches.front();
        if (window.at + Reach < front.size())
            prefetch(&lastUse[front[window.at + Reach]]);
        const std::uint32_t page = front[window.at];
        const bool victim = lastUse[page] == tail;
        tail++;
        if (++window.at == front.size()) {
            window.held -= front.size();
            window.batches.pop_front();
            window.at = 0;
        }
        if (victim)
            return page;
    }
}

// Takes ids, the next references of the string, into s (whose lastUse has
// room for every id) and dirty, fetching entries Reach steps early; string
// (a WholeString or a Window *) holds the string from s.tail to the end of
// ids.
template <std::size_t Reach, bool Writes, bool Outcomes, class String>
void lruSteps(Lru &s, String string, DirtyPages<Writes, Outcomes> &dirtyPages, std::span<const std::uint32_t> ids)
{
    // dirty is moved into a local for the steps: a byte stored through a
    // reference to it could alias its pointers, which would then be loaded
    // again at every step.
    DirtyPages<Writes, Outcomes> dirty = std::move(dirtyPages);
    std::uint32_t *lastUse = s.lastUse.data();
    const std::uint32_t frames = s.frames;
    const std::size_t now = s.now;
    std::size_t tail = s.tail;
    std::uint32_t resident = s.resident;
    std::uint64_t faults = s.faults;
    // p runs over positions in the string, ids[p - now] being reference p.
    const std::size_t end = now + ids.size();
    for (std::size_t p = now; p < end; p++) {
        if (p + Reach < end)
            prefetch(&lastUse[ids[p - now + Reach]]);
        const std::uint32_t id = ids[p - now];
        dirty.touch(id, p);
        if (lastUse[id] == NO_ID) {
            faults++;
            if (resident < frames) {
                resident++;
            } else {
                const std::uint32_t victim = leastRecent<Reach>(string, lastUse, tail, p);
                lastUse[victim] = NO_ID;
                dirty.evict(victim);
            }
        }
        lastUse[id] = static_cast<std::uint32_t>(p);
    }
    s.now = end;
    s.tail = tail;
    s.resident = resident;
    s.faults = faults;
    dirtyPages = std::move(dirty);
}

// lruSteps, farther ahead once lastUse outgrows the nearer caches by far.
template <bool Writes, bool Outcomes, class String>
void lruStepsAhead(Lru &s, String string, DirtyPages<Writes, Outcomes> &dirty, std::span<const std::uint32_t> ids)
{
    if (s.lastUse.size() >= FAR_AHEAD_FROM)
        lruSteps<FAR_AHEAD>(s, string, dirty, ids);
    else
        lruSteps<AHEAD>(s, string, dirty, ids);
}

template <bool Writes, bool Outcomes> Counts lruRun(const Run &run)
{
    DirtyPages<Writes, Outcomes> dirty(run);
    Lru s{.frames = run.frames, .lastUse = std::vector<std::uint32_t>(run.refs.distinct, NO_ID)};
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        lruStepsAhead(s, WholeString{run.refs.refs}, dirty, {run.refs.refs + begin, end - begin});
    });
    return Counts{s.faults, dirty.writebacks};
}

std::atomic<std::size_t> streamWindow{LRU_STREAM_WINDOW};

// The run over batches: lruRun's, lastUse grown as new ids arrive and the
// string from tail on kept in window; pages is one past the largest id taken.
struct LruStream : Lru {
    Window window;
    std::uint32_t pages = 0;
};

bool lruStreamFeed(StreamRun &run, const std::uint32_t *ids, std::size_t count)
{
    LruStream &s = std::any_cast<LruStream &>(run.state);
    // Grown by a quarter: at tens of millions of pages doubling would hold
    // up to twice the room needed, a few hundred MB.
    s.pages = pagesThrough(s.pages, ids, count);
    if (s.lastUse.size() < s.pages)
        s.lastUse.resize(std::max<std::size_t>(s.pages, s.lastUse.size() + s.lastUse.size() / 4), NO_ID);
    s.window.batches.emplace_back(ids, ids + count);
    s.window.held += count;
    DirtyPages<false> clean(RefView{});
    lruStepsAhead(s, &s.window, clean, {ids, count});
    return s.window.held <= streamWindow.load();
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
    .kernel =
        splitOnWritesAndOutcomes<lruRun<false, false>, lruRun<true, false>, lruRun<false, true>, lruRun<true, true>>,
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
