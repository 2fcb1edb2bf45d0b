// The replacement policies: one file a policy, each defining one PolicyDef,
// and the registry that lists them (registry.cpp). A policy's file holds
// everything about it: its name, parameters, counting kernel, what it needs,
// and the victim rule that the step simulator applies to a plain frame
// table; nothing elsewhere lists the policies.
//
// Every policy starts from empty frames; a reference to a resident page is a
// hit, any other a fault that loads the page into the lowest-numbered free
// frame while one is free, else into the frame of the victim it chooses.
//
// A policy with parameters is written NAME(KEY=VALUE,...), e.g.
// "random(seed=7)"; parameters left out take their defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/rng.h"
#include "core/trace.h"

enum class ParamKind { whole, real };

// One parameter. A whole parameter is a decimal integer in
// [wholeLeast, wholeMost]; a real one a decimal number in [realLeast,
// realMost]. The default is of the parameter's kind.
struct ParamDef {
    const char *name = nullptr;
    ParamKind kind = ParamKind::whole;
    const char *help = nullptr;
    std::uint64_t wholeDefault = 0;
    std::uint64_t wholeLeast = 0;
    std::uint64_t wholeMost = UINT64_MAX;
    double realDefault = 0;
    double realLeast = 0;
    double realMost = 1;
};

// A parameter's value: whole for a whole parameter, real for a real one.
struct ParamValue {
    std::uint64_t whole = 0;
    double real = 0;
};

// One simulation. 1 <= frames < refs.distinct (with more frames nothing is
// ever evicted, which runFaults answers without a kernel); refs.next is set
// when the policy needs next uses. params[k] is the value of the policy's
// k-th parameter.
struct Run {
    RefView refs;
    std::uint32_t frames;
    const ParamValue *params;
};

// The step simulator's plain frame table, on which a policy's victim rule
// runs: frames[0 .. size) are all filled when the rule is asked.
struct TableFrame {
    std::uint32_t id;
    std::uint64_t loaded;  // position of the reference that loaded it
    std::uint64_t lastUse; // position of its latest reference
    std::uint64_t count;   // references since it was loaded
    bool referenced;       // set when loaded or hit; the policy may clear it
};

struct FrameTable {
    std::vector<TableFrame> frames;
    std::uint32_t hand = 0; // the policy's own position among the frames
    Rng rng{0};             // the policy's own draws
    const Run *run = nullptr;
};

// The index of the frame that before() ranks first: before(a, b) says a goes
// ahead of b; among equals the lowest-numbered frame wins.
template <class Before> std::uint32_t firstFrame(const FrameTable &t, Before before)
{
    std::uint32_t best = 0;
    for (std::uint32_t j = 1; j < t.frames.size(); j++)
        if (before(t.frames[j], t.frames[best]))
            best = j;
    return best;
}

using PolicyKernel = std::uint64_t (*)(const Run &run);   // the faults of one run
using TableVictim = std::uint32_t (*)(FrameTable &table); // the frame to evict
using TableStart = void (*)(FrameTable &table);           // sets the policy's own fields
// Faults at each ascending frame count from one pass (stack algorithms), or
// nothing where the pass cannot take the string.
using CurveKernel = std::optional<std::vector<std::uint64_t>> (*)(const RefView &refs,
                                                                  const std::vector<std::uint64_t> &frames);

enum PolicyNeeds : unsigned {
    NEEDS_NOTHING = 0,
    NEEDS_NEXT_USES = 1,    // reads refs.next
    NEEDS_ACCESS_KINDS = 2, // tells reads from writes
};

struct PolicyDef {
    const char *name = nullptr;
    const char *summary = nullptr; // what the victim is, one line for --help
    std::span<const ParamDef> params = {};
    PolicyKernel kernel = nullptr;
    TableVictim tableVictim = nullptr;
    TableStart tableStart = nullptr; // none: the table starts as it is
    CurveKernel curve = nullptr;     // none: one run per frame count
    unsigned needs = NEEDS_NOTHING;
};

// Every policy, in the order "all" lists them.
std::span<const PolicyDef *const> allPolicies();

// The policy called name, or null.
const PolicyDef *policyNamed(const std::string &name);

// A policy as chosen on the command line: its definition, the value of each
// parameter, and its label, which echoes the parameters given.
struct PolicyChoice {
    const PolicyDef *def;
    std::vector<ParamValue> params; // one per def->params, defaults filled in
    std::vector<bool> given;        // given[k]: params[k] was written out
    std::string label;              // "fifo", "random(seed=7)": the given ones
};

// The choice of def with every parameter at its default.
PolicyChoice defaultChoice(const PolicyDef &def);

// Sets every parameter named seed that the choice does not give itself to
// seed: how --seed reaches the policies that draw.
void seedUnlessGiven(PolicyChoice &choice, std::uint64_t seed);

// "NAME" or "NAME(KEY=VALUE,...)": the policy and its parameters, checked
// against their kinds and ranges. Fails with a usage error.
PolicyChoice parsePolicyChoice(const std::string &text);

// How a parameter's value is written in labels and --help.
std::string formatParam(const ParamDef &def, const ParamValue &value);

// Faults of the choice on the string with the given frame count (any count
// >= 1). refs.next must be set when the policy needs next uses.
std::uint64_t runFaults(const PolicyChoice &choice, const RefView &refs, std::uint64_t frames);
