// The research policies that weigh how often pages come back: s3fifo,
// tinylfu and lecar. Each on a string worked by hand against the kernel and
// the step table, with writes; their limits; and lecar's seed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace {

// The counters of frames 0 .. width-1 after step `step`.
std::vector<std::uint64_t> countersAfter(const StepResult &r, std::size_t step)
{
    std::vector<std::uint64_t> counters;
    for (std::size_t f = 0; f < r.width; f++)
        counters.push_back(r.states[step * r.width + f].counter);
    return counters;
}

std::vector<bool> writesAt(std::size_t n, const std::vector<std::size_t> &at)
{
    std::vector<bool> writes(n, false);
    for (std::size_t i : at)
        writes[i] = true;
    return writes;
}

} // namespace

// s3fifo(small=0.25,ghost=0.5), 4 frames: Ts = 1, M's share 4 - 1 = 3, G
// holds Tg = 2 ids; cap 3, move 1 (an S page moves with frequency 2 or more).
// Queues are written head first, f the frequency; positions from 0.
//  0-3  1 2 3 4 fill the frames, all in S: S = 4 3 2 1.
//  4-6  1 1 2: hits; f(1) = 2, f(2) = 1.
//  7  5: |S| = 4 >= 1, so S evicts: tail 1 has f 2 > 1 and moves to M (f 0;
//        M holds 1 <= 3); tail 2 has f 1: given up, G = 2. S = 5 4 3, M = 1.
//  8  2: remembered: out of G. S evicts: tail 3 (f 0) is given up, G = 3, and
//        2 enters M: M = 2 1, S = 5 4.
//  9-10 2 4w: hits, f(2) = 1, f(4) = 1.
// 11  6: S's tail 4 has f 1: given up, dirty (write-back 1); G = 4 3.
//        S = 6 5.
// 12  3w: remembered: out of G. S's tail 5 (f 0) is given up, G = 5 4, and 3
//        enters M: M = 3 2 1, S = 6.
// 13  7: S's tail 6 goes, G = 6 5. S = 7.
// 14  5w: remembered: S's tail 7 goes (G = 7 6), 5 enters M: M = 5 3 2 1,
//        S empty. M holds 4 pages, past its share: only a move checks that.
// 15  1: hit, f(1) = 1.
// 16  8: |S| = 0 < 1, so M evicts: tail 1 (f 1) goes round with f 0, tail 2
//        (f 1) likewise, tail 3 (f 0) goes, dirty (2). M = 2 1 5, S = 8.
// 17-18 8 8: hits, f(8) = 2.
// 19  9: S's tail 8 has f 2: it moves to M (f 0), which then holds 4 > 3
//        pages, so M evicts: its tail 5 (f 0) goes, dirty (3). S = 9.
// Faults: 12 (0-3, 7, 8, 11-14, 16, 19); write-backs 3.
TEST(ResearchFrequency, S3fifoHandWorked)
{
    const std::vector<std::uint64_t> pages = {1, 2, 3, 4, 1, 1, 2, 5, 2, 2, 4, 6, 3, 7, 5, 1, 8, 8, 8, 9};
    const std::string policy = "s3fifo(small=0.25,ghost=0.5)";
    Trace t = traceOf(pages, writesAt(pages.size(), {10, 12, 14}));
    expectCounts(policy, t, 4, 12, 3);

    StepResult r = simulateSteps(parsePolicyChoice(policy), viewOf(t), 4, true);
    EXPECT_EQ(victimsOf(t, r),
              (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 0, 0, 2, 3, 0, 0, 4, 5, 6, 7, 0, 3, 0, 0, 5}));
    // The table shows each frame's frequency: frames hold 1 3 2 5 after step
    // 15, 1 8 2 5 after 16 and 18, 1 8 2 9 after 19.
    EXPECT_EQ(countersAfter(r, 6), (std::vector<std::uint64_t>{2, 1, 0, 0}));
    EXPECT_EQ(countersAfter(r, 15), (std::vector<std::uint64_t>{1, 0, 1, 0}));
    EXPECT_EQ(countersAfter(r, 16), (std::vector<std::uint64_t>{0, 0, 0, 0}));
    EXPECT_EQ(countersAfter(r, 18), (std::vector<std::uint64_t>{0, 2, 0, 0}));
}

// tinylfu, 4 frames: Fw = 1, Fm = 3, Fp = min(floor(2.4 + 1/2), 2) = 2; the
// sample W is 40 (10 x 4) unless given. The sketch has rows of w = 16
// counters and a doorkeeper of 4 words (2 with sample=2); the eight pages'
// probes leave each page one counter no other page shares, and no page's
// two doorkeeper bits both set by the others, so a page's estimate is what
// the doorkeeper and exact counters would give: its references since the
// last halving, the first of them held by the doorkeeper. Segments are
// written most recent first: W (window), P (probation), R (protected); e(p)
// is p's estimate.
//  0-3  1 2 3 4w: each enters W and passes the previous one to P (main is
//       not full): W = 4, P = 3 2 1.
//  4-5  1 2w: hits in P move them to R: R = 2 1, P = 3.
//  6  3: to R, which then holds 3 > 2: its least recent, 1, goes back to P.
//       R = 3 2, P = 1.
//  7  5: W passes 4 (e 1) to duel P's least recent, 1 (e 2): 4 loses, and is
//        dirty (write-back 1). W = 5.
//  8  5w: hit in W.
//  9  6: candidate 5 (e 2) against 1 (e 2): a tie, so 5 goes (dirty: 2).
// 10  1: P hit: 1 to R, whose least recent, 2, goes to P. R = 1 3, P = 2.
// 11  7: 6 (e 1) against 2 (e 2): 6 goes.
// 12  5: 7 (e 1) against 2: 7 goes. W = 5.
// 13  3: R hit.
// 14  8: 5 (e 3) against 2 (e 2): 5 wins and enters P; 2 goes, dirty (3).
// Faults: 9 (0-3, 7, 9, 11, 12, 14); write-backs 3.
//
// With sample=2, W = 8: once 8 references are counted (the one at 7) every
// counter halves and the doorkeeper clears, and then every 4 more (after
// 11). At 7 both 4 and 1 fall to e 0 (1's second reference, at 4, halves to
// nothing) and 4 goes; at 9, 5 (e 1: its reference at 8) beats 1 (e 0),
// and 1 goes; at 10, 1 comes back into W, and 6 (e 1) ties 5 (e 1): 6 goes;
// at 11, after the halving, 1 (e 0) ties 5 (e 0) and goes; at 12, 5 is hit
// in P and goes to R, passing 2 down to P; at 14, 7 ties 2 at e 0 and goes.
// Also 9 faults, other victims.
TEST(ResearchFrequency, TinylfuHandWorked)
{
    const std::vector<std::uint64_t> pages = {1, 2, 3, 4, 1, 2, 3, 5, 5, 6, 1, 7, 5, 3, 8};
    Trace t = traceOf(pages, writesAt(pages.size(), {3, 5, 8}));
    expectCounts("tinylfu", t, 4, 9, 3);
    expectCounts("tinylfu(sample=2)", t, 4, 9, 1);

    StepResult r = simulateSteps(choiceOf("tinylfu"), viewOf(t), 4, true);
    EXPECT_EQ(victimsOf(t, r), (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 0, 0, 4, 0, 5, 0, 6, 7, 0, 2}));
    // The table shows each frame's segment: 1 window, 2 probation, 3
    // protected. Frames hold 1 2 3 4 after step 6 and 1 8 3 5 after 14.
    EXPECT_EQ(countersAfter(r, 6), (std::vector<std::uint64_t>{2, 3, 3, 1}));
    EXPECT_EQ(countersAfter(r, 14), (std::vector<std::uint64_t>{3, 1, 3, 2}));

    StepResult halved = simulateSteps(parsePolicyChoice("tinylfu(sample=2)"), viewOf(t), 4, true);
    EXPECT_EQ(victimsOf(t, halved), (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 0, 0, 4, 0, 1, 6, 1, 0, 0, 7}));
}

// lecar, 3 frames, seed 1: d = 0.005^(1/3) = 0.1710, so an eviction t
// references old has regret d^t: 0.0292 at t = 2, 0.0050 at t = 3, raising
// the other expert's weight by e^(0.45 r): 1.0132, 1.0023. The first draws of
// the generator seeded with 1 are 0.5666, 0.7458, 0.9710, 0.4444, 0.4443,
// 0.7629, 0.8773, 0.5231: LRU's when below wLRU. Counts in brackets.
//  0-3  1 1w 2 3 fill the frames: 1 (2), 2 (1), 3 (1).
//  4  4: 0.5666 >= 0.5: LFU; 2 and 3 tie at 1, and 2 is less recent: 2 goes
//        to LFU's history.
//  5  1: hit (3).
//  6  2: in LFU's history, evicted 2 references ago: wLRU x 1.0132, so wLRU
//        = 0.5033. 0.7458: LFU: 3 and 4 tie at 1, 3 is less recent and goes.
//        2 comes back with its kept count 1, plus 1: (2).
//  7  5w: 0.9710: LFU: 4 (1) goes; LFU's history is 4 3.
//  8  3: in LFU's history (t 2): wLRU = 0.5066. 0.4444: LRU: 1 goes, dirty
//        (write-back 1), into LRU's history. 3 comes back at (2).
//  9  4w: in LFU's history (t 2): wLRU = 0.5099. 0.4443: LRU: 2 goes.
// 10  1: in LRU's history (t 2): wLFU grows, wLRU = 0.5066. 0.7629: LFU:
//        5 (1) goes, dirty (2). 1 comes back with (3 + 1).
// 11  6: 0.8773: LFU: 3 and 4 tie at 2, and 3 is less recent: it goes.
// 12  2: in LRU's history (t 3): wLRU = 0.5060. 0.5231: LFU: 6 (1) goes;
//        2 comes back at (3).
// Faults: 11 (all but 1 and 5); write-backs 2. Counting every load from 1
// would bring 2 back at (1) at 6, 3 at 8 and 1 at 10: the same victims
// through 11 (all three frames at 1, the least recent goes), then 4 at 12,
// dirty, rather than 6, for write-backs 3.
TEST(ResearchFrequency, LecarHandWorked)
{
    const std::vector<std::uint64_t> pages = {1, 1, 2, 3, 4, 1, 2, 5, 3, 4, 1, 6, 2};
    Trace t = traceOf(pages, writesAt(pages.size(), {1, 7, 9}));
    expectCounts("lecar", t, 3, 11, 2);

    StepResult r = simulateSteps(choiceOf("lecar"), viewOf(t), 3, true);
    EXPECT_EQ(victimsOf(t, r), (std::vector<std::uint64_t>{0, 0, 0, 0, 2, 0, 3, 4, 1, 2, 5, 3, 6}));
    // The table shows each frame's count: frames hold 3 5 2 after step 8 and
    // 2 1 4 after 12.
    EXPECT_EQ(countersAfter(r, 8), (std::vector<std::uint64_t>{2, 1, 2}));
    EXPECT_EQ(countersAfter(r, 12), (std::vector<std::uint64_t>{3, 4, 2}));
}

// s3fifo that never moves a page to M and remembers nothing is fifo: every
// page enters S, and S, holding every frame, gives up its oldest. tinylfu
// with the whole cache as its window is lru. Writes and all.
TEST(ResearchFrequency, LimitsAreFifoAndLru)
{
    Rng rng = makeRng(2023);
    for (int round = 0; round < 200; round++) {
        std::size_t n = 1 + rngBelow(rng, 300);
        std::vector<std::uint64_t> string = randomString(rng, n, 1 + rngBelow(rng, 30), 2, 6);
        Trace t = traceOf(string, randomWrites(rng, n, 3));
        for (std::uint64_t f = 1; f <= t.pages.size(); f++) {
            Counts fifo = kernelCounts(choiceOf("fifo"), t, f), lru = kernelCounts(choiceOf("lru"), t, f);
            expectCounts("s3fifo(ghost=0,move=255)", t, f, fifo.faults, fifo.writebacks);
            expectCounts("tinylfu(window=1)", t, f, lru.faults, lru.writebacks);
        }
    }
}

// lecar's seed (from --seed unless given) moves its draws: on a string with
// many evictions some seeds differ, and a seed given beats --seed.
TEST(ResearchFrequency, LecarSeedMovesTheDraws)
{
    Rng rng = makeRng(18);
    Trace t = traceOf(randomString(rng, 2000, 60, 2, 20));
    std::vector<std::uint64_t> faults;
    for (std::uint64_t seed = 1; seed <= 8; seed++)
        faults.push_back(kernelFaults(choiceOf("lecar", seed), t, 16));
    EXPECT_NE(std::count(faults.begin(), faults.end(), faults[0]), static_cast<std::ptrdiff_t>(faults.size()));
    PolicyChoice given = parsePolicyChoice("lecar(seed=3)");
    seedUnlessGiven(given, 7);
    EXPECT_EQ(kernelFaults(given, t, 16), faults[2]);
    EXPECT_EQ(stepFaults(given, t, 16), faults[2]);
}
