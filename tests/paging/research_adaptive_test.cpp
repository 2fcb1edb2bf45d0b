// The adaptive policies arc and car: each on a string worked by hand through
// every case of its pseudo-code, with writes, against both the kernel and the
// step simulator; the rounding of ARC's adaptation step; and the reference
// bits CAR's step table shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"

namespace {

} // namespace

// arc, 3 frames, on 6w 4 5 3 3w 1 5w 5 2 7 1 6 2w 5 4w. Lists LRU first,
// after each reference; "->" is an eviction, "wb" a write-back.
//   ref  case                                   T1     T2     B1     B2     p
//   6w   IV B, frame free                       6      -      -      -      0
//   4    IV B, frame free                       6 4    -      -      -      0
//   5    IV B, frame free                       6 4 5  -      -      -      0
//   3    IV A, |T1| = c: 6 out, no ghost (wb 1) 4 5 3  -      -      -      0
//   3w   I                                      4 5    3      -      -      0
//   1    IV B, REPLACE: |T1| = 2 > p: 4 -> B1   5 1    3      4      -      0
//   5w   I                                      1      3 5    4      -      0
//   5    I, already the MRU page of T2          1      3 5    4      -      0
//   2    IV B, REPLACE: 1 > p: 1 -> B1          2      3 5    4 1    -      0
//   7    IV A, |T1| < c: 4 forgotten;
//        REPLACE: 1 > p: 2 -> B1                7      3 5    1 2    -      0
//   1    II, |B1| >= |B2|: d = 1, p = 1;
//        REPLACE: 1 = p: 3 -> B2 (wb 2)         7      5 1    2      3      1
//   6    IV B, 5 pages listed: REPLACE:
//        1 = p: 5 -> B2 (wb 3)                  7 6    1      2      3 5    1
//   2w   II, d = 2 / 1 = 2, p = 3;
//        REPLACE: 2 < p: 1 -> B2                7 6    2      -      3 5 1  3
//   5    III, |B2| >= |B1|: d = 1, p = 2;
//        REPLACE: 5 is in B2, |T1| = p: 7 -> B1 6      2 5    7      3 1    2
//   4w   IV B, 2c listed: 3 forgotten;
//        REPLACE: 1 < p: 2 -> B2 (wb 4)         6 4    5      7      1 2    2
// 12 faults; 4 write-backs (4 stays dirty).
TEST(ResearchAdaptive, ArcTakesEveryCase)
{
    Trace t =
        traceOf({6, 4, 5, 3, 3, 1, 5, 5, 2, 7, 1, 6, 2, 5, 4},
                {true, false, false, false, true, false, true, false, false, false, false, false, true, false, true});
    expectCounts("arc", t, 3, 12, 4);
}

// arc, 5 frames, on 1 2 3 4 5 1 2 3 4 5 6 6 7 7 8 8 9 10 11 9 12 13 11 (lists
// LRU first). 1-5 fill T1, their hits move them to T2; 6 6, 7 7, 8 8 each
// evict T2's LRU page into B2 and then move to T2; 9 evicts 4 into B2, 10
// evicts 9 into B1 and 11, with 2c pages listed, forgets 1 and evicts 10:
// T1 11, T2 5 6 7 8, B1 9 10, B2 2 3 4, p 0.
//   9 (II): d = floor(|B2| / |B1|) = floor(3 / 2) = 1, p = 1; REPLACE: 1 = p,
//     so T2's 5 goes: T1 11, T2 6 7 8 9.
//   12 (IV B): 3 forgotten; 1 = p: 6 goes. T1 11 12, T2 7 8 9.
//   13 (IV B): 4 forgotten; 2 > p: 11 goes to B1. T1 12 13, T2 7 8 9.
//   11 (II): a fault. 15 faults.
// Rounding the ratio up would make p 2, 13 would evict 7 instead, and 11
// would hit: 14 faults.
TEST(ResearchAdaptive, ArcRoundsTheAdaptationStepDown)
{
    Trace t = traceOf({1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9, 10, 11, 9, 12, 13, 11});
    expectCounts("arc", t, 5, 15, 0);
}

// car, 3 frames, on 6 3w 5 7 3 7w 1 5w 7 4 3 3 1 4w 2 6. Clocks head first
// with bits, ghost lists LRU first, after each reference; "->" is an
// eviction, "wb" a write-back.
//   ref  what REPLACE does                      T1          T2          B1   B2       p
//   6 3w 5 fill the frames, bits clear          6:0 3:0 5:0 -           -    -        0
//   7    6 -> B1; |T1| + |B1| = c: 6 forgotten  3:0 5:0 7:0 -           -    -        0
//   3 7w hit: bits set                          3:1 5:0 7:1 -           -    -        0
//   1    3 to T2, bit cleared; 5 -> B1          7:1 1:0     3:0         5    -        0
//   5w   from B1: 7 to T2; 1 -> B1;
//        d = max(1, 0 / 2) = 1                  -           3:0 7:0 5:0 1    -        1
//   7    hit                                    -           3:0 7:1 5:0 1    -        1
//   4    |T1| < max(1, p): 3 -> B2 (wb 1)       4:0         7:1 5:0     1    3        1
//   3    from B2: 4 -> B1; d = 2 / 1 = 2        -           7:1 5:0 3:0 1 4  -        0
//   3    hit                                    -           7:1 5:0 3:1 1 4  -        0
//   1    from B1: 7 passed; 5 -> B2 (wb 2);
//        d = max(1, 1 / 2) = 1                  -           3:1 7:0 1:0 4    5        1
//   4w   from B1: 3 passed; 7 -> B2 (wb 3);
//        d = 2 / 1 = 2                          -           1:0 3:0 4:0 -    5 7      3
//   2    |T1| = 0: 1 -> B2                      2:0         3:0 4:0     -    5 7 1    3
//   6    |T1| = 1 < p: 3 -> B2; 2c listed:
//        5 forgotten                            2:0 6:0     4:0         -    7 1 3    3
// 12 faults; 3 write-backs (4 stays dirty). A victim's frame takes the page
// loaded, so the frames hold, in order: 6 3 5, 7 3 5, 7 3 1, 7 3 5, 7 4 5,
// 7 3 5, 7 3 1, 4 3 1, 4 3 2, 4 6 2.
TEST(ResearchAdaptive, CarTakesEveryLine)
{
    const std::vector<std::uint64_t> pages = {6, 3, 5, 7, 3, 7, 1, 5, 7, 4, 3, 3, 1, 4, 2, 6};
    Trace t =
        traceOf(pages, {false, true, false, false, false, true, false, true, false, false, false, false, false, true});
    expectCounts("car", t, 3, 12, 3);

    // The reference bits of frames 0-2 after each step.
    const std::vector<std::string> bits = {"000", "000", "000", "000", "010", "110", "100", "000",
                                           "100", "100", "100", "110", "010", "000", "000", "000"};
    StepResult r = simulateSteps(choiceOf("car"), viewOf(t), 3, true);
    ASSERT_EQ(r.width, 3u);
    for (std::size_t i = 0; i < pages.size(); i++) {
        std::string got;
        for (std::size_t f = 0; f < 3; f++)
            got += r.states[i * 3 + f].referenced ? '1' : '0';
        EXPECT_EQ(got, bits[i]) << "after step " << i + 1;
    }
}
