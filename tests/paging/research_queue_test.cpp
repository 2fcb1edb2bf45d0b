// The research policies built of plain queues: 2q, slru and sieve. Each on a
// string worked by hand (sieve on its paper's figure), the rounding of their
// shares seen in what they keep, their limits, and their kernels against the
// step simulator at parameters the generic test does not try.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace {

// The R bits or the counters of frames 0 .. width-1 after step `step`.
std::vector<bool> bitsAfter(const StepResult &r, std::size_t step)
{
    std::vector<bool> bits;
    for (std::size_t f = 0; f < r.width; f++)
        bits.push_back(r.states[step * r.width + f].referenced);
    return bits;
}

std::vector<std::uint64_t> countersAfter(const StepResult &r, std::size_t step)
{
    std::vector<std::uint64_t> counters;
    for (std::size_t f = 0; f < r.width; f++)
        counters.push_back(r.states[step * r.width + f].counter);
    return counters;
}

// first, first + 1, ..., first + count - 1.
std::vector<std::uint64_t> run(std::uint64_t first, std::uint64_t count)
{
    std::vector<std::uint64_t> pages;
    for (std::uint64_t p = first; p < first + count; p++)
        pages.push_back(p);
    return pages;
}

void append(std::vector<std::uint64_t> &to, const std::vector<std::uint64_t> &more)
{
    to.insert(to.end(), more.begin(), more.end());
}

using Pages = std::vector<std::uint64_t>;

} // namespace

// 2q with 4 frames: Kin = floor(0.25 * 4 + 1/2) = 1, Kout = 2. Queues are
// written head first; w marks a write.
//  0-2  1w 2 3: free frames, all enter A1in [3 2 1].  3  1: hit in A1in,
//       nothing moves.  4  4: the last free frame. A1in [4 3 2 1].
//  5  5: |A1in| = 4 > 1, so A1in's tail 1 goes (dirty: write-back 1) and is
//       remembered: A1out [1]. A1in [5 4 3 2].
//  6  2w: hit in A1in.
//  7  6: 2 goes (dirty: 2). A1out [2 1]. A1in [6 5 4 3].
//  8  1: remembered, so it leaves A1out [2]; 3 goes, A1out [3 2]; 1 enters
//       Am [1]. A1in [6 5 4].
//  9  3w: remembered the same way: 4 goes, A1out [4 2]; Am [3 1]. A1in [6 5].
// 10  7: 5 goes; A1out [5 4 2] is over Kout, so 2 is forgotten. A1in [7 6].
// 11  2: forgotten, so new: 6 goes, A1out [6 5] (4 forgotten). A1in [2 7].
// 12  1: hit in Am: Am [1 3].
// 13  8: 7 goes, A1out [7 6]. A1in [8 2].
// 14  6w: remembered: 2 goes, A1out [2 7]; Am [6 1 3]. A1in [8].
// 15  9: |A1in| = 1 is not over Kin, so Am's tail 3 goes (dirty: 3), not
//       remembered. A1in [9 8], Am [6 1].
// 16  3: not remembered, so new: 8 goes, A1out [8 2]. A1in [3 9].
// 14 faults; 3 write-backs (6, dirty, stays). lru faults 15 times here.
// Frames at the end: 3 (A1in), 6 (Am), 1 (Am), 9 (A1in).
TEST(ResearchQueues, TwoQHandWorked)
{
    const Pages pages = {1, 2, 3, 1, 4, 5, 2, 6, 1, 3, 7, 2, 1, 8, 6, 9, 3};
    std::vector<bool> writes(pages.size(), false);
    for (std::size_t i : {0u, 6u, 9u, 14u})
        writes[i] = true;
    Trace t = traceOf(pages, writes);
    expectCounts("2q", t, 4, 14, 3);
    expectCounts("lru", t, 4, 15, 3);

    StepResult r = simulateSteps(choiceOf("2q"), viewOf(t), 4, true);
    EXPECT_EQ(victimsOf(t, r), (Pages{0, 0, 0, 0, 0, 1, 0, 2, 3, 4, 5, 6, 0, 7, 2, 3, 8}));
    EXPECT_EQ(countersAfter(r, 16), (std::vector<std::uint64_t>{1, 2, 2, 1}));
    EXPECT_EQ(countersAfter(r, 9), (std::vector<std::uint64_t>{1, 1, 2, 2}));
}

// What Kin and Kout let 2q keep, with F = 10 frames.
// - Kout: 1 .. 18 fill the frames and push 1 .. 8 out of A1in, of which
//   A1out remembers the last Kout; 8, 7, ..., 1 come back, the remembered
//   ones into Am (each leaves A1out as an A1in page enters it, so none is
//   forgotten on the way); 2F new pages pass through A1in only; then 1 .. 8
//   again hit exactly the Kout pages in Am. Faults: 18 + 8 + 20 + 8 - Kout.
// - Kin, with kout=1 so that A1out holds all F: 1 .. 20 push 1 .. 10 into
//   A1out; 10, ..., 1 come back into Am, A1in shrinking to Kin and Am then
//   giving up its own tail; the first of 2F new pages takes Am's tail (A1in
//   is not over Kin), after which A1in holds Kin + 1 and gives up its own,
//   so F - Kin - 1 pages of Am are left, and 1 .. 10 again fault Kin + 1
//   times. Faults: 20 + 10 + 20 + Kin + 1.
// Kin and Kout are floor(share * 10 + 1/2): halves round up.
TEST(ResearchQueues, TwoQKeepsWhatKinAndKoutAllow)
{
    Pages keepOut = run(1, 18);
    append(keepOut, {8, 7, 6, 5, 4, 3, 2, 1});
    append(keepOut, run(100, 20));
    append(keepOut, run(1, 8));
    Pages keepIn = run(1, 20);
    append(keepIn, {10, 9, 8, 7, 6, 5, 4, 3, 2, 1});
    append(keepIn, run(100, 20));
    append(keepIn, run(1, 10));
    struct Case {
        const char *policy;
        const Pages *pages;
        std::uint64_t faults;
    };
    const Case cases[] = {
        {"2q", &keepOut, 54 - 5},                // Kout = 5
        {"2q(kout=0.25)", &keepOut, 54 - 3},     // 2.5 rounds up to 3
        {"2q(kout=0.05)", &keepOut, 54 - 1},     // 0.5 rounds up to 1
        {"2q(kout=0)", &keepOut, 54},            // nothing remembered
        {"2q(kout=1)", &keepIn, 50 + 3 + 1},     // Kin = 3
        {"2q(kout=1,kin=0)", &keepIn, 50 + 1},   // A1in keeps one page
        {"2q(kout=1,kin=0.5)", &keepIn, 50 + 6}, // Kin = 5
        {"2q(kout=1,kin=1)", &keepIn, 50 + 10},  // A1in is never over Kin
    };
    for (const Case &c : cases)
        expectCounts(c.policy, traceOf(*c.pages), 10, c.faults, 0);
}

// slru(segments=4) with 4 frames: the probationary segment S1 gets
// floor(0.25 * 4 + 1/2) = 1 frame and S2, S3, S4 one each; S1 holds what
// they do not. Segments are written MRU first.
//  0-1  1 2: S1 [2 1].  2  1: hit in S1, up to S2 [1]. S1 [2].
//  3  3w: S1 [3 2].  4  1: up to S3 [1].  5  2w: up to S2 [2]. S1 [3].
//  6  4w: the last free frame, S1 [4 3].
//  7  5: S1's LRU, 3, goes (dirty: write-back 1). S1 [5 4].
//  8  2: up to S3 [2 1], one over: its LRU 1 goes down to S2 [1].
//  9  6: 4 goes (dirty: 2). S1 [6 5].
// 10  1: up to S3 [1 2]; 2 goes down to S2 [2].  11  1w: up to S4 [1].
// 12  5: up to S2 [5 2]; 2 goes down to S1 [2 6].
// 13  7: 6 goes. S1 [7 2].  14  3: 2, which came down, goes (dirty: 3).
// 8 faults, 3 write-backs (1, dirty, stays); lru faults 9 times.
TEST(ResearchQueues, SlruHandWorked)
{
    const Pages pages = {1, 2, 1, 3, 1, 2, 4, 5, 2, 6, 1, 1, 5, 7, 3};
    std::vector<bool> writes(pages.size(), false);
    for (std::size_t i : {3u, 5u, 6u, 11u})
        writes[i] = true;
    Trace t = traceOf(pages, writes);
    expectCounts("slru(segments=4)", t, 4, 8, 3);
    expectCounts("lru", t, 4, 9, 3);

    StepResult r = simulateSteps(parsePolicyChoice("slru(segments=4)"), viewOf(t), 4, true);
    EXPECT_EQ(victimsOf(t, r), (Pages{0, 0, 0, 0, 0, 0, 0, 3, 0, 4, 0, 0, 0, 6, 2}));
    // The counters are segment numbers: frames hold 1 2 5 4 after step 8,
    // 1 2 5 6 after step 12 and 1 3 5 7 at the end.
    EXPECT_EQ(countersAfter(r, 8), (std::vector<std::uint64_t>{2, 3, 1, 1}));
    EXPECT_EQ(countersAfter(r, 12), (std::vector<std::uint64_t>{4, 1, 2, 1}));
    EXPECT_EQ(countersAfter(r, 14), (std::vector<std::uint64_t>{4, 1, 2, 1}));
}

// What the protected segments keep: m = 12 pages each referenced c times in
// a row, 2F new pages once each, then the m pages again. A page referenced c
// times climbs to segment c (or the top), and once the protected segments
// are full each climb sends one page back to S1, so they keep the last
// pages that reached segments 2 .. c: as many as those segments' frames. The
// new pages only pass through S1, and in the last pass a hit never sends a
// page down to S1, so it faults m - kept times. Faults: 12 + 2F + 12 - kept.
// Segment frames (S1 first): F = 10: default 2 8; segments=4 3 2 2 3 (the
// extra frame goes to the top); segments=3 3 3 4 (one third each, rounded);
// probation=0.5 5 5; F = 2 and segments=4: 1 1 (two segments dropped);
// F = 3, default: floor(0.6 + 1/2) = 1, so 1 2.
TEST(ResearchQueues, SlruSegmentsKeepTheirShare)
{
    struct Case {
        const char *policy;
        std::uint64_t frames;
        std::uint64_t climb;
        std::uint64_t kept;
    };
    const Case cases[] = {
        {"slru", 10, 2, 8},
        {"slru(probation=0.5)", 10, 2, 5},
        {"slru(probation=0.01)", 10, 2, 9}, // S1 gets at least one frame
        {"slru(segments=4)", 10, 2, 2},
        {"slru(segments=4)", 10, 3, 4},
        {"slru(segments=4)", 10, 4, 7},
        {"slru(segments=3)", 10, 2, 3},
        {"slru(segments=3)", 10, 3, 7},
        {"slru(segments=4)", 2, 4, 1},
        {"slru", 3, 2, 2},
        {"slru(segments=1)", 10, 2, 0},
        {"slru(probation=1)", 10, 2, 0},
    };
    for (const Case &c : cases) {
        Pages pages;
        for (std::uint64_t p = 1; p <= 12; p++)
            for (std::uint64_t k = 0; k < c.climb; k++)
                pages.push_back(p);
        append(pages, run(100, 2 * c.frames));
        append(pages, run(1, 12));
        expectCounts(c.policy, traceOf(pages), c.frames, 12 + 2 * c.frames + 12 - c.kept, 0);
    }
}

// sieve on the scenario of its paper's Figure 2: 7 frames, A .. G (1 .. 7)
// loaded, hits on A, D, G and E, then a miss on H. The queue is written tail
// first, * for a visited page, ^ before the page the hand points at.
//  0-6  A B C D E F G fill frames 0-6, none visited.  7-10  hits: A* D* G* E*.
// 11  H: the hand points at nothing and starts at the tail: A* is cleared and
//     passed, B is taken (frame 1). The hand points at C, and H goes to the
//     head: A ^C D* E* F G* H. (A stays at the tail, where FIFO-reinsertion
//     would have moved it.)
// 12  I: C is taken (frame 2, dirty: write-back 1). A ^D* E* F G* H I.
// 13  J: D and E are cleared, F is taken (frame 5). A D E ^G* H I J.
// 14  K: G is cleared, H taken (frame 1, dirty: 2). A D E G ^I J K.
// 15-17  hits on I, J, K: A D E G ^I* J* K*.
// 18  L: I, J and K are cleared, the hand wraps to the tail and takes A
//     (frame 0, dirty: 3), which has not been visited since it was passed at 11.
// 12 faults, 3 write-backs (D, dirty, stays). clock, which sets R on loads and
// sends the hand round all seven at 11, takes A there instead.
TEST(ResearchQueues, SieveReproducesThePaperFigure)
{
    const Pages pages = {1, 2, 3, 4, 5, 6, 7, 1, 4, 7, 5, 8, 9, 10, 11, 9, 10, 11, 12};
    std::vector<bool> writes(pages.size(), false);
    for (std::size_t i : {2u, 7u, 8u, 11u})
        writes[i] = true;
    Trace t = traceOf(pages, writes);
    expectCounts("sieve", t, 7, 12, 3);

    StepResult r = simulateSteps(choiceOf("sieve"), viewOf(t), 7, true);
    EXPECT_EQ(victimsOf(t, r), (Pages{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 6, 8, 0, 0, 0, 1}));
    // Frames 0-6 hold A H C D E F G after step 11, L K I D E J G at the end.
    EXPECT_EQ(bitsAfter(r, 10), (std::vector<bool>{true, false, false, true, true, false, true}));
    EXPECT_EQ(bitsAfter(r, 11), (std::vector<bool>{false, false, false, true, true, false, true}));
    EXPECT_EQ(bitsAfter(r, 17), (std::vector<bool>{false, true, true, false, false, true, false}));
    EXPECT_EQ(bitsAfter(r, 18), std::vector<bool>(7, false));
    StepResult clock = simulateSteps(choiceOf("clock"), viewOf(t), 7, true);
    EXPECT_EQ(t.pages[clock.steps[11].victim], 1u);
}

// The limits: 2q remembering nothing is fifo; slru with one segment, or with
// every frame probationary, is lru; writes and all.
TEST(ResearchQueues, LimitsAreFifoAndLru)
{
    Rng rng = makeRng(1994);
    for (int round = 0; round < 100; round++) {
        std::size_t n = 1 + rngBelow(rng, 300);
        Pages string = randomString(rng, n, 1 + rngBelow(rng, 30), 2, 6);
        Trace t = traceOf(string, randomWrites(rng, n, 3));
        for (std::uint64_t f = 1; f <= t.pages.size(); f++) {
            Counts fifo = kernelCounts(choiceOf("fifo"), t, f), lru = kernelCounts(choiceOf("lru"), t, f);
            for (const char *policy : {"2q(kout=0)", "2q(kout=0,kin=1)"})
                expectCounts(policy, t, f, fifo.faults, fifo.writebacks);
            for (const char *policy : {"slru(segments=1)", "slru(probation=1)", "slru(segments=16,probation=1)"})
                expectCounts(policy, t, f, lru.faults, lru.writebacks);
        }
    }
}

// The kernels against the step simulator at parameters away from the
// defaults, tiny frame counts included, with and without writes.
TEST(ResearchQueues, KernelsAgreeWithTheStepSimulatorAtAnyParameters)
{
    const char *const policies[] = {
        "2q(kin=0)",
        "2q(kin=1)",
        "2q(kin=0.5,kout=1)",
        "2q(kin=0.1,kout=0.1)",
        "slru(segments=3)",
        "slru(segments=4)",
        "slru(segments=16)",
        "slru(segments=2,probation=0.6)",
        "slru(probation=0.01)",
        "slru(segments=5,probation=0.3)",
    };
    Rng rng = makeRng(2025);
    for (int round = 0; round < 150; round++) {
        std::size_t n = 1 + rngBelow(rng, 400);
        Pages string = randomString(rng, n, 1 + rngBelow(rng, 40), 3, 3);
        Trace t = round % 2 ? traceOf(string) : traceOf(string, randomWrites(rng, n, 2));
        for (const char *policy : policies) {
            PolicyChoice c = parsePolicyChoice(policy);
            for (std::uint64_t f = 1; f < t.pages.size(); f++) {
                Counts kernel = kernelCounts(c, t, f), step = stepCounts(c, t, f);
                ASSERT_EQ(kernel.faults, step.faults) << policy << " frames " << f << " round " << round;
                ASSERT_EQ(kernel.writebacks, step.writebacks) << policy << " frames " << f << " round " << round;
            }
        }
    }
}
