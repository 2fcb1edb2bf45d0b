// The eight policies: published and hand-worked fault counts, the fast
// kernels against the step simulator, and the properties every run must have.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "policy.h"
#include "random_strings.h"
#include "replsim.h"
#include "rng.h"
#include "simple.h"
#include "trace.h"

namespace {

const std::vector<std::uint64_t> silberschatz = {7, 0, 1, 2, 0, 3, 0, 4, 2, 3, 0, 3, 2, 1, 2, 0, 1, 7, 0, 1};
const std::vector<std::uint64_t> belady = {1, 2, 3, 4, 1, 2, 5, 1, 2, 3, 4, 5};

std::uint64_t kernelFaults(Policy p, const Trace &t, std::uint64_t frames, std::uint64_t seed = 1)
{
    BigVector<std::uint32_t> next = nextUses(t.refs.data(), t.refs.size(), static_cast<std::uint32_t>(t.pages.size()));
    return faultsFor(p, t.refs.data(), t.refs.size(), static_cast<std::uint32_t>(t.pages.size()), frames, next.data(),
                     seed);
}

std::uint64_t simpleFaults(Policy p, const Trace &t, std::uint64_t frames, std::uint64_t seed = 1)
{
    BigVector<std::uint32_t> next = nextUses(t.refs.data(), t.refs.size(), static_cast<std::uint32_t>(t.pages.size()));
    return simulateSimple(p, t, frames, next.data(), seed, false).faults;
}

struct Golden {
    const std::vector<std::uint64_t> *pages;
    Policy policy;
    std::uint64_t frames;
    std::uint64_t faults;
};

}  // namespace

TEST(Policies, GoldenTables)
{
    const std::vector<Golden> table = {
        // Silberschatz, Operating System Concepts: the 20-reference string.
        {&silberschatz, Policy::fifo, 3, 15}, {&silberschatz, Policy::lru, 3, 12}, {&silberschatz, Policy::opt, 3, 9},
        {&silberschatz, Policy::fifo, 4, 10}, {&silberschatz, Policy::lru, 4, 8},  {&silberschatz, Policy::opt, 4, 8},
        {&silberschatz, Policy::fifo, 1, 20}, {&silberschatz, Policy::opt, 6, 6},  {&silberschatz, Policy::lru, 9, 6},
        // Belady's string: FIFO's anomaly between 3 and 4 frames.
        {&belady, Policy::fifo, 3, 9}, {&belady, Policy::fifo, 4, 10}, {&belady, Policy::lru, 3, 10},
        {&belady, Policy::lru, 4, 8},  {&belady, Policy::opt, 3, 7},   {&belady, Policy::opt, 4, 6},
        // Worked by hand on Belady's string with 3 frames.
        {&belady, Policy::clock, 3, 9}, {&belady, Policy::lfu, 3, 10}, {&belady, Policy::mfu, 3, 9},
        {&belady, Policy::mru, 3, 7},   {&belady, Policy::fifo, 2, 12}, {&belady, Policy::mru, 1, 12},
    };
    for (const Golden &g : table) {
        Trace t = traceOf(*g.pages);
        SCOPED_TRACE(std::string(policyInfo(g.policy).name) + " with " + std::to_string(g.frames) + " frames");
        EXPECT_EQ(kernelFaults(g.policy, t, g.frames), g.faults);
        EXPECT_EQ(simpleFaults(g.policy, t, g.frames), g.faults);
    }
}

TEST(Policies, GeneratorIsSplitMix64)
{
    // Published SplitMix64 outputs for seed 1234567.
    Rng rng = makeRng(1234567);
    const std::uint64_t expected[] = {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull,
                                      4593380528125082431ull, 16408922859458223821ull};
    for (std::uint64_t e : expected)
        EXPECT_EQ(rngNext(rng), e);
    for (std::uint64_t bound : {1ull, 2ull, 3ull, 7ull, 1000ull, (1ull << 63) + 5}) {
        for (int i = 0; i < 1000; i++)
            ASSERT_LT(rngBelow(rng, bound), bound);
    }
}

TEST(Policies, KernelsAgreeWithTheStepSimulator)
{
    Rng rng = makeRng(2024);
    for (int round = 0; round < 300; round++) {
        std::uint64_t pages = 1 + rngBelow(rng, 40);
        std::size_t n = 1 + rngBelow(rng, 400);
        Trace t = traceOf(randomString(rng, n, pages, 3, 3));
        for (const PolicyInfo &info : POLICIES) {
            for (std::uint64_t f = 1; f <= t.pages.size() + 1; f++) {
                ASSERT_EQ(kernelFaults(info.policy, t, f, 9), simpleFaults(info.policy, t, f, 9))
                    << info.name << " frames " << f << " round " << round;
            }
        }
    }
}

TEST(Policies, OptIsBestAndStackPoliciesNeverRise)
{
    Rng rng = makeRng(77);
    for (int round = 0; round < 200; round++) {
        std::size_t n = 1 + rngBelow(rng, 300);
        std::uint64_t pages = 1 + rngBelow(rng, 30);
        Trace t = traceOf(randomString(rng, n, pages, 0, 0));
        std::uint64_t lastLru = n + 1, lastOpt = n + 1;
        for (std::uint64_t f = 1; f <= pages + 1; f++) {
            std::uint64_t opt = kernelFaults(Policy::opt, t, f);
            for (const PolicyInfo &info : POLICIES)
                ASSERT_LE(opt, kernelFaults(info.policy, t, f)) << info.name << " frames " << f;
            std::uint64_t lru = kernelFaults(Policy::lru, t, f);
            ASSERT_LE(lru, lastLru);
            ASSERT_LE(opt, lastOpt);
            lastLru = lru;
            lastOpt = opt;
            ASSERT_GE(opt, t.pages.size());
        }
    }
}

TEST(Policies, FourFramesAgreeWithTheLabSimulator)
{
    for (unsigned seed = 1; seed <= 200; seed++) {
        std::srand(seed);
        std::vector<std::uint64_t> string(OPTION);
        if (seed % 2) {
            labAddresses(page_queue, LabStep::emitThenAdvance);
            for (int i = 0; i < OPTION; i++)
                page_num[i] = page_queue[i] / 10;
        } else {
            for (int &p : page_num)
                p = std::rand() % (5 + static_cast<int>(seed % 20));
        }
        for (int i = 0; i < OPTION; i++)
            string[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(page_num[i]);
        Trace t = traceOf(string);
        const std::pair<void (*)(), Policy> pairs[] = {{FIFO, Policy::fifo}, {LRU, Policy::lru}, {OPT, Policy::opt}};
        for (auto [labPolicy, policy] : pairs) {
            testing::internal::CaptureStdout();
            labPolicy();
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(kernelFaults(policy, t, 4), static_cast<std::uint64_t>(fault)) << policyInfo(policy).name;
        }
    }
}

TEST(Policies, StepRecordsShowVictimsAndFrames)
{
    Trace t = traceOf(silberschatz);
    BigVector<std::uint32_t> next = nextUses(t.refs.data(), t.refs.size(), static_cast<std::uint32_t>(t.pages.size()));
    SimpleResult r = simulateSimple(Policy::fifo, t, 3, next.data(), 1, true);
    ASSERT_EQ(r.steps.size(), silberschatz.size());
    // Step 4 (page 2) evicts 7 from frame 0; step 5 (page 0) is a hit in
    // frame 1; step 6 (page 3) evicts 0 from frame 1.
    EXPECT_FALSE(r.steps[3].hit);
    EXPECT_EQ(t.pages[r.steps[3].victim], 7u);
    EXPECT_EQ(r.steps[3].frame, 0u);
    EXPECT_TRUE(r.steps[4].hit);
    EXPECT_EQ(r.steps[4].frame, 1u);
    EXPECT_EQ(r.steps[4].victim, NO_ID);
    EXPECT_EQ(t.pages[r.steps[5].victim], 0u);
    EXPECT_EQ(r.steps[5].frame, 1u);
    EXPECT_EQ(r.steps[0].victim, NO_ID);
}

TEST(Policies, RandomIsRepeatableForASeedAndVariesAcrossSeeds)
{
    Rng rng = makeRng(31);
    Trace t = traceOf(randomString(rng, 2000, 60, 0, 0));
    std::vector<std::uint64_t> faults;
    for (std::uint64_t seed = 1; seed <= 8; seed++) {
        std::uint64_t f = kernelFaults(Policy::random, t, 20, seed);
        EXPECT_EQ(f, kernelFaults(Policy::random, t, 20, seed));
        faults.push_back(f);
    }
    std::sort(faults.begin(), faults.end());
    EXPECT_NE(faults.front(), faults.back());
}
