// The kernels alone, on a generated Zipf string held in memory: references
// per second of each policy, the LRU curve, next uses and the remap. The
// "large" runs take the law of the README's 10M-reference benchmark trace
// (Zipf 1.0 over 1,000,000 pages) at its frame counts, 1,000 and 100,000;
// the "huge" ones, strings of 4M to 70M pages, where the kernels' fetching
// ahead and flags as bits act (bench/run.sh runs them with HUGE=1 only).
#include <algorithm>

#include <benchmark/benchmark.h>

#include "analysis/next_uses.h"
#include "analysis/trace_report.h"
#include "io/generators.h"
#include "policies/lru_curve.h"
#include "policies/policy.h"
#include "vm/tlb.h"

namespace {

const Trace &zipf()
{
    static const Trace t = zipfTrace(2000000, 200000, 1.0, 1);
    return t;
}

const Trace &zipfLarge()
{
    static const Trace t = zipfTrace(10000000, 1000000, 1.0, 1);
    return t;
}

// Strings past the sizes at which the kernels' tricks switch on: Zipf 0.5
// over pages pages, twice as many references, so that about 78% of the
// pages appear: 4.45M, 17.7M and 70.7M distinct, past 4M pages (from which
// FIFO fetches ahead, policies/policy_util.h), 16M (flags as bits,
// core/big_alloc.h) and 64M. Each is built on its first use and held.
const Trace &zipfHuge(int which)
{
    static const Trace t4 = zipfTrace(11400000, 5700000, 0.5, 1);
    static const Trace t16 = zipfTrace(45400000, 22700000, 0.5, 1);
    static const Trace t64 = zipfTrace(181200000, 90600000, 0.5, 1);
    return which == 4 ? t4 : which == 16 ? t16 : t64;
}

// The next uses of zipfHuge(which), built on first use (4 and 16 only).
const SpillVector<std::uint32_t> &zipfHugeNext(int which)
{
    static const SpillVector<std::uint32_t> next4 = nextUses(viewOf(zipfHuge(4)));
    static const SpillVector<std::uint32_t> next16 = nextUses(viewOf(zipfHuge(16)));
    return which == 4 ? next4 : next16;
}

const SpillVector<std::uint32_t> &zipfNext()
{
    static const SpillVector<std::uint32_t> next = nextUses(viewOf(zipf()));
    return next;
}

void kernel(benchmark::State &state, const char *name)
{
    const Trace &t = zipf();
    auto frames = static_cast<std::uint64_t>(state.range(0));
    PolicyChoice c = defaultChoice(*policyNamed(name));
    for (auto _ : state)
        benchmark::DoNotOptimize(runCounts(c, viewOf(t, zipfNext().data()), frames));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.refs.size()));
}

// Online policies only: the large trace has no table of next uses.
void kernelLarge(benchmark::State &state, const char *name)
{
    const Trace &t = zipfLarge();
    auto frames = static_cast<std::uint64_t>(state.range(0));
    PolicyChoice c = defaultChoice(*policyNamed(name));
    for (auto _ : state)
        benchmark::DoNotOptimize(runCounts(c, viewOf(t), frames));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.refs.size()));
}

// A kernel of fixed allocation on the large trace saying each reference's
// outcome, as the access times with a TLB run it: against kernelLarge, the
// cost of the outcomes.
void kernelOutcomes(benchmark::State &state, const char *name)
{
    const Trace &t = zipfLarge();
    auto frames = static_cast<std::uint64_t>(state.range(0));
    PolicyChoice c = defaultChoice(*policyNamed(name));
    SpillVector<std::uint32_t> outcomes(t.refs.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(runOutcomes(c, viewOf(t), frames, outcomes.data()));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.refs.size()));
}

// A policy on zipfHuge(which), which being 4, 16 or 64 (millions of pages);
// one that needs next uses, on 4 or 16 only.
void kernelHuge(benchmark::State &state, const char *name, int which)
{
    const Trace &t = zipfHuge(which);
    auto frames = static_cast<std::uint64_t>(state.range(0));
    const PolicyDef &def = *policyNamed(name);
    PolicyChoice c = defaultChoice(def);
    const RefView view = (def.needs & NEEDS_NEXT_USES) ? viewOf(t, zipfHugeNext(which).data()) : viewOf(t);
    for (auto _ : state)
        benchmark::DoNotOptimize(runCounts(c, view, frames));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.refs.size()));
}

// The LRU curve at 100 frame counts up to a tenth of zipfHuge(which)'s
// pages.
void lruCurveHuge(benchmark::State &state, int which)
{
    const Trace &t = zipfHuge(which);
    std::vector<std::uint64_t> frames;
    for (std::uint64_t k = 1; k <= 100; k++)
        frames.push_back(k * t.pages.size() / 1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(lruCurve(viewOf(t), frames));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.refs.size()));
}

// The remap of zipfHuge(which)'s page numbers to ids as a reader appends
// them, in batches of 64K: the map grows, placing its pages again, as it
// fills.
void remapHuge(benchmark::State &state, int which)
{
    const std::vector<std::uint64_t> pages = pagesOf(zipfHuge(which));
    constexpr std::size_t BATCH = std::size_t{1} << 16;
    for (auto _ : state) {
        TraceBuilder b;
        for (std::size_t at = 0; at < pages.size(); at += BATCH)
            appendPages(b, pages.data() + at, std::min(BATCH, pages.size() - at));
        benchmark::DoNotOptimize(b.trace.refs.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pages.size()));
}

// A report's feed as a reader gives it zipfHuge(which), in batches of 64K
// references; the stack distances, on a thread of their own, are stopped
// when the feed ends, so that the reader's CPU time is the tallies'.
void reportFeedHuge(benchmark::State &state, int which)
{
    const Trace &t = zipfHuge(which);
    constexpr std::size_t BATCH = std::size_t{1} << 16;
    for (auto _ : state) {
        ReportFeedPtr f = startReportFeed(ReportParams{});
        RefConsumer feed = reportFeedConsumer(*f);
        for (std::size_t at = 0; at < t.refs.size(); at += BATCH)
            feed.take(feed.context, t.refs.data() + at, std::min(BATCH, t.refs.size() - at));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.refs.size()));
}

// The numbering of zipfHuge(which)'s pages as a reader on 3 threads numbers
// them (io/parallel_read.h): 4M references at a time, in batches of 1M,
// each looked up in the map first and the pages it missed numbered.
void numberPagesHuge(benchmark::State &state, int which)
{
    const std::vector<std::uint64_t> pages = pagesOf(zipfHuge(which));
    constexpr std::size_t BATCH = std::size_t{1} << 20, GROUP = 4 * BATCH;
    std::vector<std::uint32_t> ids(pages.size());
    for (auto _ : state) {
        TraceBuilder b;
        for (std::size_t group = 0; group < pages.size(); group += GROUP) {
            std::vector<PageBatch> batches;
            for (std::size_t at = group; at < std::min(pages.size(), group + GROUP); at += BATCH) {
                const std::size_t count = std::min(BATCH, pages.size() - at);
                lookupPages(b.map, pages.data() + at, count, ids.data() + at);
                batches.push_back(PageBatch{pages.data() + at, count, ids.data() + at});
            }
            numberNewPages(b, batches, 3);
        }
        benchmark::DoNotOptimize(b.trace.pages.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pages.size()));
}

void lruCurve100(benchmark::State &state)
{
    const Trace &t = zipf();
    std::vector<std::uint64_t> frames;
    for (std::uint64_t f = 200; f <= 20000; f += 200)
        frames.push_back(f);
    for (auto _ : state)
        benchmark::DoNotOptimize(lruCurve(viewOf(t), frames));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.refs.size()));
}

void nextUseTable(benchmark::State &state)
{
    const Trace &t = zipf();
    for (auto _ : state)
        benchmark::DoNotOptimize(nextUses(viewOf(t)));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.refs.size()));
}

// The TLB alone over the large trace: range(0) entries in sets of range(1)
// ways, every page resident.
void tlbLarge(benchmark::State &state, TlbPolicy policy)
{
    const Trace &t = zipfLarge();
    TlbShape shape{static_cast<std::uint64_t>(state.range(0)), static_cast<std::uint64_t>(state.range(1)), policy};
    for (auto _ : state)
        benchmark::DoNotOptimize(
            runTlb(shape, t.refs.data(), t.refs.size(), t.pages.data(), static_cast<std::uint32_t>(t.pages.size()), 1));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.refs.size()));
}

void remap(benchmark::State &state)
{
    std::vector<std::uint64_t> pages = pagesOf(zipf());
    for (auto _ : state)
        benchmark::DoNotOptimize(traceOf(pages));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pages.size()));
}

} // namespace

BENCHMARK_CAPTURE(kernel, fifo, "fifo")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, lru, "lru")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, opt, "opt")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, clock, "clock")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, lfu, "lfu")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, mfu, "mfu")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, mru, "mru")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, random, "random")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, nru, "nru")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, eclock, "eclock")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, nfu, "nfu")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, aging, "aging")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, lru_k, "lru-k")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, wsclock, "wsclock")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, ws, "ws")->Arg(0);
BENCHMARK_CAPTURE(kernel, pff, "pff")->Arg(0);
BENCHMARK_CAPTURE(kernel, arc, "arc")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, car, "car")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, two_q, "2q")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, lirs, "lirs")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, clock_pro, "clock-pro")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, slru, "slru")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, s3fifo, "s3fifo")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, sieve, "sieve")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, tinylfu, "tinylfu")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, lecar, "lecar")->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernelLarge, lru, "lru")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelLarge, slru, "slru")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelLarge, tinylfu, "tinylfu")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelLarge, lecar, "lecar")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelLarge, clock_pro, "clock-pro")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelOutcomes, lru, "lru")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelOutcomes, clock, "clock")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelOutcomes, slru, "slru")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelOutcomes, lecar, "lecar")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
// The miniature simulations of a 1% sample: the large law's string, with the
// sampled cache's 10 to 1,000 frames.
BENCHMARK_CAPTURE(kernelLarge, fifo_small, "fifo")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelLarge, clock_small, "clock")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelLarge, arc_small, "arc")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelLarge, s3fifo_small, "s3fifo")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
// The huge strings, at 1,000 frames and at 1M: the policies that fetch
// ahead; the 64M string takes fewer, those that run it in a few seconds.
#define HUGE_CASES(policy, name, which)                                                                                \
    BENCHMARK_CAPTURE(kernelHuge, policy##_##which##M, name, which)                                                    \
        ->Arg(1000)                                                                                                    \
        ->Arg(1000000)                                                                                                 \
        ->Unit(benchmark::kMillisecond)
#define HUGE_POLICY(policy, name)                                                                                      \
    HUGE_CASES(policy, name, 4);                                                                                       \
    HUGE_CASES(policy, name, 16)
HUGE_POLICY(fifo, "fifo");
HUGE_POLICY(lru, "lru");
HUGE_POLICY(clock, "clock");
HUGE_POLICY(opt, "opt");
HUGE_POLICY(lru_k, "lru-k");
HUGE_POLICY(arc, "arc");
HUGE_POLICY(car, "car");
HUGE_POLICY(two_q, "2q");
HUGE_POLICY(lirs, "lirs");
HUGE_POLICY(clock_pro, "clock-pro");
HUGE_POLICY(slru, "slru");
HUGE_POLICY(s3fifo, "s3fifo");
HUGE_POLICY(sieve, "sieve");
HUGE_POLICY(tinylfu, "tinylfu");
HUGE_POLICY(lecar, "lecar");
HUGE_CASES(fifo, "fifo", 64);
HUGE_CASES(lru, "lru", 64);
HUGE_CASES(clock, "clock", 64);
BENCHMARK_CAPTURE(kernelHuge, sieve_64M, "sieve", 64)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelHuge, tinylfu_64M, "tinylfu", 64)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelHuge, lecar_64M, "lecar", 64)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lruCurveHuge, 4M, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(lruCurveHuge, 16M, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reportFeedHuge, 4M, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(reportFeedHuge, 16M, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(remapHuge, 4M, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(remapHuge, 16M, 16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(numberPagesHuge, 4M, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(numberPagesHuge, 16M, 16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(lruCurve100);
BENCHMARK(nextUseTable);
BENCHMARK(remap);
BENCHMARK_CAPTURE(tlbLarge, lru, TlbPolicy::lru)
    ->Args({64, 64})
    ->Args({64, 4})
    ->Args({1536, 6})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tlbLarge, fifo, TlbPolicy::fifo)->Args({64, 64})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(tlbLarge, random, TlbPolicy::random)->Args({64, 64})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
