// The research policies of inter-reference recency: lirs and clock-pro. LIRS
// on its paper's figure of the stack S and the queue Q, clock-pro on a string
// worked by hand through its three hands, the rounding of LIRS's shares seen
// in what it keeps, and both on the loop that defeats LRU.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace {

using Pages = std::vector<std::uint64_t>;

// The R bits or the counters of frames 0 .. width-1 after step `step`.
std::vector<bool> bitsAfter(const StepResult &r, std::size_t step)
{
    std::vector<bool> bits;
    for (std::size_t f = 0; f < r.width; f++)
        bits.push_back(r.states[step * r.width + f].referenced);
    return bits;
}

Pages countersAfter(const StepResult &r, std::size_t step)
{
    Pages counters;
    for (std::size_t f = 0; f < r.width; f++)
        counters.push_back(r.states[step * r.width + f].counter);
    return counters;
}

Pages joined(Pages a, const Pages &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A B C D E as 1 2 3 4 5.
constexpr std::uint64_t A = 1, B = 2, C = 3, D = 4, E = 5;

} // namespace

// The paper's figure: Llirs = 2, Lhirs = 1 (3 frames; the default hir gives
// Lhirs = floor(0.03 + 1/2) = 0, raised to 1). S is written top first, "g"
// marking a non-resident page; Q front first. The figure starts from its
// table's state at time 10: after A D B C B A D A E, LIR {A, B}, set by the
// pages' IRRs. Run from empty frames, that string ends with LIR {A, D} (D
// was LIR from its first reference, and B was demoted when A came back in
// S at time 8), so the state is reached here by A B C B D A E:
//  0-2  A B C: A and B take the LIR frames, C is HIR. S [C B A], Q [C].
//  3  B: LIR hit, to the top. S [B C A].
//  4  D: C goes (frame 2), staying in S: S [D B Cg A], Q [D].
//  5  A: LIR hit at the bottom: to the top and prune Cg. S [A D B].
//  6  E: D goes (frame 2), staying in S. (a) S [E A Dg B], Q [E].
// Frames: A B E. Then each of the figure's cases from (a), with a probe:
// (b) B, an LIR hit at the bottom: to the top, pruning Dg. S [B E A], Q [E].
//     Probe D: not in S any more, so it comes in HIR (victim E).
// (c) E, a resident HIR hit in S: E turns LIR and leaves Q; B, the bottom,
//     turns HIR and goes to Q; pruning takes B and Dg. S [E A], Q [B].
//     Frames A(LIR) B(HIR) E(LIR). Probe C: the victim is B.
// (d) D, non-resident in S: E goes (frame 2), staying in S; D turns LIR; B
//     turns HIR and goes to Q, pruned. S [D Eg A], Q [B]. Frames A(LIR)
//     B(HIR) D(LIR). Probe E: still in S, so after B goes (frame 1) E turns
//     LIR and A turns HIR: frames A(HIR) E(LIR) D(LIR).
// (e) C, not in S: E goes (frame 2), staying in S; C comes in HIR.
//     S [C Eg A Dg B], Q [C]. Probe D: still in S, so after C goes D turns
//     LIR and B HIR: frames A(LIR) B(HIR) D(LIR).
TEST(ResearchLirs, LirsReproducesThePapersFigure)
{
    const Pages prefix = {A, B, C, B, D, A, E};
    struct Case {
        Pages more;
        std::uint64_t faults;
        Pages victims; // of the two steps after (a)
        Pages lirAfterCase;
        Pages lirAfterProbe;
    };
    const Case cases[] = {
        {{B, D}, 6, {0, E}, {1, 1, 0}, {1, 1, 0}},
        {{E, C}, 6, {0, B}, {1, 0, 1}, {1, 0, 1}},
        {{D, E}, 7, {E, B}, {1, 0, 1}, {0, 1, 1}},
        {{C, D}, 7, {E, C}, {1, 1, 0}, {1, 0, 1}},
    };
    for (const Case &c : cases) {
        Trace t = traceOf(joined(prefix, c.more));
        SCOPED_TRACE("after (a): " + std::to_string(c.more[0]));
        expectCounts("lirs", t, 3, c.faults, 0);
        StepResult r = simulateSteps(choiceOf("lirs"), viewOf(t), 3, true);
        const Pages victims = victimsOf(t, r);
        EXPECT_EQ(Pages(victims.begin(), victims.begin() + 7), (Pages{0, 0, 0, 0, C, 0, D}));
        EXPECT_EQ(Pages(victims.begin() + 7, victims.end()), c.victims);
        EXPECT_EQ(countersAfter(r, 6), (Pages{1, 1, 0}));
        EXPECT_EQ(countersAfter(r, 7), c.lirAfterCase);
        EXPECT_EQ(countersAfter(r, 8), c.lirAfterProbe);
    }
}

// The same string with writes: C written at 2 and evicted at 4, E written at
// 6 and evicted by D at 7 (case (d)); A, written at 5, is LIR throughout and
// still dirty at the end. Faults 6, write-backs 2.
TEST(ResearchLirs, LirsWritesBackTheHirPagesItEvicts)
{
    Trace t = traceOf({A, B, C, B, D, A, E, D}, {false, false, true, false, false, true, true, false});
    expectCounts("lirs", t, 3, 6, 2);
}

// Lhirs = floor(hir F + 1/2), at least 1 and at most F - 1: after F distinct
// pages fill F frames, the first F - Lhirs are LIR.
TEST(ResearchLirs, LirsRoundsTheHirShare)
{
    struct Case {
        std::uint64_t frames;
        const char *policy;
        std::uint64_t lir;
    };
    const Case cases[] = {
        {10, "lirs", 9},        {10, "lirs(hir=0)", 9}, {10, "lirs(hir=0.24)", 8},    {10, "lirs(hir=0.25)", 7},
        {10, "lirs(hir=1)", 1}, {1, "lirs", 0},         {200, "lirs(hir=0.01)", 198}, {5, "lirs(hir=0.5)", 2},
    };
    for (const Case &c : cases) {
        Pages fill;
        for (std::uint64_t p = 1; p <= c.frames; p++)
            fill.push_back(p);
        fill.push_back(c.frames + 1);
        StepResult r = simulateSteps(parsePolicyChoice(c.policy), viewOf(traceOf(fill)), c.frames, true);
        std::uint64_t lir = 0;
        for (std::uint64_t counter : countersAfter(r, c.frames - 1))
            lir += counter;
        EXPECT_EQ(lir, c.lir) << c.policy << " with " << c.frames << " frames";
    }
}

// At most G = floor(ghosts F + 1/2) non-resident pages stay in S, the oldest
// forgotten first. With 3 frames, A B C D E F G leaves A and B LIR and makes
// C, D, E, F non-resident in S (bottom A): G = 3 forgets C, G = 2 C and D,
// G = 0 all. X, coming back, turns LIR only if remembered, which demotes A:
// then after Y, A faults (10 faults), else it is still LIR (9).
TEST(ResearchLirs, LirsForgetsTheOldestNonResidentPages)
{
    struct Case {
        const char *policy;
        std::uint64_t x;
        std::uint64_t faults;
    };
    const Case cases[] = {
        {"lirs(ghosts=0)", 4, 9}, {"lirs(ghosts=0.5)", 4, 9},  {"lirs(ghosts=1)", 4, 10}, {"lirs(ghosts=2)", 4, 10},
        {"lirs(ghosts=0)", 5, 9}, {"lirs(ghosts=0.5)", 5, 10}, {"lirs", 5, 10},           {"lirs", 3, 9},
    };
    for (const Case &c : cases)
        expectCounts(c.policy, traceOf({1, 2, 3, 4, 5, 6, 7, c.x, 8, 1}), 3, c.faults, 0);
}

// clock-pro with 3 frames: mc starts at 1, so up to 2 pages may be hot, and
// mc stays in [1, 2]. The clock is written from HANDhot's position (oldest)
// to the head: H hot, C cold resident (Ct in its test period), g
// non-resident; * marks R. Frames are f0 f1 f2.
//  0-2  1 2 3 fill the frames, cold in test, R clear: [1Ct 2Ct 3Ct].
//  3  1: hit, R set.
//  4  4: HANDcold: 1 has R in its test period: it turns hot and goes to the
//        head, mc = 2 (1 may be hot: no HANDhot); 2 has R clear: evicted
//        (f1), kept in test. 4 comes in: [2g 3Ct 1H 4Ct].
//  5  2: HANDcold evicts 3 (f2), kept: [2g 3g 1H 4Ct]. 2 is on the clock: it
//        comes in hot, mc = 2 (capped): [3g 1H 4Ct 2H], two hot pages for one
//        allowed. HANDhot first passes 3g, older than the oldest hot page:
//        it leaves, mc = 1; then 1, R clear, turns cold and the hand passes
//        it and 4Ct (its test ends) on to 2: [2H 1C 4C].
//  6  2: hit, R set.  7  5: HANDcold evicts 1 (f0), out of test: it leaves
//        the clock. [2H* 4C 5Ct].  8  4: hit, R set.
//  9  6: HANDcold: 4 has R out of its test period: R cleared, a new test
//        period, to the head; 5 has R clear: evicted (f0), kept.
//        [2H* 5g 4Ct 6Ct].
// 10  5: HANDcold evicts 4 (f1), kept. 5 comes in hot, mc = 2: [2H* 4g 6Ct
//        5H]. HANDhot: 2 has R: cleared, passed; passing 4g (leaves) and 6Ct
//        (test ends) it reaches 5, R clear: 5 turns cold, and the hand stops
//        at 2. [2H 6C 5C], mc = 1.
// 11  7: HANDcold evicts 6 (f0), out of test: it leaves. [2H 5C 7Ct].
// 12  8: 5 (f1) the same way. [2H 7Ct 8Ct].
// 13-16  9 10 11 12: each evicts the oldest cold page, in test, kept: 7 (f0),
//        8 (f1), 9 (f0), 10 (f1). At 16 four pages are non-resident, one more
//        than the frames: HANDtest ends 7's test and 7 leaves the clock.
//        [2H 8g 9g 10g 11Ct 12Ct].
// 17  7: no longer on the clock: HANDcold evicts 11 (f0), kept, 7 comes in
//        cold, and HANDtest drops 8g. [2H 9g 10g 11g 12Ct 7Ct].
// 18  9: HANDcold evicts 12 (f1), kept; 9 is on the clock: it comes in hot,
//        mc = 2. HANDhot: 2, R clear, turns cold; passing 10g 11g 12g
//        (leaving) and 7Ct (test ends) the hand reaches 9. [9H 2C 7C].
// Faults 16 (all but 3, 6 and 8).
TEST(ResearchLirs, ClockProHandWorked)
{
    const Pages pages = {1, 2, 3, 1, 4, 2, 2, 5, 4, 6, 5, 7, 8, 9, 10, 11, 12, 7, 9};
    Trace t = traceOf(pages);
    expectCounts("clock-pro", t, 3, 16, 0);

    StepResult r = simulateSteps(choiceOf("clock-pro"), viewOf(t), 3, true);
    EXPECT_EQ(victimsOf(t, r), (Pages{0, 0, 0, 0, 2, 3, 0, 1, 0, 5, 4, 6, 5, 7, 8, 9, 10, 11, 12}));
    // The counter is 2 hot, 1 cold in test, 0 cold out of test.
    struct State {
        std::size_t step;
        Pages counters;
        std::vector<bool> r;
    };
    const State states[] = {
        {4, {2, 1, 1}, {false, false, false}},  {6, {0, 0, 2}, {false, false, true}},
        {9, {1, 1, 2}, {false, false, true}},   {10, {0, 0, 2}, {false, false, false}},
        {16, {1, 1, 2}, {false, false, false}}, {18, {0, 2, 0}, {false, false, false}},
    };
    for (const State &s : states) {
        EXPECT_EQ(countersAfter(r, s.step), s.counters) << "step " << s.step;
        EXPECT_EQ(bitsAfter(r, s.step), s.r) << "step " << s.step;
    }
}

// The same string with writes at 2 (page 3, evicted at 5), 6 (page 2,
// resident to the end), 7 (page 5, evicted at 9; read back in at 10 and
// evicted clean at 12) and 12 (page 8, evicted at 14): write-backs 3.
TEST(ResearchLirs, ClockProWritesBackTheColdPagesItEvicts)
{
    const Pages pages = {1, 2, 3, 1, 4, 2, 2, 5, 4, 6, 5, 7, 8, 9, 10, 11, 12, 7, 9};
    std::vector<bool> writes(pages.size(), false);
    for (std::size_t i : {2u, 6u, 7u, 12u})
        writes[i] = true;
    expectCounts("clock-pro", traceOf(pages, writes), 3, 16, 3);
}

// A loop over one page more than the frames: lru and clock fault on every
// reference, while lirs keeps its 9 LIR pages (209 faults: 2 a round, as
// the other two share the HIR frame) and clock-pro most pages hot (324).
TEST(ResearchLirs, LoopsLargerThanMemoryKeepMostPages)
{
    Pages loop;
    for (int round = 0; round < 100; round++)
        for (std::uint64_t p = 0; p < 11; p++)
            loop.push_back(p);
    Trace t = traceOf(loop);
    EXPECT_EQ(kernelFaults(choiceOf("lru"), t, 10), loop.size());
    EXPECT_EQ(kernelFaults(choiceOf("clock"), t, 10), loop.size());
    for (const char *policy : {"lirs", "clock-pro"}) {
        EXPECT_LE(kernelFaults(choiceOf(policy), t, 10), loop.size() / 3) << policy;
        EXPECT_EQ(kernelFaults(choiceOf(policy), t, 10), stepFaults(choiceOf(policy), t, 10)) << policy;
    }
}

// The kernels against the step simulator at shares the generic test, which
// runs the defaults, does not try.
TEST(ResearchLirs, LirsKernelAgreesAtOtherShares)
{
    Rng rng = makeRng(2002);
    for (int round = 0; round < 100; round++) {
        std::size_t n = 1 + rngBelow(rng, 300);
        std::vector<std::uint64_t> string = randomString(rng, n, 1 + rngBelow(rng, 30), 3, 4);
        Trace t = traceOf(string, randomWrites(rng, n, 3));
        for (const char *policy : {"lirs(hir=0.3,ghosts=0.5)", "lirs(hir=1,ghosts=0)", "lirs(ghosts=3)"})
            for (std::uint64_t f = 1; f <= t.pages.size(); f++) {
                Counts kernel = kernelCounts(parsePolicyChoice(policy), t, f);
                Counts step = stepCounts(parsePolicyChoice(policy), t, f);
                ASSERT_EQ(kernel.faults, step.faults) << policy << " frames " << f << " round " << round;
                ASSERT_EQ(kernel.writebacks, step.writebacks) << policy << " frames " << f << " round " << round;
            }
    }
}
