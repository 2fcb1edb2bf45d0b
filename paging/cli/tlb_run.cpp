#include "cli/tlb_run.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis/next_uses.h"
#include "analysis/step_sim.h"
#include "core/big_alloc.h"
#include "core/cores.h"
#include "core/error.h"
#include "policies/policy.h"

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

// Replays a run of fixed allocation's outcomes (view.n of them) into run's
// TLBs as the step simulator's observer would be told of them: before
// reference i its victim leaves, then its page is looked up.
void replayOutcomes(const std::uint32_t *outcomes, const RefView &view, JointRun &run)
{
    for (std::size_t i = 0; i < view.n; i++) {
        const std::uint32_t outcome = outcomes[i];
        if (outcome != OUTCOME_HIT && outcome != OUTCOME_FREE)
            jointEvicted(&run, i, outcome);
        jointReferenced(&run, i, view.refs[i], outcome != OUTCOME_HIT);
    }
}

// The access times of every run of s with each TLB, a batch of TLBs at a
// time (consecutive ones whose arrays together fit TLB_BATCH_BYTES, or a
// single one). A policy of fixed allocation runs its kernel once, saying
// each reference's outcome (4 bytes a reference), which every batch
// replays; one of variable allocation runs its step simulator once per
// batch. The runs go on up to usableCores() threads, and as many at once as
// TLB_BATCH_BYTES holds of the largest batch and a run's outcomes (one at
// least).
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
    // A timed run: a policy at a frame count with one batch of TLBs.
    struct Timed {
        std::size_t policy;
        std::uint64_t frames;
        std::size_t first, last;
    };
    // A job: the timed runs from .. to-1, one policy at one frame count.
    struct Job {
        std::size_t from, to;
    };
    std::vector<Timed> timed;
    std::vector<Job> jobs;
    bool anyFixed = false;
    for (std::size_t p = 0; p < s.policies.size(); p++) {
        const bool variable = s.policies[p].def->variable;
        anyFixed = anyFixed || !variable;
        for (std::uint64_t f : runFrames(s, p))
            for (std::size_t b = 0; b < batches.size(); b++) {
                if (variable || b == 0)
                    jobs.push_back({timed.size(), timed.size()});
                timed.push_back({p, f, batches[b].first, batches[b].second});
                jobs.back().to = timed.size();
            }
    }
    progressPhase(setup.progress, "timing the runs with the TLBs", timed.size());
    std::vector<JointRun> runs(timed.size());
    const std::uint64_t outcomeBytes = anyFixed ? std::uint64_t{view.n} * sizeof(std::uint32_t) : 0;
    const std::uint64_t room = std::max<std::uint64_t>(1, TLB_BATCH_BYTES / (largest + outcomeBytes));
    const auto threads = static_cast<unsigned>(std::min<std::uint64_t>(usableCores(), room));
    // Makes run t's TLBs, drives them by drive(run), then lets them go.
    auto timeRun = [&](std::size_t t, auto drive) {
        JointRun &run = runs[t];
        run.warmup = static_cast<std::size_t>(s.warmup);
        for (std::size_t k = timed[t].first; k < timed[t].last; k++)
            run.tlbs.push_back(makeTlb(setup.tlbs[k], trace.pages.data(), view.distinct, setup.seed));
        run.misses.assign(run.tlbs.size(), 0);
        drive(run);
        run.tlbs.clear();
        run.tlbs.shrink_to_fit();
        progressAdvance(setup.progress, 1);
    };
    parallelFor(jobs.size(), threads, [&](std::size_t j) {
        const PolicyChoice &choice = s.policies[timed[jobs[j].from].policy];
        const std::uint64_t frames = timed[jobs[j].from].frames;
        if (choice.def->variable) {
            timeRun(jobs[j].from, [&](JointRun &run) {
                StepObserver observer{jointEvicted, jointReferenced, &run};
                simulateSteps(choice, view, 1, false, &observer);
            });
            return;
        }
        SpillVector<std::uint32_t> outcomes(view.n);
        runOutcomes(choice, view, frames, outcomes.data());
        for (std::size_t t = jobs[j].from; t < jobs[j].to; t++)
            timeRun(t, [&](JointRun &run) { replayOutcomes(outcomes.data(), view, run); });
    });
    for (std::size_t t = 0; t < timed.size(); t++)
        for (std::size_t k = timed[t].first; k < timed[t].last; k++)
            report.times.push_back(
                {timed[t].policy, timed[t].frames, k, runs[t].misses[k - timed[t].first], runs[t].faults,
                 effectiveAccessTime(*setup.costs, counted, runs[t].misses[k - timed[t].first], runs[t].faults)});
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
