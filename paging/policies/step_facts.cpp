#include "policies/step_facts.h"

std::string plural(std::uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

std::vector<std::uint32_t> sameUsesTies(const StepFacts &facts)
{
    return framesWhere(facts, [&](std::uint32_t k) { return facts.uses[k] == facts.uses[facts.victim]; });
}

std::string usesReason(const StepFacts &facts, const char *which)
{
    const std::uint32_t v = facts.victim;
    std::string out = ", used " + plural(facts.uses[v], "time", "times") + " since loaded at step " +
                      std::to_string(facts.loaded[v]) + " (the " + which;
    if (!facts.tied.empty())
        out += "; as often: " + facts.tied + ", loaded later";
    return out + ")";
}

std::vector<std::uint32_t> sameCounterTies(const StepFacts &facts)
{
    const FrameState *was = recordedAt(facts, facts.victim);
    if (!was)
        return {};
    return framesWhere(facts, [&](std::uint32_t k) {
        const FrameState *st = recordedAt(facts, k);
        return st && st->counter == was->counter;
    });
}

std::string counterReason(const StepFacts &facts, const char *counterName)
{
    const FrameState *was = recordedAt(facts, facts.victim);
    if (!was)
        return "";
    std::string out = std::string(", ") + counterName + " " + std::to_string(was->counter) + ", the smallest";
    if (!facts.tied.empty())
        out += "; " + facts.tied + " tied: the lowest frame goes (frame " + std::to_string(facts.victim) + ")";
    return out;
}

std::string fromFrame(const StepFacts &facts)
{
    return " from frame " + std::to_string(facts.victim);
}
