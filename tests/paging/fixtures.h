// What the workbench's tests share: the classic strings, random strings for
// property tests, the oracle record encoding, and short ways to run a policy.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/next_uses.h"
#include "analysis/step_sim.h"
#include "core/error.h"
#include "core/rng.h"
#include "core/trace.h"
#include "io/trace_writer.h"
#include "policies/policy.h"

// The exit status of the PagingError that f throws (0 when none), its
// message in *message where given.
inline int failureOf(const std::function<void()> &f, std::string *message = nullptr)
{
    try {
        f();
    } catch (const PagingError &e) {
        if (message)
            *message = e.what();
        return e.status;
    }
    return 0;
}

// The textbook's 20-reference string.
inline const std::vector<std::uint64_t> TEXTBOOK_20 = {7, 0, 1, 2, 0, 3, 0, 4, 2, 3, 0, 3, 2, 1, 2, 0, 1, 7, 0, 1};
// The string on which FIFO faults more with 4 frames than with 3.
inline const std::vector<std::uint64_t> BELADY_STRING = {1, 2, 3, 4, 1, 2, 5, 1, 2, 3, 4, 5};

// n references over pages pages; each is, with probability 1 / revisitOneIn
// (never when 0), a repeat of one of the reach previous references.
inline std::vector<std::uint64_t> randomString(Rng &rng, std::size_t n, std::uint64_t pages, std::uint64_t revisitOneIn,
                                               std::size_t reach)
{
    std::vector<std::uint64_t> string(n);
    for (std::size_t i = 0; i < n; i++) {
        bool revisit = i > 0 && revisitOneIn > 0 && rngBelow(rng, revisitOneIn) == 0;
        string[i] = revisit ? string[i - 1 - rngBelow(rng, std::min(i, reach))] : rngBelow(rng, pages);
    }
    return string;
}

// n access kinds, each a write with probability 1 / oneIn.
inline std::vector<bool> randomWrites(Rng &rng, std::size_t n, std::uint64_t oneIn)
{
    std::vector<bool> writes(n);
    for (std::size_t i = 0; i < n; i++)
        writes[i] = rngBelow(rng, oneIn) == 0;
    return writes;
}

inline std::string oracleRecord(std::uint64_t id, std::uint32_t time = 0, std::uint32_t size = 0,
                                std::int64_t nextAccess = -1)
{
    std::array<unsigned char, 24> rec = oracleRecordBytes(time, id, size, nextAccess);
    return std::string(reinterpret_cast<const char *>(rec.data()), rec.size());
}

inline std::string oracleRecords(const std::vector<std::uint64_t> &ids)
{
    std::string records;
    for (std::uint64_t id : ids)
        records += oracleRecord(id);
    return records;
}

// The policy called name with its defaults, a seed parameter set to seed.
inline PolicyChoice choiceOf(const std::string &name, std::uint64_t seed = 1)
{
    PolicyChoice c = defaultChoice(*policyNamed(name));
    seedUnlessGiven(c, seed);
    return c;
}

// The counts of the fast kernel and of the step simulator.
inline Counts kernelCounts(const PolicyChoice &c, const Trace &t, std::uint64_t frames)
{
    SpillVector<std::uint32_t> next = nextUses(viewOf(t));
    return runCounts(c, viewOf(t, next.data()), frames);
}

inline Counts stepCounts(const PolicyChoice &c, const Trace &t, std::uint64_t frames)
{
    SpillVector<std::uint32_t> next = nextUses(viewOf(t));
    return simulateSteps(c, viewOf(t, next.data()), frames, false).counts;
}

inline std::uint64_t kernelFaults(const PolicyChoice &c, const Trace &t, std::uint64_t frames)
{
    return kernelCounts(c, t, frames).faults;
}

inline std::uint64_t stepFaults(const PolicyChoice &c, const Trace &t, std::uint64_t frames)
{
    return stepCounts(c, t, frames).faults;
}

// Checks that the policy (as -p writes it) makes faults faults and writebacks
// write-backs on t at frames, in its kernel and in the step simulator alike.
inline void expectCounts(const std::string &policy, const Trace &t, std::uint64_t frames, std::uint64_t faults,
                         std::uint64_t writebacks)
{
    PolicyChoice c = parsePolicyChoice(policy);
    for (const Counts &got : {kernelCounts(c, t, frames), stepCounts(c, t, frames)}) {
        EXPECT_EQ(got.faults, faults) << policy << " with " << frames << " frames";
        EXPECT_EQ(got.writebacks, writebacks) << policy << " with " << frames << " frames";
    }
}

// The page each step evicted, 0 where it evicted none.
inline std::vector<std::uint64_t> victimsOf(const Trace &t, const StepResult &r)
{
    std::vector<std::uint64_t> victims;
    for (const StepRecord &s : r.steps)
        victims.push_back(s.victim == NO_ID ? 0 : t.pages[s.victim]);
    return victims;
}
