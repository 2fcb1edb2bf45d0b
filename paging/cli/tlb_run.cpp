#include "cli/tlb_run.h"

#include <algorithm>
#include <string>

#include "analysis/next_uses.h"
#include "core/cores.h"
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

void jointEvicted(void *context, std::size_t, std::uint32_t id)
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

void recorderEvicted(void *context, std::size_t i, std::uint32_t id)
{
    recordTlbInvalidate(*static_cast<TlbRecorder *>(context), i, id);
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
// simulator once per batch of TLBs (consecutive ones whose arrays together
// fit TLB_BATCH_BYTES, or a single one), the runs on up to usableCores()
// threads and as many batches at once as TLB_BATCH_BYTES holds of the
// largest.
void timesWithTlbs(const Trace &trace, const Summary &s, const TlbSetup &setup, const RefView &view,
                   std::uint64_t counted, TlbReport &report)
{
    std::vector<std::pair<std::size_t, std::size_t>> batches; // TLBs first .. last-1
    std::uint64_t batchBytes = 0, largest = 1;
    for (std::size_t k = 0; k < setup.tlbs.size(); k++) {
        const std::uint64_t bytes = tlbBytes(setup.tlbs[k], view.distinct);
        if (batches.empty() || batchBytes + bytes > TLB_BATCH_BYTES) {
            batches.emplace_back(k, k);
            batchBytes = 0;
        }
        batches.back().second = k + 1;
        batchBytes += bytes;
        largest = std::max(largest, batchBytes);
    }
    struct Job {
        std::size_t policy;
        std::uint64_t frames;
        std::size_t first, last;
    };
    std::vector<Job> jobs;
    for (std::size_t p = 0; p < s.policies.size(); p++)
        for (std::uint64_t f : runFrames(s, p))
            for (const auto &[first, last] : batches)
                jobs.push_back({p, f, first, last});
    progressPhase(setup.progress, "timing the runs with the TLBs", jobs.size());
    std::vector<JointRun> runs(jobs.size());
    const std::uint64_t room = std::max<std::uint64_t>(1, TLB_BATCH_BYTES / largest);
    const auto threads = static_cast<unsigned>(std::min<std::uint64_t>(usableCores(), room));
    parallelFor(jobs.size(), threads, [&](std::size_t j) {
        const Job &job = jobs[j];
        JointRun &run = runs[j];
        run.warmup = static_cast<std::size_t>(s.warmup);
        for (std::size_t k = job.first; k < job.last; k++)
            run.tlbs.push_back(makeTlb(setup.tlbs[k], trace.pages.data(), view.distinct, setup.seed));
        run.misses.assign(run.tlbs.size(), 0);
        StepObserver observer{jointEvicted, jointReferenced, &run};
        simulateSteps(s.policies[job.policy], view, job.frames == 0 ? 1 : job.frames, false, &observer);
        run.tlbs.clear();
        run.tlbs.shrink_to_fit();
        progressAdvance(setup.progress, 1);
    });
    for (std::size_t j = 0; j < jobs.size(); j++)
        for (std::size_t k = jobs[j].first; k < jobs[j].last; k++)
            report.times.push_back(
                {jobs[j].policy, jobs[j].frames, k, runs[j].misses[k - jobs[j].first], runs[j].faults,
                 effectiveAccessTime(*setup.costs, counted, runs[j].misses[k - jobs[j].first], runs[j].faults)});
}

} // namespace

TlbReport runTlbReport(const Trace &trace, const Summary &s, const TlbSetup &setup)
{
    TlbReport report;
    const RefView plain = viewOf(trace);
    const std::uint64_t counted = s.references - s.warmup;
    if (!setup.tlbs.empty())
        progressPhase(setup.progress, "running the TLBs", setup.tlbs.size());
    for (const TlbShape &shape : setup.tlbs) {
        report.tlbs.push_back({shape, runTlb(shape, plain.refs, plain.n, trace.pages.data(), plain.distinct, setup.seed,
                                             static_cast<std::size_t>(s.warmup))});
        progressAdvance(setup.progress, 1);
    }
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
    if (!s.steps.empty())
        progressPhase(setup.progress, "recording the TLB's steps", s.steps.size());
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
        progressAdvance(setup.progress, 1);
    }
    return report;
}
