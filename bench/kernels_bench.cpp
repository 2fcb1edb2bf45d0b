// The kernels alone, on a generated Zipf string held in memory: references
// per second of each policy, the LRU curve, next uses and the remap.
#include <benchmark/benchmark.h>

#include "curves.h"
#include "generators.h"
#include "policy.h"

namespace {

const Trace &zipf()
{
    static const Trace t = zipfTrace(2000000, 200000, 1.0, 1);
    return t;
}

const BigVector<std::uint32_t> &zipfNext()
{
    static const BigVector<std::uint32_t> next =
        nextUses(zipf().refs.data(), zipf().refs.size(), static_cast<std::uint32_t>(zipf().pages.size()));
    return next;
}

void kernel(benchmark::State &state, Policy p)
{
    const Trace &t = zipf();
    auto frames = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(faultsFor(p, t.refs.data(), t.refs.size(), static_cast<std::uint32_t>(t.pages.size()),
                                           frames, zipfNext().data(), 1));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.refs.size()));
}

void lruCurve100(benchmark::State &state)
{
    const Trace &t = zipf();
    std::vector<std::uint64_t> frames;
    for (std::uint64_t f = 200; f <= 20000; f += 200)
        frames.push_back(f);
    for (auto _ : state)
        benchmark::DoNotOptimize(lruCurve(t.refs.data(), t.refs.size(), static_cast<std::uint32_t>(t.pages.size()), frames));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.refs.size()));
}

void nextUseTable(benchmark::State &state)
{
    const Trace &t = zipf();
    for (auto _ : state)
        benchmark::DoNotOptimize(nextUses(t.refs.data(), t.refs.size(), static_cast<std::uint32_t>(t.pages.size())));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(t.refs.size()));
}

void remap(benchmark::State &state)
{
    std::vector<std::uint64_t> pages = pagesOf(zipf());
    for (auto _ : state)
        benchmark::DoNotOptimize(traceOf(pages));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pages.size()));
}

}  // namespace

BENCHMARK_CAPTURE(kernel, fifo, Policy::fifo)->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, lru, Policy::lru)->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, opt, Policy::opt)->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, clock, Policy::clock)->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, lfu, Policy::lfu)->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, mfu, Policy::mfu)->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, mru, Policy::mru)->Arg(200)->Arg(20000);
BENCHMARK_CAPTURE(kernel, random, Policy::random)->Arg(200)->Arg(20000);
BENCHMARK(lruCurve100);
BENCHMARK(nextUseTable);
BENCHMARK(remap);

BENCHMARK_MAIN();
