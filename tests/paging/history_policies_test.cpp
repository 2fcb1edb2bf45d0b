// The policies that rank frames by when they were used: wsclock and lru-k.
// Hand-worked examples against both the kernel and the step table, what
// their parameters change, and the limits at which they become fifo and lru.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace {

struct Expected {
    std::uint64_t faults;
    std::uint64_t writebacks;
};

// Checks the counts of the kernel and of the step simulator alike.
void expectCounts(const std::string &policy, const Trace &t, std::uint64_t frames, Expected e)
{
    expectCounts(policy, t, frames, e.faults, e.writebacks);
}

// The frames' (R, M, counter) after step `step` (0-based) of a step table.
std::vector<FrameState> statesAfter(const StepResult &r, std::size_t step)
{
    auto first = r.states.begin() + static_cast<std::ptrdiff_t>(step * r.width);
    return {first, first + r.width};
}

void expectStates(const std::vector<FrameState> &got, const std::vector<FrameState> &want, std::size_t step)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t f = 0; f < want.size(); f++) {
        EXPECT_EQ(got[f].referenced, want[f].referenced) << "step " << step << " frame " << f;
        EXPECT_EQ(got[f].modified, want[f].modified) << "step " << step << " frame " << f;
        EXPECT_EQ(got[f].counter, want[f].counter) << "step " << step << " frame " << f;
    }
}

const std::vector<std::uint64_t> WSCLOCK_PAGES = {1, 2, 3, 4, 4, 4, 4, 5, 6, 5, 6, 4, 7, 8};
const std::vector<bool> WSCLOCK_WRITES = {true,  true,  false, false, false, false, false,
                                          false, false, true,  true,  true,  false, false};

// Two references each to 1 and 2, a scan of 3 4 5, then 1 and 2 again.
const std::vector<std::uint64_t> SCAN = {1, 2, 1, 2, 3, 4, 5, 1, 2};

} // namespace

// wsclock(tau=2), 3 frames, on 1w 2w 3 4 4 4 4 5 6 5w 6w 4w 7 8; time is the
// position from 0, a frame is written page R M T ("-" for a clear bit), and
// old means now - T > 2.
//  0-2  1w 2w 3 fill frames 0-2: 1 R M T0, 2 R M T1, 3 R - T2; hand at 0.
//  3  4: no frame has R clear, so the hand clears R and sets T = 3 on all
//        three and is back at frame 0 having scheduled no write-back; the
//        first clean frame from 0 is frame 2 (frames 0 and 1 are dirty):
//        3 goes. Hand at 0. Frames: 1 - M T3, 2 - M T3, 4 R - T3.
//  4-6  4 4 4: hits; T stays 3.
//  7  5: frame 0 is old (7 - 3 > 2) and dirty: a write-back is scheduled
//        (1) and it is clean now; frame 1 likewise (2); frame 2 has R: clear
//        it, T = 7. Back at frame 0 with write-backs scheduled, the hand goes
//        on to the first old clean frame: frame 0, so 1 goes, clean. Hand at
//        1. Page 2 was written back and stays. Frames: 5 R - T7, 2 - - T3,
//        4 - - T7.
//  8  6: frame 1 is old and clean: 2 goes, no write-back. Hand at 2.
//        Frames: 5 R - T7, 6 R - T8, 4 - - T7.
//  9-11 5w 6w 4w: hits, setting R and M on all three.
// 12  7: the hand clears R on frames 2, 0, 1 (T = 12) and is back at 2
//        having scheduled nothing; every frame is dirty, so the frame at the
//        hand, 4, goes: a write-back (3). Hand at 0. Frames: 5 - M T12,
//        6 - M T12, 7 R - T12.
// 13  8: frames 0 and 1 have R clear but are young (13 - 12 <= 2) and are
//        passed; frame 2 has R: cleared, T = 13. Back at 0, nothing
//        scheduled: the first clean frame from 0 is frame 2, so 7 goes.
// Faults: 8 (0, 1, 2, 3, 7, 8, 12, 13). Write-backs: 3 (two scheduled, one
// eviction of a dirty page).
//
// After a turn that cleaned a frame the victim is the frame cleaned, not an
// earlier clean one: on 1w 2 3 4 3 4 4 5 3, at 3 the hand clears every R,
// cleans nothing and takes the first clean frame from 0, frame 1 (page 2),
// leaving the hand at 2; 3 and 4 are hit. At 7, page 5: frame 2 has R (cleared, T = 7), frame 0 is old and
// dirty (cleaned: one write-back), frame 1 has R (cleared); back at frame 2
// the first old clean frame is frame 0, so 1 goes, and 3 at 8 is a hit.
// Faults 5, write-backs 1.
TEST(HistoryPolicies, WsclockHandWorked)
{
    Trace t = traceOf(WSCLOCK_PAGES, WSCLOCK_WRITES);
    expectCounts("wsclock(tau=2)", t, 3, {8, 3});
    expectCounts("wsclock(tau=2)", traceOf({1, 2, 3, 4, 3, 4, 4, 5, 3}, {true}), 3, {5, 1});

    StepResult r = simulateSteps(parsePolicyChoice("wsclock(tau=2)"), viewOf(t), 3, true);
    ASSERT_EQ(r.steps.size(), WSCLOCK_PAGES.size());
    const std::uint32_t victims[] = {NO_ID, NO_ID, NO_ID, 2, NO_ID, NO_ID, NO_ID, 0, 1, NO_ID, NO_ID, NO_ID, 2, 2};
    for (std::size_t i = 0; i < WSCLOCK_PAGES.size(); i++) {
        EXPECT_EQ(r.steps[i].victim == NO_ID ? NO_ID : r.steps[i].frame, victims[i]) << "step " << i;
        EXPECT_EQ(r.steps[i].writeback, i == 12) << "step " << i;
    }
    // The table shows T + 1, the step number.
    expectStates(statesAfter(r, 3), {{4, false, true}, {4, false, true}, {4, true, false}}, 3);
    expectStates(statesAfter(r, 7), {{8, true, false}, {4, false, false}, {8, false, false}}, 7);
    expectStates(statesAfter(r, 12), {{13, false, true}, {13, false, true}, {13, true, false}}, 12);
    expectStates(statesAfter(r, 13), {{13, false, true}, {13, false, true}, {14, true, false}}, 13);
}

// lru-k(k=2), 3 frames, on 1 2 1w 2 3 4w 5 1 2 3 6 (positions from 0; a
// page's k-th last use is its second most recent reference, "none" while it
// has had one reference).
//  0-1  1 2 fill frames 0 and 1; 2  1w: hit, 1's k-th last use 0;
//  3  2: hit, 2's is 1;  4  3: frame 2.
//  5  4w: 1 (0), 2 (1), 3 (none): 3 has had one reference, so it goes.
//  6  5: 1 (0), 2 (1), 4 (none): 4 goes, dirty: a write-back (1).
//  7  1: hit, 1's k-th last use 2;  8  2: hit, 2's is 3.
//  9  3: 1 (2), 2 (3), 5 (none): 5 goes. Page 3 keeps its reference at 4
//        from before it left, so its k-th last use is 4.
// 10  6: 1 (2), 2 (3), 3 (4): 1's is the oldest, so it goes, dirty (2).
// Faults: 7 (0, 1, 4, 5, 6, 9, 10); write-backs 2. lru has 9 here, as it
// evicts 1 and 2 for the pages referenced once.
TEST(HistoryPolicies, LruKHandWorked)
{
    const std::vector<std::uint64_t> pages = {1, 2, 1, 2, 3, 4, 5, 1, 2, 3, 6};
    const std::vector<bool> writes = {false, false, true, false, false, true, false, false, false, false, false};
    Trace t = traceOf(pages, writes);
    expectCounts("lru-k", t, 3, {7, 2});
    expectCounts("lru", t, 3, {9, 2});

    SpillVector<std::uint32_t> next = nextUses(viewOf(t));
    StepResult r = simulateSteps(choiceOf("lru-k"), viewOf(t, next.data()), 3, true);
    const std::uint64_t victims[] = {0, 0, 0, 0, 0, 3, 4, 0, 0, 5, 1};
    for (std::size_t i = 0; i < pages.size(); i++) {
        std::uint32_t victim = r.steps[i].victim;
        EXPECT_EQ(victim == NO_ID ? 0 : t.pages[victim], victims[i]) << "step " << i;
    }
    // The table shows the k-th last use + 1, the step number, and 0 for none.
    // R is the simulator's own, set for every resident page.
    expectStates(statesAfter(r, 8), {{3, true, true}, {4, true, false}, {0, true, false}}, 8);
    expectStates(statesAfter(r, 9), {{3, true, true}, {4, true, false}, {5, true, false}}, 9);
    expectStates(statesAfter(r, 10), {{0, true, false}, {4, true, false}, {5, true, false}}, 10);
}

// What tau and k change, worked by hand.
// - The worked wsclock string. tau = 4: at 7 frames 0 and 1 (T = 3) are not
//   yet old, so the turn cleans nothing and takes the first clean frame,
//   evicting 4; at 8 both are old and cleaned (write-backs 1, 2) and 1 goes;
//   at 11 frame 1 (2, clean, T = 3) goes; at 12 all are dirty after the turn
//   and 5 goes (3); at 13 the first clean frame, 7, goes: faults at 0-3, 7,
//   8, 11-13. tau = 100: no frame is ever old, so every fault clears all R
//   and takes the first clean frame from the hand, or the frame at the hand
//   when all are dirty: faults at 0-3 and 7-13.
// - TEXTBOOK_20: with a tau past the string, fifo's 15.
// - 1 2 1 2 3 4 5 1 2: lru-2 keeps the twice-referenced 1 and 2 through the
//   scan (3 and 4, with one reference, go first), while lru and lru-3, for
//   which two references are not enough, lose them.
// - TEXTBOOK_20 with 3 frames: lru-2 evicts 7, 1, 2, 3, 4 (infinite
//   distances, oldest last use first), then 0 at 13 (second last use 6
//   against 9 and 8), 1 at 15, 3 at 16, 0 at 17 and 7 at 18: 13 faults to
//   lru's 12.
TEST(HistoryPolicies, ParametersChangeTheVictims)
{
    struct Case {
        const std::vector<std::uint64_t> *pages;
        const std::vector<bool> *writes;
        const char *policy;
        std::uint64_t frames;
        Expected expected;
    };
    const std::vector<bool> none;
    const Case cases[] = {
        {&WSCLOCK_PAGES, &WSCLOCK_WRITES, "wsclock(tau=2)", 3, {8, 3}},
        {&WSCLOCK_PAGES, &WSCLOCK_WRITES, "wsclock(tau=4)", 3, {9, 3}},
        {&WSCLOCK_PAGES, &WSCLOCK_WRITES, "wsclock(tau=100)", 3, {11, 3}},
        {&TEXTBOOK_20, &none, "wsclock(tau=20)", 3, {15, 0}},
        {&SCAN, &none, "lru-k(k=1)", 3, {7, 0}},
        {&SCAN, &none, "lru-k(k=2)", 3, {5, 0}},
        {&SCAN, &none, "lru-k(k=3)", 3, {7, 0}},
        {&TEXTBOOK_20, &none, "lru-k(k=1)", 3, {12, 0}},
        {&TEXTBOOK_20, &none, "lru-k(k=2)", 3, {13, 0}},
    };
    for (const Case &c : cases)
        expectCounts(c.policy, traceOf(*c.pages, *c.writes), c.frames, c.expected);
}

// lru-k with k = 1 is lru, writes and all; wsclock with a tau no frame can
// reach is fifo on a read-only string (the hand clears every R and takes the
// frame it started at).
TEST(HistoryPolicies, LimitsAreLruAndFifo)
{
    Rng rng = makeRng(1993);
    for (int round = 0; round < 200; round++) {
        std::size_t n = 1 + rngBelow(rng, 300);
        std::vector<std::uint64_t> string = randomString(rng, n, 1 + rngBelow(rng, 30), 2, 6);
        Trace reads = traceOf(string), written = traceOf(string, randomWrites(rng, n, 3));
        for (std::uint64_t f = 1; f <= reads.pages.size(); f++) {
            for (const Trace *t : {&reads, &written}) {
                Counts lru = kernelCounts(choiceOf("lru"), *t, f);
                expectCounts("lru-k(k=1)", *t, f, {lru.faults, lru.writebacks});
            }
            Counts fifo = kernelCounts(choiceOf("fifo"), reads, f);
            expectCounts("wsclock(tau=4294967280)", reads, f, {fifo.faults, 0});
        }
        if (testing::Test::HasFailure())
            FAIL() << "round " << round;
    }
}

// The generic cross-check stays below 64 frames and the long-trace one below
// 4096: here wsclock's sets of frames have three levels of words. A long
// tau leaves most frames young with R clear, so the hand jumps far, across
// words and levels.
TEST(HistoryPolicies, WsclockAgreesWithTheStepSimulatorOnManyFrames)
{
    Rng rng = makeRng(1981);
    const std::size_t n = 30000;
    std::vector<std::uint64_t> string = randomString(rng, n, 9000, 2, 8000);
    Trace t = traceOf(string, randomWrites(rng, n, 3));
    for (const char *policy : {"wsclock(tau=3000)", "wsclock(tau=100000)"})
        for (std::uint64_t f : {4200u, 5000u}) {
            PolicyChoice c = parsePolicyChoice(policy);
            Counts kernel = kernelCounts(c, t, f), step = stepCounts(c, t, f);
            EXPECT_EQ(kernel.faults, step.faults) << policy << " with " << f << " frames";
            EXPECT_EQ(kernel.writebacks, step.writebacks) << policy << " with " << f << " frames";
        }
}
