#include <cstdint>
#include <string>
#include <vector>

#include "policies/policy.h"
#include "policies/step_facts.h"

namespace {

// The most recently referenced page is always that of the previous
// reference, resident since it was just hit or loaded: it is the victim.
template <bool Writes, bool Outcomes> Counts mruRun(const Run &run)
{
    DirtyPages<Writes, Outcomes> dirty(run);
    std::vector<std::uint8_t> resident(run.refs.distinct, 0);
    std::uint32_t filled = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i++) {
            std::uint32_t id = run.refs.refs[i];
            dirty.touch(id, i);
            if (resident[id])
                continue;
            faults++;
            if (filled < run.frames) {
                filled++;
            } else {
                resident[run.refs.refs[i - 1]] = 0;
                dirty.evict(run.refs.refs[i - 1]);
            }
            resident[id] = 1;
        }
    });
    return Counts{faults, dirty.writebacks};
}

std::uint32_t mruVictim(FrameTable &t)
{
    return firstFrame(t, [](const TableFrame &a, const TableFrame &b) { return a.lastUse > b.lastUse; });
}

// MRU's sentence: the victim was used last of all.
std::string mruReason(const StepFacts &facts)
{
    return ", last used at step " + std::to_string(facts.lastUse[facts.victim]) + " (the most recent)";
}

} // namespace

extern const PolicyDef MRU_POLICY = {
    .name = "mru",
    .summary = "the page referenced most recently",
    .rule = "evicts the page referenced most recently.",
    .kernel =
        splitOnWritesAndOutcomes<mruRun<false, false>, mruRun<true, false>, mruRun<false, true>, mruRun<true, true>>,
    .tableVictim = mruVictim,
    .shows = SHOWS_LAST_USE,
    .evictionReason = mruReason,
};
