// The lab workload: 320 executed instruction addresses drawn by a mix of
// sequential execution and backward and forward jumps. replsim, addrgen and
// paging's "lab" generator all draw through this one rule.
#pragma once

constexpr int LAB_INSTRUCTIONS = 320; // addresses drawn per workload
constexpr int LAB_PAGE_SIZE = 10;     // instructions per page
constexpr int LAB_MAX_ADDRESS = 958;  // no drawn address exceeds this

// When a sequential instruction moves the running position.
enum class LabStep {
    emitThenAdvance, // replsim: the address is m, then m grows by one
    advanceThenEmit, // addrgen: m grows by one, then the address is m
};

// A source of non-negative pseudo-random integers.
using LabDraw = int (*)();

// The platform's std::rand, which the caller seeds.
int labRand();

// Draws LAB_INSTRUCTIONS addresses into out. Draw order: one for the start
// position, then one per instruction for its kind and one more for a jump.
// The running position is never wrapped, so addresses may exceed 319 (up to
// LAB_MAX_ADDRESS); a backward jump never gives 0.
void labAddresses(int out[LAB_INSTRUCTIONS], LabStep step, LabDraw draw = labRand);

// Address of a forward jump from position m with the jump draw d:
// m + (d mod (319 - m)) + 2, remainder truncated toward zero. At m == 319 the
// divisor is zero and the remainder is taken as 0, giving m + 2 (321), the
// least address the rule allows.
int labForwardJump(int m, int d);
