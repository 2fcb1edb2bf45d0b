// The replacement policies: one counting kernel per policy, each in its own
// file behind one signature, and the table that names them.
//
// Every policy starts from empty frames; a reference to a resident page is a
// hit, any other a fault that loads the page into the lowest-numbered free
// frame while one is free, else into the frame of the victim it chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "big_alloc.h"

constexpr std::uint32_t NO_ID = 0xFFFFFFFFu;  // "no page" in id arrays

// One simulation: the dense reference string, and how many frames.
// 1 <= frames < distinct (with more frames nothing is ever evicted, which
// faultsFor answers without a kernel). next is the next-use table (nextUses)
// when the policy needs one, else null.
struct Run {
    const std::uint32_t *refs;
    std::size_t n;
    std::uint32_t distinct;
    std::uint32_t frames;
    const std::uint32_t *next;
    std::uint64_t seed;
};

// A kernel returns the number of faults of one run.
using PolicyKernel = std::uint64_t (*)(const Run &run);

std::uint64_t fifoFaults(const Run &run);
std::uint64_t lruFaults(const Run &run);
std::uint64_t optFaults(const Run &run);
std::uint64_t clockFaults(const Run &run);
std::uint64_t lfuFaults(const Run &run);
std::uint64_t mfuFaults(const Run &run);
std::uint64_t mruFaults(const Run &run);
std::uint64_t randomFaults(const Run &run);

enum class Policy { fifo, lru, opt, clock, lfu, mfu, mru, random };

struct PolicyInfo {
    Policy policy;
    const char *name;
    PolicyKernel kernel;
    bool needsNext;  // reads Run::next
};

// In the order that "all" lists them.
extern const std::vector<PolicyInfo> POLICIES;

const PolicyInfo &policyInfo(Policy p);

// The policy called name, or false.
bool policyByName(const std::string &name, Policy *out);

// next[i] = the least j > i with refs[j] == refs[i], or n when there is none.
BigVector<std::uint32_t> nextUses(const std::uint32_t *refs, std::size_t n, std::uint32_t distinct);

// Faults of policy p on the string with the given frame count (any count
// >= 1). next must be the string's next-use table when the policy needs one.
std::uint64_t faultsFor(Policy p, const std::uint32_t *refs, std::size_t n, std::uint32_t distinct,
                        std::uint64_t frames, const std::uint32_t *next, std::uint64_t seed);
