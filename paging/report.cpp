#include "report.h"

Summary summarize(const Trace &trace, const std::vector<Policy> &policies, const std::vector<std::uint64_t> &frames,
                  std::uint64_t seed, bool steps)
{
    Summary s;
    s.references = trace.refs.size();
    s.distinct = trace.pages.size();
    s.policies = policies;
    s.frames = frames;
    auto distinct = static_cast<std::uint32_t>(trace.pages.size());
    std::vector<std::uint32_t> next;
    for (Policy p : policies) {
        if (policyInfo(p).needsNext || (steps && p == Policy::opt)) {
            next = nextUses(trace.refs.data(), trace.refs.size(), distinct);
            break;
        }
    }
    for (Policy p : policies) {
        std::vector<std::uint64_t> row;
        for (std::uint64_t f : frames)
            row.push_back(faultsFor(p, trace.refs.data(), trace.refs.size(), distinct, f, next.data(), seed));
        s.faults.push_back(row);
        if (steps)
            for (std::uint64_t f : frames)
                s.steps.push_back({p, f, simulateSimple(p, trace, f, next.data(), seed, true)});
    }
    s.anomalies = findAnomalies(s);
    return s;
}

std::vector<Anomaly> findAnomalies(const Summary &s)
{
    std::vector<Anomaly> found;
    for (std::size_t p = 0; p < s.policies.size(); p++)
        for (std::size_t f = 0; f + 1 < s.frames.size(); f++)
            if (s.faults[p][f + 1] > s.faults[p][f])
                found.push_back({s.policies[p], s.frames[f], s.faults[p][f], s.frames[f + 1], s.faults[p][f + 1]});
    return found;
}
