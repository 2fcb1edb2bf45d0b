#include <string>

#include "policies/frequency.h"
#include "policies/step_facts.h"

namespace {

// The victim has the most references since it was loaded, ties going to the
// page loaded earliest: the largest count, then the least load time.
template <bool Writes, bool Outcomes> Counts mfuRun(const Run &run)
{
    return frequencyRun<Writes, Outcomes>(
        run, [](std::uint64_t count, std::uint32_t loaded) { return (count << 32) | (0xFFFFFFFFu - loaded); });
}

std::uint32_t mfuVictim(FrameTable &t)
{
    return firstFrame(t, [](const TableFrame &a, const TableFrame &b) {
        return a.count > b.count || (a.count == b.count && a.loaded < b.loaded);
    });
}

// MFU's sentence: the victim's references since loaded, the most.
std::string mfuReason(const StepFacts &facts)
{
    return usesReason(facts, "most");
}

} // namespace

extern const PolicyDef MFU_POLICY = {
    .name = "mfu",
    .summary = "the most references since loaded (ties: loaded earliest)",
    .rule = "evicts the page referenced the most times since it was loaded; among pages tied on that count any may "
            "go (the solution takes the one loaded earliest).",
    .kernel =
        splitOnWritesAndOutcomes<mfuRun<false, false>, mfuRun<true, false>, mfuRun<false, true>, mfuRun<true, true>>,
    .tableVictim = mfuVictim,
    .shows = SHOWS_USES,
    .evictionReason = mfuReason,
    .tiedFrames = sameUsesTies,
};
