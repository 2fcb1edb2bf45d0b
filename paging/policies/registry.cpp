#include <algorithm>
#include <stdexcept>
#include <string_view>

#include "core/error.h"
#include "core/text.h"
#include "policies/policy.h"

#define POLICY(def) extern const PolicyDef def;
#include "policies/all_policies.h"
#undef POLICY

namespace {

// The registry: a new policy is one file and one line in all_policies.h.
const PolicyDef *const REGISTRY[] = {
#define POLICY(def) &(def),
#include "policies/all_policies.h"
#undef POLICY
};

std::string knownNames()
{
    std::string known;
    for (const PolicyDef *def : REGISTRY) {
        if (!known.empty())
            known += ", ";
        known += def->name;
    }
    return known;
}

ParamValue parseParam(const PolicyDef &def, const ParamDef &param, const std::string &text)
{
    ParamValue v;
    const std::string what = std::string(def.name) + " parameter " + param.name;
    if (param.kind == ParamKind::whole) {
        v.whole = wholeInRange(what, text, param.wholeLeast, param.wholeMost);
        v.real = static_cast<double>(v.whole);
        return v;
    }
    if (!parseReal(text, &v.real) || v.real < param.realLeast || v.real > param.realMost)
        usageError(what + " must be a number from " + formatReal(param.realLeast) + " to " +
                   formatReal(param.realMost) + ", not " + quoteBytes(text));
    return v;
}

} // namespace

std::span<const PolicyDef *const> allPolicies()
{
    return REGISTRY;
}

const PolicyDef *policyNamed(const std::string &name)
{
    for (const PolicyDef *def : REGISTRY)
        if (name == def->name)
            return def;
    return nullptr;
}

PolicyChoice defaultChoice(const PolicyDef &def)
{
    PolicyChoice c{&def, {}, std::vector<bool>(def.params.size(), false), def.name};
    for (const ParamDef &p : def.params) {
        ParamValue v;
        v.whole = p.wholeDefault;
        v.real = p.kind == ParamKind::whole ? static_cast<double>(p.wholeDefault) : p.realDefault;
        c.params.push_back(v);
    }
    return c;
}

void seedUnlessGiven(PolicyChoice &choice, std::uint64_t seed)
{
    for (std::size_t k = 0; k < choice.def->params.size(); k++)
        if (!choice.given[k] && std::string_view(choice.def->params[k].name) == "seed")
            choice.params[k].whole = seed;
}

std::string formatParam(const ParamDef &def, const ParamValue &value)
{
    return def.kind == ParamKind::whole ? std::to_string(value.whole) : formatReal(value.real);
}

PolicyChoice parsePolicyChoice(const std::string &text)
{
    std::size_t open = text.find('(');
    std::string name = text.substr(0, open);
    const PolicyDef *def = policyNamed(name);
    if (!def)
        usageError("unknown policy " + quoteBytes(name) + " (known: " + knownNames() + ", all)");
    PolicyChoice c = defaultChoice(*def);
    if (open == std::string::npos)
        return c;
    const std::string form = quoteBytes(text) + ": write " + name + "(KEY=VALUE,...)";
    if (text.back() != ')' || text.size() == open + 2)
        usageError("bad policy " + form);
    if (def->params.empty())
        usageError("policy " + name + " takes no parameters, not " + quoteBytes(text));
    for (const std::string &item : splitOn(text.substr(open + 1, text.size() - open - 2), ',')) {
        std::size_t eq = item.find('=');
        if (eq == std::string::npos)
            usageError("bad policy " + form);
        std::string key = item.substr(0, eq);
        auto at =
            std::find_if(def->params.begin(), def->params.end(), [&](const ParamDef &p) { return key == p.name; });
        if (at == def->params.end()) {
            std::string keys;
            for (const ParamDef &p : def->params) {
                if (!keys.empty())
                    keys += ", ";
                keys += p.name;
            }
            usageError("policy " + name + " has no parameter " + quoteBytes(key) + " (it has: " + keys + ")");
        }
        auto k = static_cast<std::size_t>(at - def->params.begin());
        if (c.given[k])
            usageError("policy " + name + " is given " + key + " twice in " + quoteBytes(text));
        c.params[k] = parseParam(*def, *at, item.substr(eq + 1));
        c.given[k] = true;
    }
    std::string label = name + "(";
    for (std::size_t k = 0; k < def->params.size(); k++) {
        if (!c.given[k])
            continue;
        if (label.back() != '(')
            label += ',';
        label += def->params[k].name;
        label += '=';
        label += formatParam(def->params[k], c.params[k]);
    }
    c.label = label + ")";
    return c;
}

Counts runCounts(const PolicyChoice &choice, const RefView &refs, std::uint64_t frames)
{
    if (choice.def->variable)
        return choice.def->kernel(Run{refs, refs.distinct, choice.params.data()});
    // With a frame for every page nothing is evicted: each page faults once.
    if (frames >= refs.distinct)
        return Counts{refs.distinct, 0, 0, 0};
    Run run{refs, static_cast<std::uint32_t>(frames), choice.params.data()};
    return choice.def->kernel(run);
}

Counts runOutcomes(const PolicyChoice &choice, const RefView &refs, std::uint64_t frames, std::uint32_t *outcomes)
{
    if (choice.def->variable)
        throw std::logic_error(std::string("runOutcomes: ") + choice.def->name + " allocates as it goes");
    if (frames >= refs.distinct) {
        // Nothing is evicted: the log alone tells a first reference, which
        // fills a free frame, from the hits.
        Run run{refs, refs.distinct, choice.params.data()};
        run.outcomes = outcomes;
        OutcomeLog<true> log(&run);
        forEachSlice(refs, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; i++)
                log.take(refs.refs[i], i);
        });
        return Counts{refs.distinct, 0, 0, 0};
    }
    Run run{refs, static_cast<std::uint32_t>(frames), choice.params.data()};
    run.outcomes = outcomes;
    return choice.def->kernel(run);
}

RefView warmupOf(const RefView &refs, std::size_t n)
{
    // Ids are numbered in order of first reference, so the pages among the
    // first n are the ids below the largest one there, plus one.
    std::uint32_t top = 0;
    for (std::size_t i = 0; i < n; i++)
        top = std::max(top, refs.refs[i] + 1);
    RefView warm = refs;
    warm.n = n;
    warm.distinct = top;
    return warm;
}

Counts runCountsAfter(const PolicyChoice &choice, const RefView &refs, const RefView &warm, std::uint64_t frames)
{
    if (choice.def->variable)
        return choice.def->kernel(Run{refs, refs.distinct, choice.params.data(), warm.n});
    Counts all = runCounts(choice, refs, frames);
    if (warm.n == 0)
        return all;
    Counts before = runCounts(choice, warm, frames);
    return Counts{all.faults - before.faults, all.writebacks - before.writebacks, 0, 0};
}
