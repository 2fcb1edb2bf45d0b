// The kernels alone, on a generated Zipf string held in memory: references
// per second of each policy, the LRU curve, next uses and the remap. The
// "large" runs take the law of the README's 10M-reference benchmark trace
// (Zipf 1.0 over 1,000,000 pages) at its frame counts, 1,000 and 100,000.
#include <benchmark/benchmark.h>

#include "analysis/next_uses.h"
#include "io/generators.h"
#include "policies/lru_curve.h"
#include "policies/policy.h"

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
// The miniature simulations of a 1% sample: the large law's string, with the
// sampled cache's 10 to 1,000 frames.
BENCHMARK_CAPTURE(kernelLarge, fifo_small, "fifo")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelLarge, clock_small, "clock")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelLarge, arc_small, "arc")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelLarge, s3fifo_small, "s3fifo")->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(lruCurve100);
BENCHMARK(nextUseTable);
BENCHMARK(remap);

BENCHMARK_MAIN();
