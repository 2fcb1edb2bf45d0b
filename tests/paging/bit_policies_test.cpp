// The policies of reference and modified bits: nru, eclock, nfu and aging,
// each on a string worked by hand, the parameters that move their victims,
// their kernels against the step simulator at any parameters, and the frame
// set their kernels use.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "policies/frame_bits.h"

namespace {

} // namespace

// nru(period=4), 3 frames, on 1w 2 3 1 | 4 2w 5 3 | 1 4w 2 6 | 3 5 (ticks
// clear every R after references 4, 8 and 12; class = 2R + M, [pages]).
//   1w 2 3 fill frames 0-2; 1 hits. Tick: 1 class 1, 2 and 3 class 0.
//   4: class 0 holds frames 1 and 2: frame 1 (page 2). [1 4 3]
//   2w: classes 1 2 0: frame 2 (page 3); 2 is loaded modified, class 3.
//   5: classes 1 2 3: frame 0 (page 1, modified: write-back 1). [5 4 2]
//   3: classes 2 2 3: frame 0 (page 5). Tick: classes 0 0 1.
//   1: frame 0 (page 3). 4w and 2 hit: classes 2 3 3.
//   6: frame 0 (page 1). Tick: classes 0 1 1.  3: frame 0 (page 6).
//   5: classes 2 1 1: frame 1 (page 4, modified: write-back 2).
// 11 faults, 2 write-backs.
TEST(BitPolicies, NruTakesTheLowestClass)
{
    Trace t = traceOf({1, 2, 3, 1, 4, 2, 5, 3, 1, 4, 2, 6, 3, 5},
                      {true, false, false, false, false, true, false, false, false, true});
    expectCounts("nru(period=4)", t, 3, 11, 2);
}

// eclock, 3 frames, on 1w 2 3w 4 3 5 2 1 5w 3 4 1 4 2; frames as (R,M), h the
// hand. Step 1 looks for (0,0) changing nothing, step 2 for (0,1) clearing R.
//   1w 2 3w fill: (1,1) (1,0) (1,1), h 0.
//   4: step 1 finds none; step 2 clears all R, finds none: (0,1) (0,0)
//      (0,1); step 1 again takes frame 1 (page 2), h 2.
//   3 hits: frame 2 (1,1).
//   5: step 1 none; step 2 from frame 2 clears it and takes frame 0 (page 1,
//      modified: write-back 1), h 1. Now (1,0) (1,0) (0,1).
//   2: step 1 none; step 2 clears frame 1 and takes frame 2 (page 3,
//      modified: write-back 2), h 0. Now (1,0) (0,0) (1,0).
//   1: step 1 passes frame 0 and takes frame 1 (page 4), h 2.
//   5w hits: (1,1) (1,0) (1,0).
//   3: step 2 clears all, (0,1) (0,0) (0,0); step 1 from the hand takes
//      frame 2 (page 2), h 0.
//   4: step 1 passes frame 0, (0,1), and takes frame 1 (page 1), h 2.
//   1: step 2 clears frame 2 and takes frame 0 (page 5, modified:
//      write-back 3), h 1. Now (1,0) (1,0) (0,0).
//   4 hits.  2: step 1 takes frame 2 (page 3).
// 11 faults, 3 write-backs.
TEST(BitPolicies, EclockFollowsTheThreeSteps)
{
    Trace t = traceOf({1, 2, 3, 4, 3, 5, 2, 1, 5, 3, 4, 1, 4, 2},
                      {true, false, true, false, false, false, false, false, true});
    expectCounts("eclock", t, 3, 11, 3);
}

// nfu(period=3), 3 frames, on 1w 2 1 | 3 1 4 | 2w 5 4 | 3w 1 2 | 5 4; each
// tick adds R to the counters (c) and clears R.
//   1w 2 load, 1 hits. Tick: c 1 1.  3 loads into frame 2 (c 0); 1 hits.
//   4: c 1 1 0: frame 2 (page 3). Tick: R was set in frames 0 and 2: c 2 1 1.
//   2w hits.  5: c 2 1 1: frame 1 (page 2, modified: write-back 1).
//   4 hits. Tick: c 2 1 2.  3w: frame 1 (page 5).  1 hits.
//   2: c 2 0 2: frame 1 (page 3, modified: write-back 2). Tick: c 3 1 2.
//   5: c 3 1 2: frame 1 (page 2).  4 hits.
// 8 faults, 2 write-backs.
TEST(BitPolicies, NfuTakesTheSmallestCount)
{
    Trace t = traceOf({1, 2, 1, 3, 1, 4, 2, 5, 4, 3, 1, 2, 5, 4},
                      {true, false, false, false, false, false, true, false, false, true});
    expectCounts("nfu(period=3)", t, 3, 8, 2);
}

// aging(period=2,bits=4), 3 frames, on 1 2w | 3 1 | 4 3w | 2 4 | 1 2 | 5 1w
// | 4 3; at each tick counter = counter >> 1 | R << 3 (c), then R clear.
//   1 2w load. Tick: c 8 8.  3 loads (c 0), 1 hits. Tick: c 12 4 8.
//   4: frame 1 (page 2, modified: write-back 1).  3w hits. Tick: c 6 8 12.
//   2: frame 0 (page 1).  4 hits. Tick: c 8 12 6.
//   1: frame 2 (page 3, modified: write-back 2).  2 hits. Tick: c 12 6 8.
//   5: frame 1 (page 4).  1w hits. Tick: c 6 8 12.
//   4: frame 0 (page 2); loaded with c 0, so 3: frame 0 (page 4). Tick:
//   c 8 4 6.
// 9 faults, 2 write-backs; the states after each step are those below.
TEST(BitPolicies, AgingShiftsReferenceBitsIntoItsCounters)
{
    Trace t = traceOf({1, 2, 3, 1, 4, 3, 2, 4, 1, 2, 5, 1, 4, 3},
                      {false, true, false, false, false, true, false, false, false, false, false, true});
    expectCounts("aging(period=2,bits=4)", t, 3, 9, 2);

    // Counters and R bits of frames 0-2 after each step (empty frames 0).
    const std::uint64_t counters[][3] = {{0, 0, 0},  {8, 8, 0},  {8, 8, 0},  {12, 4, 8}, {12, 0, 8},
                                         {6, 8, 12}, {0, 8, 12}, {8, 12, 6}, {8, 12, 0}, {12, 6, 8},
                                         {12, 0, 8}, {6, 8, 12}, {0, 8, 12}, {8, 4, 6}};
    const char *const referenced[] = {"100", "000", "001", "000", "010", "000", "100",
                                      "000", "001", "000", "010", "000", "100", "000"};
    StepResult r = simulateSteps(parsePolicyChoice("aging(period=2,bits=4)"), viewOf(t), 3, true);
    ASSERT_EQ(r.width, 3u);
    ASSERT_EQ(r.states.size(), 3 * t.refs.size());
    for (std::size_t i = 0; i < t.refs.size(); i++)
        for (std::size_t f = 0; f < 3; f++) {
            const FrameState &s = r.states[3 * i + f];
            EXPECT_EQ(s.counter, counters[i][f]) << "step " << i << " frame " << f;
            EXPECT_EQ(s.referenced, referenced[i][f] == '1') << "step " << i << " frame " << f;
        }
}

// The textbook's 20-reference string with 3 frames, read only.
//   nru(period=1): every R is clear at a fault and every frame clean, so
//   frame 0 always goes: 10 faults; with period=2 the frame referenced just
//   before a fault at an odd position keeps its R and is spared: 12.
//   aging(period=1): a counter records which of the last bits references
//   were to its frame, so with bits=2 the page of neither of the last two
//   goes, the LRU page (no page comes twice in a row): 12, as lru; with
//   bits=1 the lowest frame that the previous reference missed goes: 13.
//   nfu(period=20): the one tick comes after the last reference, every
//   counter stays 0 and frame 0 always goes: 10.
TEST(BitPolicies, PeriodAndBitsMoveTheVictims)
{
    const std::pair<const char *, std::uint64_t> table[] = {
        {"nru(period=1)", 10},          {"nru(period=2)", 12},  {"aging(period=1,bits=2)", 12},
        {"aging(period=1,bits=1)", 13}, {"nfu(period=20)", 10},
    };
    Trace t = traceOf(TEXTBOOK_20);
    for (auto [policy, faults] : table)
        expectCounts(policy, t, 3, faults, 0);
}

// A 64-bit counter forgets a page left unreferenced for 64 ticks, however
// rich its history. aging(period=3,bits=64), 3 frames, pages a b d c = 1 2 3
// 4: a b d | a d d | a d d leave a with 111 and b with 001 in their top
// bits; 64 ticks of d d d shift both out; a b d sets just the top bit of a
// and of b, a tie that c breaks for the lowest frame, a's, so a faults
// again: 5 faults. A counter that kept a's old bits would evict b: 4.
TEST(BitPolicies, AgingCountersForgetAfterBitsTicks)
{
    std::vector<std::uint64_t> pages = {1, 2, 3, 1, 3, 3, 1, 3, 3};
    pages.insert(pages.end(), std::size_t{3} * 64, 3);
    pages.insert(pages.end(), {1, 2, 3, 4, 1});
    expectCounts("aging(period=3,bits=64)", traceOf(pages), 3, 5, 0);
}

// The generic check runs the defaults; these parameters reach the corners:
// a tick after every reference or never, counters of one bit or 64 (and
// frames left unreferenced for more than 64 ticks).
TEST(BitPolicies, KernelsAgreeWithTheStepSimulatorAtAnyParameters)
{
    const char *const choices[] = {"nru(period=1)",           "nru(period=3)",
                                   "nru(period=1000)",        "nfu(period=1)",
                                   "nfu(period=5)",           "aging(period=1,bits=1)",
                                   "aging(period=2,bits=3)",  "aging(period=1,bits=64)",
                                   "aging(period=3,bits=64)", "aging(period=1000,bits=2)"};
    Rng rng = makeRng(77);
    for (int round = 0; round < 60; round++) {
        std::uint64_t pages = 2 + rngBelow(rng, 60);
        std::size_t n = 1 + rngBelow(rng, 400);
        std::vector<std::uint64_t> string = randomString(rng, n, pages, 2, 6);
        Trace t = traceOf(string, randomWrites(rng, n, 1 + rngBelow(rng, 4)));
        for (const char *name : choices) {
            PolicyChoice c = parsePolicyChoice(name);
            for (std::uint64_t f = 1; f < t.pages.size(); f += 1 + rngBelow(rng, 4)) {
                Counts kernel = kernelCounts(c, t, f), step = stepCounts(c, t, f);
                ASSERT_EQ(kernel.faults, step.faults) << name << " frames " << f << " round " << round;
                ASSERT_EQ(kernel.writebacks, step.writebacks) << name << " frames " << f << " round " << round;
            }
        }
    }
}

// Random inserts, erases, finds and range moves on two sets of several sizes
// (one to four levels), against std::set.
TEST(FrameBits, AgreesWithAnOrderedSet)
{
    Rng rng = makeRng(12);
    for (std::uint32_t size : {1u, 63u, 64u, 65u, 4096u, 4097u, 300000u}) {
        FrameBits bits[2] = {makeFrameBits(size), makeFrameBits(size)};
        std::set<std::uint32_t> sets[2];
        // Positions cluster round a few centres, so words fill and empty.
        auto position = [&] {
            std::uint64_t centre = rngBelow(rng, 4) * size / 4;
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(size - 1, centre + rngBelow(rng, 200)));
        };
        for (int op = 0; op < 20000; op++) {
            std::size_t k = rngBelow(rng, 2);
            std::uint32_t p = position();
            switch (rngBelow(rng, 5)) {
            case 0:
                insert(bits[k], p);
                sets[k].insert(p);
                break;
            case 1:
                erase(bits[k], p);
                sets[k].erase(p);
                break;
            case 2: {
                std::uint32_t hi = p + static_cast<std::uint32_t>(rngBelow(rng, size - p + 1));
                moveRange(bits[k], bits[1 - k], p, hi);
                for (auto at = sets[k].lower_bound(p); at != sets[k].end() && *at < hi; at = sets[k].erase(at))
                    sets[1 - k].insert(*at);
                break;
            }
            default: {
                auto next = sets[k].lower_bound(p);
                auto cyclic = next != sets[k].end() ? next : sets[k].begin();
                ASSERT_EQ(findNext(bits[k], p), next == sets[k].end() ? NO_FRAME : *next);
                ASSERT_EQ(findCyclic(bits[k], p), cyclic == sets[k].end() ? NO_FRAME : *cyclic);
                ASSERT_EQ(contains(bits[k], p), sets[k].count(p) == 1);
            }
            }
            ASSERT_EQ(isEmpty(bits[k]), sets[k].empty()) << "size " << size << " op " << op;
        }
        moveAll(bits[0], bits[1]);
        sets[1].insert(sets[0].begin(), sets[0].end());
        EXPECT_TRUE(isEmpty(bits[0]));
        std::vector<std::uint32_t> members;
        for (std::uint32_t f = findNext(bits[1], 0); f != NO_FRAME; f = findNext(bits[1], f + 1))
            members.push_back(f);
        EXPECT_EQ(members, std::vector<std::uint32_t>(sets[1].begin(), sets[1].end())) << "size " << size;
    }
}
