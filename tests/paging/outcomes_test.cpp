// What each reference did, as the kernels of fixed allocation say it
// (runOutcomes), against the step simulator, which records it step by step.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/next_uses.h"
#include "analysis/step_sim.h"
#include "core/big_alloc.h"
#include "fixtures.h"
#include "policies/policy.h"

namespace {

// The outcomes the step simulator's records say: the victim's id, else a
// hit or a fault into a free frame.
std::vector<std::uint32_t> stepOutcomes(const PolicyChoice &c, const RefView &refs, std::uint64_t frames)
{
    std::vector<std::uint32_t> outcomes;
    for (const StepRecord &s : simulateSteps(c, refs, frames, true).steps)
        outcomes.push_back(s.hit ? OUTCOME_HIT : s.victim == NO_ID ? OUTCOME_FREE : s.victim);
    return outcomes;
}

std::uint64_t faultsAmong(const std::vector<std::uint32_t> &outcomes)
{
    std::uint64_t faults = 0;
    for (std::uint32_t o : outcomes)
        faults += o != OUTCOME_HIT;
    return faults;
}

} // namespace

// Every policy of fixed allocation in the registry, on random strings with
// and without writes, from 1 frame to past the distinct pages, its flags as
// bytes and as bits: each reference's outcome is the step simulator's, and
// the faults and write-backs are runCounts'.
TEST(Outcomes, KernelsAgreeWithTheStepSimulator)
{
    Rng rng = makeRng(4242);
    for (int round = 0; round < 120; round++) {
        const std::uint64_t pages = 1 + rngBelow(rng, 60);
        const std::size_t n = 1 + rngBelow(rng, 500);
        std::vector<std::uint64_t> string = randomString(rng, n, pages, 3, 4);
        Trace t = round % 2 == 0 ? traceOf(string)
                                 : traceOf(string, randomWrites(rng, n, 1 + static_cast<std::uint64_t>(round % 3)));
        SpillVector<std::uint32_t> next = nextUses(viewOf(t));
        const RefView refs = viewOf(t, next.data());
        const std::uint64_t distinct = refs.distinct;
        const bool asBits = round % 4 == 3;
        if (asBits)
            setBitsFrom(1);
        for (const PolicyDef *def : allPolicies()) {
            if (def->variable)
                continue;
            PolicyChoice c = choiceOf(def->name, 13);
            for (std::uint64_t f : {std::uint64_t{1}, std::uint64_t{2}, distinct / 2 + 1,
                                    std::max<std::uint64_t>(1, distinct - 1), distinct, distinct + 5}) {
                std::vector<std::uint32_t> outcomes(refs.n, 0);
                Counts got = runOutcomes(c, refs, f, outcomes.data());
                Counts counted = runCounts(c, refs, f);
                const std::string where = std::string(def->name) + " frames " + std::to_string(f) + " round " +
                                          std::to_string(round) + (asBits ? " (bits)" : "");
                ASSERT_EQ(outcomes, stepOutcomes(c, refs, f)) << where;
                ASSERT_EQ(faultsAmong(outcomes), counted.faults) << where;
                ASSERT_EQ(got.faults, counted.faults) << where;
                ASSERT_EQ(got.writebacks, counted.writebacks) << where;
            }
        }
        setBitsFrom(BITS_FROM);
    }
}

// A string taken a slice at a time (a stop flag, never raised) says the
// same outcomes as one taken whole: a kernel's log carries its place from
// slice to slice.
TEST(Outcomes, SlicesSayWhatTheWholeStringSays)
{
    Rng rng = makeRng(99);
    const std::size_t n = 3 * STOP_SLICE + 77;
    Trace t = traceOf(randomString(rng, n, 3000, 2, 50), randomWrites(rng, n, 4));
    SpillVector<std::uint32_t> next = nextUses(viewOf(t));
    const RefView whole = viewOf(t, next.data());
    const std::atomic<bool> go{false};
    RefView sliced = whole;
    sliced.stop = &go;
    for (const PolicyDef *def : allPolicies()) {
        if (def->variable)
            continue;
        PolicyChoice c = choiceOf(def->name, 5);
        std::vector<std::uint32_t> a(n), b(n);
        runOutcomes(c, whole, 200, a.data());
        runOutcomes(c, sliced, 200, b.data());
        ASSERT_EQ(a, b) << def->name;
        ASSERT_EQ(faultsAmong(a), runCounts(c, whole, 200).faults) << def->name;
    }
}

// A policy of variable allocation has no outcome a reference: asking is a
// fault of the caller's.
TEST(Outcomes, VariableAllocationHasNone)
{
    Trace t = traceOf(TEXTBOOK_20);
    std::vector<std::uint32_t> outcomes(t.refs.size(), 7);
    for (const PolicyDef *def : allPolicies()) {
        if (!def->variable)
            continue;
        EXPECT_THROW(runOutcomes(defaultChoice(*def), viewOf(t), 3, outcomes.data()), std::logic_error) << def->name;
    }
    EXPECT_EQ(outcomes, std::vector<std::uint32_t>(t.refs.size(), 7));
}
