#include "cli/tlb_run.h"

#include <algorithm>
#include <string>

#include "analysis/next_uses.h"
#include "core/error.h"

namespace {

// The TLBs one policy run drives, their misses from warmup on, and the
// policy's faults from warmup on.
struct JointRun {
    std::vector<Tlb> tlbs;
    std::vector<std::uint64_t> misses;
    std::uint64_t faults = 0;
    std::size_t warmup = 0;
};

void jointEvicted(void *context, std::uint32_t id)
{
    for (Tlb &t : static_cast<JointRun *>(context)->tlbs)
        tlbInvalidate(t, id);
}

void jointReferenced(void *context, std::size_t i, std::uint32_t id, bool fault)
{
    auto &run = *static_cast<JointRun *>(context);
    const bool counted = i >= run.warmup;
    run.faults += counted && fault;
    for (std::size_t k = 0; k < run.tlbs.size(); k++)
        if (!tlbAccess(run.tlbs[k], id) && counted)
            run.misses[k]++;
}

void recorderEvicted(void *context, std::uint32_t id)
{
    recordTlbInvalidate(*static_cast<TlbRecorder *>(context), id);
}

void recorderReferenced(void *context, std::size_t, std::uint32_t id, bool)
{
    recordTlbAccess(*static_cast<TlbRecorder *>(context), id);
}

// The frame counts a policy of s runs at: s's, or one run (0) for a
// policy of variable allocation.
std::vector<std::uint64_t> runFrames(const Summary &s, std::size_t p)
{
    return s.policies[p].def->variable ? std::vector<std::uint64_t>{0} : s.frames;
}

// The access times of every run of s without a TLB: from its faults alone.
void timesWithoutTlb(const Summary &s, const AccessCosts &costs, std::uint64_t counted, TlbReport &report)
{
    for (std::size_t p = 0; p < s.policies.size(); p++) {
        std::vector<std::uint64_t> frames = runFrames(s, p);
        for (std::size_t f = 0; f < frames.size(); f++) {
            std::uint64_t faults = s.policies[p].def->variable ? s.variable[p].faults : s.faults[p][f];
            report.times.push_back({p, frames[f], NO_TLB, 0, faults, effectiveAccessTime(costs, counted, 0, faults)});
        }
    }
}

// The access times of every run of s with each TLB: the policy's step
// simulator once per batch of TLBs that TLB_BATCH_BYTES holds.
void timesWithTlbs(const Trace &trace, const Summary &s, const TlbSetup &setup, const RefView &view,
                   std::uint64_t counted, TlbReport &report)
{
    const std::uint64_t perTlb = std::max<std::uint64_t>(1, (std::uint64_t{view.distinct} + 64) * 4);
    const std::size_t batch = static_cast<std::size_t>(std::max<std::uint64_t>(1, TLB_BATCH_BYTES / perTlb));
    for (std::size_t p = 0; p < s.policies.size(); p++) {
        std::vector<std::uint64_t> frames = runFrames(s, p);
        for (std::uint64_t f : frames)
            for (std::size_t first = 0; first < setup.tlbs.size(); first += batch) {
                const std::size_t last = std::min(setup.tlbs.size(), first + batch);
                JointRun run;
                run.warmup = static_cast<std::size_t>(s.warmup);
                for (std::size_t k = first; k < last; k++)
                    run.tlbs.push_back(makeTlb(setup.tlbs[k], trace.pages.data(), view.distinct, setup.seed));
                run.misses.assign(run.tlbs.size(), 0);
                StepObserver observer{jointEvicted, jointReferenced, &run};
                simulateSteps(s.policies[p], view, f == 0 ? 1 : f, false, &observer);
                for (std::size_t k = first; k < last; k++)
                    report.times.push_back(
                        {p, f, k, run.misses[k - first], run.faults,
                         effectiveAccessTime(*setup.costs, counted, run.misses[k - first], run.faults)});
            }
    }
}

} // namespace

TlbReport runTlbReport(const Trace &trace, const Summary &s, const TlbSetup &setup)
{
    TlbReport report;
    const RefView plain = viewOf(trace);
    const std::uint64_t counted = s.references - s.warmup;
    for (const TlbShape &shape : setup.tlbs)
        report.tlbs.push_back({shape, runTlb(shape, plain.refs, plain.n, trace.pages.data(), plain.distinct, setup.seed,
                                             static_cast<std::size_t>(s.warmup))});
    const bool joint = !setup.tlbs.empty() && (setup.costs || !s.steps.empty());
    SpillVector<std::uint32_t> next;
    if (joint)
        next = nextUses(plain);
    const RefView view = viewOf(trace, joint ? next.data() : nullptr);
    if (setup.costs) {
        report.costed = true;
        report.costs = *setup.costs;
        if (setup.tlbs.empty())
            timesWithoutTlb(s, *setup.costs, counted, report);
        else
            timesWithTlbs(trace, s, setup, view, counted, report);
    }
    if (setup.tlbs.empty())
        return report;
    for (const StepTable &t : s.steps) {
        const TlbShape &shape = setup.tlbs.front();
        if (view.n > MAX_TLB_STEP_STATES / shape.entries)
            usageError("the TLB's steps of " + std::to_string(view.n) + " references with " +
                       std::to_string(shape.entries) + " entries pass " + std::to_string(MAX_TLB_STEP_STATES) +
                       " recorded entries: take fewer references (--range) or a smaller TLB");
        TlbRecorder recorder = makeTlbRecorder(shape, trace.pages.data(), setup.seed, view.n);
        StepObserver observer{recorderEvicted, recorderReferenced, &recorder};
        simulateSteps(s.policies[t.policy], view, s.policies[t.policy].def->variable ? 1 : t.frames, false, &observer);
        report.steps.push_back(std::move(recorder.result));
    }
    return report;
}
