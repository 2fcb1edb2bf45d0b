// The address rule shared by replsim, addrgen and paging's lab generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "lab/lab_address.h"

namespace {

// Draws come from this script, then from the fallback value.
std::vector<int> script;
size_t scriptPos = 0;
int scriptFallback = 0;

int scriptedDraw()
{
    return scriptPos < script.size() ? script[scriptPos++] : scriptFallback;
}

std::vector<int> drawScripted(std::vector<int> draws, LabStep step, int fallback = 0)
{
    script = std::move(draws);
    scriptPos = 0;
    scriptFallback = fallback;
    std::vector<int> out(LAB_INSTRUCTIONS);
    labAddresses(out.data(), step, scriptedDraw);
    return out;
}

} // namespace

TEST(LabAddress, SequentialStepDiffersOnlyInWhenPositionMoves)
{
    // Start 319; then a sequential draw.
    EXPECT_EQ(drawScripted({319, 0}, LabStep::emitThenAdvance)[0], 319);
    EXPECT_EQ(drawScripted({319, 0}, LabStep::advanceThenEmit)[0], 320);
    // Start 319, sequential (m becomes 320), then a forward jump with a
    // negative divisor: 320 + (5 % -1) + 2 = 322.
    EXPECT_EQ(drawScripted({319, 1, 3, 5}, LabStep::emitThenAdvance)[1], 322);
}

TEST(LabAddress, ForwardJumpAtTheZeroDivisor)
{
    EXPECT_EQ(labForwardJump(319, 0), 321);
    EXPECT_EQ(labForwardJump(319, 12345), 321);
    for (LabStep step : {LabStep::emitThenAdvance, LabStep::advanceThenEmit}) {
        // Start 319, forward jump, then the next draw must still be a kind
        // draw: the jump's draw was taken although its divisor is zero.
        std::vector<int> out = drawScripted({319, 3, 99, 2, 0}, step);
        EXPECT_EQ(out[0], 321);
        EXPECT_EQ(out[1], 1); // backward jump: 0 % 320 + 1
    }
    EXPECT_EQ(labForwardJump(0, 0), 2);
    EXPECT_EQ(labForwardJump(0, 318), 320);
    EXPECT_EQ(labForwardJump(318, 7), 320);
}

TEST(LabAddress, BoundsHoldForAnySeedAndAtTheExtremes)
{
    for (LabStep step : {LabStep::emitThenAdvance, LabStep::advanceThenEmit}) {
        for (unsigned seed = 0; seed < 2000; seed++) {
            std::srand(seed);
            int out[LAB_INSTRUCTIONS];
            labAddresses(out, step);
            for (int i = 0; i < LAB_INSTRUCTIONS; i++) {
                ASSERT_GE(out[i], 0);
                ASSERT_LE(out[i], LAB_MAX_ADDRESS);
            }
        }
        // Start at 319, 319 sequential steps, then a forward jump with the
        // largest remainder: the highest address the rule can give.
        std::vector<int> draws = {319};
        for (int i = 0; i < 319; i++)
            draws.push_back(0);
        draws.push_back(3);
        draws.push_back(318); // 318 % (319 - 638) == 318, the largest remainder
        std::vector<int> out = drawScripted(draws, step);
        EXPECT_EQ(out[319], LAB_MAX_ADDRESS);
    }
}

TEST(LabAddress, BackwardJumpNeverGivesZero)
{
    // Start 0, then only backward jumps whose draw gives remainder 0.
    std::vector<int> draws = {0};
    for (int i = 0; i < LAB_INSTRUCTIONS; i++) {
        draws.push_back(2);
        draws.push_back(0);
    }
    std::vector<int> out = drawScripted(draws, LabStep::emitThenAdvance);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 1);
}
