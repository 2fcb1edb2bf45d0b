// Warm-up: the first references change every policy's state but are not
// counted. Checked against the step simulator, whose steps say which
// references fault and which evictions write back.
#include <gtest/gtest.h>

#include "analysis/experiment.h"
#include "core/error.h"
#include "fixtures.h"

namespace {

// The faults and write-backs of the steps from warm on.
Counts stepsFrom(const PolicyChoice &c, const Trace &t, std::uint64_t frames, std::size_t warm)
{
    SpillVector<std::uint32_t> next = nextUses(viewOf(t));
    StepResult r = simulateSteps(c, viewOf(t, next.data()), frames, true);
    // A step writes back a dirty victim, the dirty pages it releases, and
    // the pages it cleans (the records hold running totals of the last two).
    Counts counted;
    for (std::size_t i = warm; i < r.steps.size(); i++) {
        const StepRecord &step = r.steps[i];
        counted.faults += step.hit ? 0u : 1u;
        counted.writebacks += step.writeback ? 1u : 0u;
        for (std::uint32_t k = i == 0 ? 0 : r.steps[i - 1].released; k < step.released; k++)
            counted.writebacks += r.releasedDirty[k] ? 1u : 0u;
        counted.writebacks += step.cleaned - (i == 0 ? 0 : r.steps[i - 1].cleaned);
    }
    return counted;
}

} // namespace

// Every policy, fixed or variable, at every frame count and several warm-up
// lengths (none, one, most of the string): faults and write-backs are those
// of the steps after the warm-up. For variable allocation the resident set
// is counted over the same references: its sum is the whole string's less
// the warm-up's alone.
TEST(Warmup, CountsOnlyTheReferencesAfterIt)
{
    Rng rng = makeRng(31);
    for (int round = 0; round < 40; round++) {
        std::uint64_t pages = 2 + rngBelow(rng, 25);
        std::size_t n = 2 + rngBelow(rng, 200);
        std::vector<std::uint64_t> string = randomString(rng, n, pages, 3, 3);
        Trace t = round % 2 == 0 ? traceOf(string) : traceOf(string, randomWrites(rng, n, 3));
        SpillVector<std::uint32_t> next = nextUses(viewOf(t));
        RefView refs = viewOf(t, next.data());
        for (std::size_t warm : {std::size_t{0}, std::size_t{1}, n / 3, n - 1}) {
            RefView prefix = warmupOf(refs, warm);
            for (const PolicyDef *def : allPolicies()) {
                PolicyChoice c = choiceOf(def->name, 3);
                for (std::uint64_t f = 1; f <= t.pages.size() + 1; f++) {
                    Counts after = runCountsAfter(c, refs, prefix, f);
                    Counts expected = stepsFrom(c, t, f, warm);
                    ASSERT_EQ(after.faults, expected.faults) << def->name << " frames " << f << " warm " << warm;
                    ASSERT_EQ(after.writebacks, expected.writebacks) << def->name << " frames " << f;
                    if (!def->variable)
                        continue;
                    Counts whole = runCounts(c, refs, f);
                    double warmSum = 0;
                    if (warm > 0) {
                        Counts early = runCounts(c, prefix, f);
                        warmSum = early.meanResident * static_cast<double>(warm);
                    }
                    EXPECT_NEAR(after.meanResident * static_cast<double>(n - warm),
                                whole.meanResident * static_cast<double>(n) - warmSum, 1e-6)
                        << def->name;
                    EXPECT_LE(after.peakResident, whole.peakResident) << def->name;
                    break;
                }
            }
        }
    }
}

// The experiment runner with a warm-up: a curve (three or more counts) and
// the single runs agree; a warm-up that leaves nothing to count is refused.
TEST(Warmup, CurvesAgreeWithSingleRuns)
{
    Rng rng = makeRng(8);
    std::vector<std::uint64_t> string = randomString(rng, 3000, 300, 2, 40);
    for (const Trace &t : {traceOf(string), traceOf(string, randomWrites(rng, string.size(), 4))}) {
        Experiment e;
        e.policies = {choiceOf("lru"), choiceOf("fifo"), choiceOf("opt")};
        e.frames = {1, 5, 20, 100, 299, 300};
        e.warmup = 1000;
        Summary s = runExperiment(t, e);
        for (std::size_t p = 0; p < e.policies.size(); p++)
            for (std::size_t f = 0; f < e.frames.size(); f++) {
                Counts single = stepsFrom(e.policies[p], t, e.frames[f], 1000);
                EXPECT_EQ(s.faults[p][f], single.faults) << e.policies[p].label << " " << e.frames[f];
                EXPECT_EQ(s.writebacks[p][f], single.writebacks) << e.policies[p].label << " " << e.frames[f];
            }
        e.warmup = string.size();
        EXPECT_THROW(runExperiment(t, e), PagingError);
    }
}
