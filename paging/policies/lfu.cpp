#include <string>

#include "policies/frequency.h"
#include "policies/step_facts.h"

namespace {

// The victim has the fewest references since it was loaded, ties going to the
// page loaded earliest: the least (count, load time), which the complement
// puts at the top of the heap.
template <bool Writes, bool Outcomes> Counts lfuRun(const Run &run)
{
    return frequencyRun<Writes, Outcomes>(
        run, [](std::uint64_t count, std::uint32_t loaded) { return ~((count << 32) | loaded); });
}

std::uint32_t lfuVictim(FrameTable &t)
{
    return firstFrame(t, [](const TableFrame &a, const TableFrame &b) {
        return a.count < b.count || (a.count == b.count && a.loaded < b.loaded);
    });
}

// LFU's sentence: the victim's references since loaded, the fewest.
std::string lfuReason(const StepFacts &facts)
{
    return usesReason(facts, "fewest");
}

} // namespace

extern const PolicyDef LFU_POLICY = {
    .name = "lfu",
    .summary = "the fewest references since loaded (ties: loaded earliest)",
    .rule = "evicts the page referenced the fewest times since it was loaded; among pages tied on that count any may "
            "go (the solution takes the one loaded earliest).",
    .kernel =
        splitOnWritesAndOutcomes<lfuRun<false, false>, lfuRun<true, false>, lfuRun<false, true>, lfuRun<true, true>>,
    .tableVictim = lfuVictim,
    .shows = SHOWS_USES,
    .evictionReason = lfuReason,
    .tiedFrames = sameUsesTies,
};
