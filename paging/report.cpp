#include "report.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "curves.h"
#include "progress.h"

namespace {

// One unit of work: a policy at one frame count, or LRU's whole curve.
struct Task {
    std::size_t policy;  // index into Summary::policies
    std::size_t frame;   // index into Summary::frames; unused for a curve
    bool curve;
};

// Runs tasks on all cores; each task writes only its own cells of s.faults.
template <class Work>
void runParallel(std::size_t count, Work work)
{
    unsigned cores = std::thread::hardware_concurrency();
    std::size_t threads = std::min<std::size_t>(count, cores == 0 ? 1 : cores);
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t t = next++; t < count; t = next++) {
            work(t);
            progressAdvance(1);
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t k = 1; k < threads; k++)
        pool.emplace_back(worker);
    worker();
    for (std::thread &t : pool)
        t.join();
}

}  // namespace

bool usesLruCurve(const std::vector<Policy> &policies, const std::vector<std::uint64_t> &frames)
{
    return frames.size() > 2 && std::find(policies.begin(), policies.end(), Policy::lru) != policies.end();
}

Summary summarize(const Trace &trace, const std::vector<Policy> &policies, const std::vector<std::uint64_t> &frames,
                  std::uint64_t seed, bool steps, const std::vector<std::uint64_t> *lru)
{
    Summary s;
    s.references = trace.refs.size();
    s.distinct = trace.pages.size();
    s.policies = policies;
    s.frames = frames;
    auto distinct = static_cast<std::uint32_t>(trace.pages.size());
    const std::uint32_t *refs = trace.refs.data();
    const std::size_t n = trace.refs.size();

    BigVector<std::uint32_t> next;
    for (Policy p : policies) {
        if (policyInfo(p).needsNext) {
            progressPhase("finding next uses", 0);
            next = nextUses(refs, n, distinct);
            break;
        }
    }

    s.faults.assign(policies.size(), std::vector<std::uint64_t>(frames.size(), 0));
    std::vector<Task> tasks;
    for (std::size_t p = 0; p < policies.size(); p++) {
        if (policies[p] == Policy::lru && lru)
            s.faults[p] = *lru;
        else if (policies[p] == Policy::lru && usesLruCurve(policies, frames) && distinct <= LRU_CURVE_MAX_PAGES)
            tasks.push_back({p, 0, true});
        else
            for (std::size_t f = 0; f < frames.size(); f++)
                tasks.push_back({p, f, false});
    }
    progressPhase("simulating", tasks.size());
    runParallel(tasks.size(), [&](std::size_t k) {
        const Task &t = tasks[k];
        if (t.curve)
            s.faults[t.policy] = lruCurve(refs, n, distinct, frames);
        else
            s.faults[t.policy][t.frame] = faultsFor(policies[t.policy], refs, n, distinct, frames[t.frame],
                                                    next.data(), seed);
    });

    if (steps) {
        if (next.empty())
            next = nextUses(refs, n, distinct);
        progressPhase("recording steps", policies.size() * frames.size());
        for (Policy p : policies)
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
