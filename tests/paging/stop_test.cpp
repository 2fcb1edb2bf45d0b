// Work asked to stop through its caller's flag: a string with a stop flag
// is taken in short slices, each kernel counting over them what it counts
// over the whole string, and a run whose flag is set ends with WorkStopped
// from inside a kernel, the next-use pass and the runner alike.
#include <gtest/gtest.h>

#include "analysis/experiment.h"
#include "analysis/next_uses.h"
#include "fixtures.h"
#include "policies/lru_curve.h"

namespace {

// Slices of a few hundred references, for the life of a test.
struct ShortSlices {
    ShortSlices() { setKernelSlice(320); }
    ~ShortSlices() { setKernelSlice(KERNEL_SLICE); }
};

Trace stopTrace(bool writes)
{
    Rng rng{43};
    std::vector<std::uint64_t> pages = randomString(rng, 40000, 300, 3, 40);
    return traceOf(pages, writes ? randomWrites(rng, pages.size(), 4) : std::vector<bool>{});
}

TEST(Stop, EveryKernelCountsTheSameTakenInStopSlices)
{
    ShortSlices slices;
    const std::atomic<bool> go{false};
    for (bool writes : {false, true}) {
        Trace t = stopTrace(writes);
        SpillVector<std::uint32_t> next = nextUses(viewOf(t));
        RefView whole = viewOf(t, next.data());
        RefView sliced = whole;
        sliced.stop = &go;
        for (const PolicyDef *def : allPolicies())
            for (std::uint64_t frames : {1u, 7u, 64u, 250u}) {
                PolicyChoice c = choiceOf(def->name);
                Counts want = runCounts(c, whole, frames);
                Counts got = runCounts(c, sliced, frames);
                EXPECT_EQ(got.faults, want.faults) << def->name << " " << frames << " writes " << writes;
                EXPECT_EQ(got.writebacks, want.writebacks) << def->name << " " << frames << " writes " << writes;
                EXPECT_EQ(got.peakResident, want.peakResident) << def->name;
            }
        const std::vector<std::uint64_t> counts = {1, 10, 100, 250};
        std::optional<CurveCounts> want = lruCurve(whole, counts), got = lruCurve(sliced, counts);
        ASSERT_TRUE(want && got);
        EXPECT_EQ(got->faults, want->faults);
        EXPECT_EQ(got->writebacks, want->writebacks);
    }
}

TEST(Stop, WorkAskedToStopThrowsWorkStopped)
{
    const std::atomic<bool> stop{true};
    Trace t = stopTrace(true);
    SpillVector<std::uint32_t> next = nextUses(viewOf(t));
    RefView refs = viewOf(t, next.data());
    refs.stop = &stop;
    for (const PolicyDef *def : allPolicies())
        EXPECT_THROW(runCounts(choiceOf(def->name), refs, 64), WorkStopped) << def->name;
    EXPECT_THROW(lruCurve(refs, {1, 64}), WorkStopped);
    EXPECT_THROW(nextUses(refs), WorkStopped);

    // The runner, whether its tasks are runs, a curve, or sampled runs.
    for (const char *policy : {"opt", "lru"}) {
        Experiment e{{choiceOf(policy)}, {2, 8, 32}, false, nullptr, std::nullopt, {}};
        e.stop = &stop;
        EXPECT_THROW(runExperiment(t, e), WorkStopped) << policy;
        e.sampleRate = 0.5;
        EXPECT_THROW(runExperiment(t, e), WorkStopped) << policy;
    }
}

} // namespace
