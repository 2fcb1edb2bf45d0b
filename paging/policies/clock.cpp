#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/prefetch.h"
#include "policies/policy.h"
#include "policies/policy_util.h"

namespace {

// Second chance. Each frame has a reference bit, set when its page is loaded
// or hit; on a fault with every frame full the hand clears set bits until it
// reaches a clear one, whose page is the victim, and then moves one frame on.
// Once frameOf outgrows the nearer caches, each reference's entry is fetched
// AHEAD references early, and after each eviction the entry of the page LEAD
// frames past the hand, which is the victim unless its bit is set then.
template <bool Writes> Counts clockRun(const Run &run)
{
    DirtyPages<Writes> dirty(run.refs);
    std::vector<std::uint32_t> frameOf(run.refs.distinct, NO_ID);
    std::vector<std::uint32_t> pageIn(run.frames);
    std::vector<std::uint8_t> referenced(run.frames, 0);
    std::uint32_t filled = 0;
    std::uint32_t hand = 0;
    std::uint64_t faults = 0;
    constexpr std::size_t AHEAD = 16;
    const bool ahead = fetchesAhead(run, 32);
    const std::uint32_t LEAD = std::min<std::uint32_t>(8, run.frames - 1);
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            if (ahead && i + AHEAD < run.refs.n)
                prefetch(&frameOf[run.refs.refs[i + AHEAD]]);
            std::uint32_t id = run.refs.refs[i];
            std::uint32_t frame = frameOf[id];
            if (frame != NO_ID) {
                referenced[frame] = 1;
                dirty.touch(id, i);
                continue;
            }
            faults++;
            if (filled < run.frames) {
                frame = filled++;
            } else {
                while (referenced[hand]) {
                    referenced[hand] = 0;
                    hand = hand + 1 == run.frames ? 0 : hand + 1;
                }
                frame = hand;
                frameOf[pageIn[frame]] = NO_ID;
                dirty.evict(pageIn[frame]);
                hand = hand + 1 == run.frames ? 0 : hand + 1;
                if (ahead)
                    prefetch(&frameOf[pageIn[hand + LEAD < run.frames ? hand + LEAD : hand + LEAD - run.frames]]);
            }
            frameOf[id] = frame;
            pageIn[frame] = id;
            referenced[frame] = 1;
            dirty.touch(id, i);
        }
    });
    return Counts{faults, dirty.writebacks};
}

std::uint32_t clockVictim(FrameTable &t)
{
    auto size = static_cast<std::uint32_t>(t.frames.size());
    while (t.frames[t.hand].referenced) {
        t.frames[t.hand].referenced = false;
        t.hand = (t.hand + 1) % size;
    }
    std::uint32_t victim = t.hand;
    t.hand = (t.hand + 1) % size;
    return victim;
}

} // namespace

extern const PolicyDef CLOCK_POLICY = {
    .name = "clock",
    .summary = "second chance: the first frame from the hand on whose bit is clear",
    .kernel = splitOnWrites<clockRun<false>, clockRun<true>>,
    .tableVictim = clockVictim,
};
