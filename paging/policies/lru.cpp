#include <cstdint>
#include <vector>

#include "core/prefetch.h"
#include "policies/lru_curve.h"
#include "policies/policy.h"
#include "policies/policy_util.h"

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

std::uint32_t lruVictim(FrameTable &t)
{
    return firstFrame(t, [](const TableFrame &a, const TableFrame &b) { return a.lastUse < b.lastUse; });
}

} // namespace

extern const PolicyDef LRU_POLICY = {
    .name = "lru",
    .summary = "the page referenced least recently",
    .kernel = splitOnWrites<lruRun<false>, lruRun<true>>,
    .tableVictim = lruVictim,
    .curve = lruCurve,
    .shows = SHOWS_LAST_USE,
};
