#include "analysis/experiment.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "analysis/next_uses.h"
#include "analysis/sampling.h"
#include "core/cores.h"
#include "core/error.h"
#include "core/text.h"
#include "policies/lru_curve.h"

namespace {

// One unit of work: a policy at one frame count, or its whole curve.
struct Task {
    std::size_t policy; // index into Summary::policies
    std::size_t frame;  // index into Summary::frames; unused for a curve
    bool curve;
};

// Runs work(0 .. count) on all cores; each call writes only its own results.
// Fewer threads than cores do the same work when no more can be started.
// The first exception of any call stops the others at their next task and
// is rethrown here once all have stopped; so does WorkStopped, thrown before
// a task once stop (if set) is true.
template <class Work> void runParallel(std::size_t count, Progress *progress, const std::atomic<bool> *stop, Work work)
{
    std::size_t threads = std::min<std::size_t>(count, usableCores());
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto worker = [&] {
        try {
            for (std::size_t t = next++; t < count; t = next++) {
                stopIfAsked(stop);
                work(t);
                progressAdvance(progress, 1);
            }
        } catch (...) {
            next = count;
            std::lock_guard<std::mutex> hold(failureLock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t k = 1; k < threads; k++) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error &) {
            break;
        }
    }
    worker();
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

// The counts of choice's curve after the warm-up warm, or nothing where the
// curve cannot take the string: the whole curve less the warm-up's own.
std::optional<CurveCounts> curveAfter(const PolicyChoice &choice, const RefView &refs, const RefView &warm,
                                      const std::vector<std::uint64_t> &frames)
{
    std::optional<CurveCounts> all = choice.def->curve(refs, frames);
    if (!all || warm.n == 0)
        return all;
    std::optional<CurveCounts> before = choice.def->curve(warm, frames);
    if (!before)
        return std::nullopt;
    for (std::size_t f = 0; f < frames.size(); f++) {
        all->faults[f] -= before->faults[f];
        all->writebacks[f] -= before->writebacks[f];
    }
    return all;
}

// A curve of faults computed while the trace was read, less the warm-up's.
std::vector<std::uint64_t> curveLessWarmup(const PolicyChoice &choice, std::vector<std::uint64_t> faults,
                                           const RefView &warm, const std::vector<std::uint64_t> &frames)
{
    if (warm.n == 0)
        return faults;
    std::optional<CurveCounts> before = choice.def->curve(warm, frames);
    for (std::size_t f = 0; f < frames.size(); f++)
        faults[f] -= before ? before->faults[f] : runCounts(choice, warm, frames[f]).faults;
    return faults;
}

} // namespace

// A single run costs one pass over the string; a curve pass costs about one
// and a half (stack distances take O(log) per reference) but answers every
// count at once. With one or two counts the runs, side by side on idle cores,
// finish first; from three on the curve does, and leaves the cores to the
// other policies.
bool takesCurve(const PolicyChoice &choice, const std::vector<std::uint64_t> &frames)
{
    return choice.def->curve && frames.size() > 2;
}

namespace {

// Fails with a usage error where a sampled run cannot do what e asks.
void checkSampled(const Experiment &e)
{
    if (e.steps)
        usageError("--steps shows exact runs: leave out --sample and --sample-size");
    for (const PolicyChoice &c : e.policies)
        if (c.def->variable)
            usageError(c.label + " sizes its resident set itself, which a sample does not scale: leave it out of "
                                 "sampled runs");
}

// Fails with a usage error when a warm-up of warmup leaves none of
// references to count.
void checkWarmup(std::uint64_t warmup, std::uint64_t references)
{
    if (warmup >= references)
        usageError("a warm-up of " + std::to_string(warmup) + " reference" + (warmup == 1 ? "" : "s") +
                   " leaves none to count in a trace of " + std::to_string(references));
}

// The sampled estimates of every policy at every frame count from sample:
// faults are the miss ratios times the references counted, rounded; LRU's,
// where lruBySize holds them, are those. Sets s's results and anomalies.
void simulateSample(const SampledTrace &sample, const Experiment &e,
                    const std::optional<std::vector<double>> &lruBySize, Summary &s)
{
    if (sample.trace.refs.size() <= sample.warmup)
        emptySampleError(sample, e.sampleSize ? std::nullopt : e.sampleRate, e.sampleSize);
    s.faults.assign(e.policies.size(), {});
    s.writebacks.assign(e.policies.size(), std::vector<std::uint64_t>(e.frames.size(), 0));
    s.variable.resize(e.policies.size());
    const std::uint64_t counted = s.references - s.warmup;
    auto toFaults = [&](const std::vector<double> &ratios) {
        std::vector<std::uint64_t> faults(ratios.size());
        for (std::size_t f = 0; f < ratios.size(); f++)
            faults[f] = static_cast<std::uint64_t>(std::llround(ratios[f] * static_cast<double>(counted)));
        return faults;
    };
    // One task a policy where a curve pass answers every scaled count, else
    // one a count, the largest counts first, which take longest.
    const std::vector<std::uint64_t> counts = scaledCounts(e.frames, sample.rate);
    constexpr std::size_t WHOLE = SIZE_MAX;
    struct SampleTask {
        std::size_t policy, count; // count: an index into counts, or WHOLE
    };
    std::vector<SampleTask> tasks;
    std::vector<std::vector<std::uint64_t>> scaledFaults(e.policies.size());
    bool needsNext = false;
    for (std::size_t p = 0; p < e.policies.size(); p++) {
        const PolicyChoice &c = e.policies[p];
        if (lruBySize && c.def->curve == &lruCurve) {
            s.faults[p] = toFaults(*lruBySize);
        } else if (c.def->curve && counts.size() > 2) {
            tasks.push_back({p, WHOLE});
        } else {
            scaledFaults[p].assign(counts.size(), 0);
            needsNext = needsNext || (c.def->needs & NEEDS_NEXT_USES) != 0;
        }
    }
    for (std::size_t k = counts.size(); k-- > 0;)
        for (std::size_t p = 0; p < e.policies.size(); p++)
            if (!scaledFaults[p].empty())
                tasks.push_back({p, k});
    RefView refs = viewOf(sample.trace);
    refs.stop = e.stop;
    SpillVector<std::uint32_t> next;
    if (needsNext) {
        next = nextUses(refs);
        refs.next = next.data();
    }
    progressPhase(e.progress, "simulating samples", tasks.size());
    runParallel(tasks.size(), e.progress, e.stop, [&](std::size_t t) {
        const SampleTask &task = tasks[t];
        const PolicyChoice &c = e.policies[task.policy];
        if (task.count == WHOLE)
            s.faults[task.policy] = toFaults(miniatureMissRatios(c, sample, e.frames));
        else
            scaledFaults[task.policy][task.count] = miniatureFaults(c, refs, sample.warmup, counts[task.count]);
    });
    for (std::size_t p = 0; p < e.policies.size(); p++)
        if (!scaledFaults[p].empty())
            s.faults[p] = toFaults(miniatureRatiosOf(sample, e.frames, scaledFaults[p], MiniatureNorm::expected));
    s.anomalies = findAnomalies(s);
}

// The sampled run over the whole trace.
void runSampled(const Trace &trace, const Experiment &e, Summary &s)
{
    checkSampled(e);
    double rate = e.sampleRate.value_or(1);
    std::optional<std::vector<double>> lruBySize;
    if (e.sampleSize) {
        progressPhase(e.progress, "sampling a fixed number of pages", 0);
        ShardsMaxCurve curve = shardsMaxLruMissRatios(trace, *e.sampleSize, e.frames, e.warmup);
        rate = curve.rate;
        lruBySize = std::move(curve.missRatios);
        s.sampleFixedSize = true;
    }
    s.sampleRate = rate;
    progressPhase(e.progress, "sampling", 0);
    simulateSample(sampleTrace(trace, rate, e.warmup), e, lruBySize, s);
}

} // namespace

Summary runReadSample(Trace &kept, const BuildSample &read, const Experiment &e)
{
    checkSampled(e);
    checkWarmup(e.warmup, read.given);
    Summary s;
    s.references = read.given;
    s.warmup = e.warmup;
    s.writes = read.givenWrites;
    s.policies = e.policies;
    s.frames = e.frames;
    SampledTrace sample = sampleOfRead(std::move(kept), read, e.warmup);
    s.sampleRate = sample.rate;
    s.distinct = static_cast<std::uint64_t>(std::llround(static_cast<double>(sample.trace.pages.size()) / sample.rate));
    s.distinctEstimated = true;
    try {
        simulateSample(sample, e, std::nullopt, s);
    } catch (...) {
        kept = std::move(sample.trace);
        throw;
    }
    kept = std::move(sample.trace);
    return s;
}

Summary runExperiment(const Trace &trace, const Experiment &e)
{
    Summary s;
    s.references = trace.refs.size();
    checkWarmup(e.warmup, s.references);
    s.warmup = e.warmup;
    s.distinct = trace.pages.size();
    for (std::uint64_t word : trace.writes)
        s.writes += static_cast<std::uint64_t>(std::popcount(word));
    s.policies = e.policies;
    s.frames = e.frames;
    RefView refs = viewOf(trace);
    refs.stop = e.stop;
    if (e.sampleRate || e.sampleSize) {
        runSampled(trace, e, s);
        return s;
    }

    SpillVector<std::uint32_t> next;
    bool needsNext = e.steps || std::any_of(e.policies.begin(), e.policies.end(), [](const PolicyChoice &c) {
                         return (c.def->needs & NEEDS_NEXT_USES) != 0;
                     });
    if (needsNext) {
        progressPhase(e.progress, "finding next uses", 0);
        next = nextUses(refs);
        refs.next = next.data();
    }
    const RefView warm = warmupOf(refs, e.warmup);

    s.faults.resize(e.policies.size());
    s.writebacks.resize(e.policies.size());
    s.variable.resize(e.policies.size());
    std::vector<Task> tasks;
    for (std::size_t p = 0; p < e.policies.size(); p++) {
        if (e.policies[p].def->variable) {
            tasks.push_back({p, 0, false});
            continue;
        }
        s.faults[p].assign(e.frames.size(), 0);
        s.writebacks[p].assign(e.frames.size(), 0);
        if (e.curvePolicy == p && s.writes == 0)
            s.faults[p] = curveLessWarmup(e.policies[p], e.curve, warm, e.frames);
        else if (takesCurve(e.policies[p], e.frames))
            tasks.push_back({p, 0, true});
        else
            for (std::size_t f = 0; f < e.frames.size(); f++) {
                auto done = std::find_if(e.streamed.begin(), e.streamed.end(),
                                         [&](const Experiment::Streamed &r) { return r.policy == p && r.frame == f; });
                if (done != e.streamed.end() && s.writes == 0 && e.warmup == 0)
                    s.faults[p][f] = done->faults;
                else
                    tasks.push_back({p, f, false});
            }
    }
    progressPhase(e.progress, "simulating", tasks.size());
    runParallel(tasks.size(), e.progress, e.stop, [&](std::size_t k) {
        const Task &t = tasks[k];
        const PolicyChoice &c = e.policies[t.policy];
        std::optional<CurveCounts> curve;
        auto one = [&](std::size_t f) {
            Counts counts = runCountsAfter(c, refs, warm, e.frames[f]);
            s.faults[t.policy][f] = counts.faults;
            s.writebacks[t.policy][f] = counts.writebacks;
        };
        if (c.def->variable)
            s.variable[t.policy] = runCountsAfter(c, refs, warm, 0);
        else if (t.curve && (curve = curveAfter(c, refs, warm, e.frames))) {
            s.faults[t.policy] = std::move(curve->faults);
            s.writebacks[t.policy] = std::move(curve->writebacks);
        } else if (t.curve)
            for (std::size_t f = 0; f < e.frames.size(); f++)
                one(f);
        else
            one(t.frame);
    });

    if (e.steps) {
        for (const PolicyChoice &c : e.policies) {
            if (c.def->variable && refs.distinct > MAX_STEP_FRAMES)
                usageError("--steps of " + c.label + " shows a column for every distinct page, at most " +
                           std::to_string(MAX_STEP_FRAMES) + ", not " + std::to_string(refs.distinct));
            std::uint64_t width =
                c.def->variable ? refs.distinct : std::min<std::uint64_t>(e.frames.back(), refs.distinct);
            if ((c.def->shows & SHOWS_RECORDED) != 0 && refs.n * width > MAX_STEP_STATES)
                usageError("--steps records the bits of " + c.label + " for at most " +
                           std::to_string(MAX_STEP_STATES) + " references x frames, not " + std::to_string(refs.n) +
                           " x " + std::to_string(width) + ": use a shorter trace or " +
                           (c.def->variable ? "one of fewer distinct pages" : "fewer frames"));
        }
        progressPhase(e.progress, "recording steps", e.policies.size() * e.frames.size());
        for (std::size_t p = 0; p < e.policies.size(); p++) {
            // A policy of variable allocation has one table, whatever the frames.
            for (std::uint64_t f : e.policies[p].def->variable ? std::vector<std::uint64_t>{0} : e.frames) {
                s.steps.push_back({p, f, simulateSteps(e.policies[p], refs, f, true)});
                progressAdvance(e.progress, 1);
            }
        }
    }
    s.anomalies = findAnomalies(s);
    return s;
}

std::vector<Anomaly> findAnomalies(const Summary &s)
{
    std::vector<Anomaly> found;
    for (std::size_t p = 0; p < s.policies.size(); p++)
        for (std::size_t f = 0; f + 1 < s.faults[p].size(); f++)
            if (s.faults[p][f + 1] > s.faults[p][f])
                found.push_back({p, s.frames[f], s.faults[p][f], s.frames[f + 1], s.faults[p][f + 1]});
    return found;
}
