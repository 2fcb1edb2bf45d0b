#include "policy.h"

const std::vector<PolicyInfo> POLICIES = {
    {Policy::fifo, "fifo", fifoFaults, false},  {Policy::lru, "lru", lruFaults, false},
    {Policy::opt, "opt", optFaults, true},      {Policy::clock, "clock", clockFaults, false},
    {Policy::lfu, "lfu", lfuFaults, false},     {Policy::mfu, "mfu", mfuFaults, false},
    {Policy::mru, "mru", mruFaults, false},     {Policy::random, "random", randomFaults, false},
};

const PolicyInfo &policyInfo(Policy p)
{
    return POLICIES[static_cast<std::size_t>(p)];
}

bool policyByName(const std::string &name, Policy *out)
{
    for (const PolicyInfo &info : POLICIES) {
        if (name == info.name) {
            *out = info.policy;
            return true;
        }
    }
    return false;
}

BigVector<std::uint32_t> nextUses(const std::uint32_t *refs, std::size_t n, std::uint32_t distinct)
{
    BigVector<std::uint32_t> next(n);
    std::vector<std::uint32_t> seen(distinct, static_cast<std::uint32_t>(n));
    for (std::size_t i = n; i-- > 0;) {
        next[i] = seen[refs[i]];
        seen[refs[i]] = static_cast<std::uint32_t>(i);
    }
    return next;
}

std::uint64_t faultsFor(Policy p, const std::uint32_t *refs, std::size_t n, std::uint32_t distinct,
                        std::uint64_t frames, const std::uint32_t *next, std::uint64_t seed)
{
    // With a frame for every page nothing is evicted: each page faults once.
    if (frames >= distinct)
        return distinct;
    Run run{refs, n, distinct, static_cast<std::uint32_t>(frames), next, seed};
    return policyInfo(p).kernel(run);
}
