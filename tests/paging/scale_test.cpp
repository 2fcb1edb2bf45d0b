// The large-trace machinery: LRU curves from stack distances, the fast
// kernels on long strings, compressed oracle traces, and generators that give
// the same references on every platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <unistd.h>

#include "analysis/curve_feed.h"
#include "analysis/experiment.h"
#include "core/limits.h"
#include "fixtures.h"
#include "io/generators.h"
#include "io/readers.h"
#include "policies/lru_curve.h"

#ifdef PAGING_WITH_ZSTD
#include <zstd.h>
#endif

TEST(LruCurve, EqualsSingleRunsAtEveryCount)
{
    Rng rng = makeRng(5);
    for (int round = 0; round < 60; round++) {
        // Long enough that the time window is compacted many times.
        std::uint64_t pages = 2 + rngBelow(rng, 600);
        std::size_t n = 1 + rngBelow(rng, 20000);
        std::vector<std::uint64_t> string = randomString(rng, n, pages, 2, 50);
        // Half the rounds write, some rarely and some often.
        Trace t = round % 2 ? traceOf(string) : traceOf(string, randomWrites(rng, n, 1 + rngBelow(rng, 20)));
        // A third of the rounds stop short of the pages, so that the pass
        // drops the marks of pages beyond its largest count.
        std::uint64_t top = round % 3 == 0 ? pages / 4 + 1 : pages + 5;
        std::vector<std::uint64_t> frames;
        for (std::uint64_t f = 1; f <= top; f += 1 + rngBelow(rng, 7))
            frames.push_back(f);
        CurveCounts curve = *lruCurve(viewOf(t), frames);
        ASSERT_EQ(curve.faults.size(), frames.size());
        ASSERT_EQ(curve.writebacks.size(), frames.size());
        for (std::size_t k = 0; k < frames.size(); k++) {
            Counts single = kernelCounts(choiceOf("lru"), t, frames[k]);
            ASSERT_EQ(curve.faults[k], single.faults) << "round " << round << " frames " << frames[k];
            ASSERT_EQ(curve.writebacks[k], single.writebacks) << "round " << round << " frames " << frames[k];
        }
    }
}

TEST(Summary, ParallelRunsAndCurvesMatchSingleRuns)
{
    Trace t = zipfTrace(30000, 3000, 0.9, 3);
    drawWrites(t, 0.3, 5);
    Experiment e;
    for (const PolicyDef *def : allPolicies())
        e.policies.push_back(choiceOf(def->name, 4));
    e.frames = {1, 10, 50, 100, 500, 2999, 3000, 5000};
    Summary s = runExperiment(t, e);
    for (std::size_t p = 0; p < e.policies.size(); p++) {
        if (e.policies[p].def->variable) {
            EXPECT_EQ(s.variable[p].faults, kernelFaults(e.policies[p], t, 1)) << e.policies[p].label;
            continue;
        }
        for (std::size_t f = 0; f < e.frames.size(); f++) {
            Counts single = kernelCounts(e.policies[p], t, e.frames[f]);
            EXPECT_EQ(s.faults[p][f], single.faults) << e.policies[p].label << " " << e.frames[f];
            EXPECT_EQ(s.writebacks[p][f], single.writebacks) << e.policies[p].label << " " << e.frames[f];
        }
    }
}

TEST(Kernels, AgreeWithTheStepSimulatorOnALongTrace)
{
    Trace t = zipfTrace(60000, 20000, 1.0, 11);
    for (const PolicyDef *def : allPolicies())
        for (std::uint64_t f : {7u, 300u, 1500u}) {
            EXPECT_EQ(kernelFaults(choiceOf(def->name, 2), t, f), stepFaults(choiceOf(def->name, 2), t, f))
                << def->name << " " << f;
            if (def->variable)
                break; // the same run at every count
        }
}

TEST(Generators, GiveTheSameReferencesOnEveryPlatform)
{
    using P = std::vector<std::uint64_t>;
    EXPECT_EQ(pagesOf(uniformTrace(12, 100, 1)), (P{56, 74, 97, 44, 44, 76, 87, 52, 28, 79, 40, 60}));
    EXPECT_EQ(pagesOf(zipfTrace(12, 100, 0.9, 1)), (P{22, 96, 78, 98, 96, 32, 99, 51, 39, 35, 22, 24}));
    EXPECT_EQ(pagesOf(zipfTrace(12, 1000000, 1.0, 7)),
              (P{320852, 125467, 352653, 704591, 857169, 183599, 762102, 603703, 623414, 577058, 45342, 252491}));
    // Above the table bound: the sampler and the permutation.
    EXPECT_EQ(pagesOf(zipfTrace(12, 2000000, 0.7, 1)),
              (P{738152, 59577, 870167, 1689082, 562122, 1375747, 420938, 296572, 1985634, 569647, 1279457, 1661388}));
    EXPECT_EQ(pagesOf(zipfTrace(12, MAX_REFERENCES, 1.0, 7)),
              (P{3809008823, 1087359260, 3118689461, 1617573642, 971360358, 155550615, 2661516984, 1097824137,
                 393267609, 2058814586, 4136501909, 1548740179}));
}

namespace {

// The Zipf mass of ranks first .. last, exponent alpha: summed rank by rank
// up to 4096, beyond as the integral over [k - 1/2, k + 1/2] (off by less
// than 1e-7 of the mass there).
double zipfMass(std::uint64_t first, std::uint64_t last, double alpha)
{
    double mass = 0;
    std::uint64_t k = first;
    for (; k <= last && k <= 4096; k++)
        mass += std::pow(static_cast<double>(k), -alpha);
    if (k > last)
        return mass;
    auto integral = [&](double x) { return alpha == 1 ? std::log(x) : std::pow(x, 1 - alpha) / (1 - alpha); };
    return mass + integral(static_cast<double>(last) + 0.5) - integral(static_cast<double>(k) - 0.5);
}

} // namespace

TEST(Generators, ZipfSamplerDrawsFollowZipf)
{
    struct Case {
        std::uint64_t ranks;
        double alpha;
    };
    const std::vector<Case> cases = {{1, 1.0},       {2, 0.5},       {50, 0.5},          {50, 1.0},
                                     {300, 1.2},     {20, 3.0},      {1000, 0.0001},     {3000000, 1.0},
                                     {3000000, 0.3}, {3000000, 2.2}, {4294967280u, 0.8}, {4294967280u, 1.0}};
    const std::uint64_t draws = 200000;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ranks) + " ranks, alpha " + std::to_string(c.alpha));
        // Cells of one rank up to 16, then of ranks 2^j .. 2^(j+1) - 1; the
        // last cells merged until each expects 20 draws.
        std::vector<std::uint64_t> firsts;
        for (std::uint64_t k = 1; k <= c.ranks; k = k < 16 ? k + 1 : 2 * k)
            firsts.push_back(k);
        const double total = zipfMass(1, c.ranks, c.alpha);
        std::vector<double> expected;
        for (std::size_t j = 0; j < firsts.size(); j++) {
            std::uint64_t last = j + 1 < firsts.size() ? firsts[j + 1] - 1 : c.ranks;
            expected.push_back(zipfMass(firsts[j], last, c.alpha) / total * static_cast<double>(draws));
        }
        while (expected.size() > 1 && expected.back() < 20) {
            expected[expected.size() - 2] += expected.back();
            expected.pop_back();
            firsts.pop_back();
        }
        std::vector<double> seen(firsts.size(), 0);
        ZipfSampler z = makeZipfSampler(c.ranks, c.alpha);
        Rng rng = makeRng(3);
        for (std::uint64_t i = 0; i < draws; i++) {
            std::uint64_t k = zipfRank(z, rng);
            ASSERT_GE(k, 1u);
            ASSERT_LE(k, c.ranks);
            seen[static_cast<std::size_t>(std::upper_bound(firsts.begin(), firsts.end(), k) - firsts.begin() - 1)]++;
        }
        double chiSquare = 0;
        for (std::size_t j = 0; j < seen.size(); j++)
            chiSquare += (seen[j] - expected[j]) * (seen[j] - expected[j]) / expected[j];
        // Far in the tail for these degrees of freedom (p below 1e-5).
        auto freedom = static_cast<double>(seen.size() - 1);
        EXPECT_LE(chiSquare, freedom + 6 * std::sqrt(2 * freedom) + 1) << seen.size() << " cells";
    }
}

TEST(Generators, PagePermutationIsABijectionOfThePages)
{
    for (std::uint64_t pages : {1u, 2u, 3u, 4u, 5u, 17u, 1000u, 65536u, 65537u, 1048579u}) {
        SCOPED_TRACE(pages);
        Rng rng = makeRng(pages);
        PagePermutation p = makePagePermutation(pages, rng);
        std::vector<bool> hit(pages, false);
        std::uint64_t fixed = 0;
        for (std::uint64_t x = 0; x < pages; x++) {
            std::uint64_t page = permutedPage(p, x);
            ASSERT_LT(page, pages);
            ASSERT_FALSE(hit[page]) << "page " << page << " twice";
            hit[page] = true;
            fixed += page == x;
        }
        // A shuffle, not the identity: a random one fixes about one page.
        if (pages >= 1000) {
            EXPECT_LT(fixed, 20u);
        }
    }
}

TEST(Generators, ZipfAboveTheTableBoundIsReproducibleAndInRange)
{
    const std::uint64_t pages = MAX_REFERENCES;
    ASSERT_GT(pages, ZIPF_TABLE_PAGES);
    EXPECT_EQ(pagesOf(zipfTrace(3000, pages, 1.0, 5)), pagesOf(zipfTrace(3000, pages, 1.0, 5)));
    EXPECT_NE(pagesOf(zipfTrace(3000, pages, 1.0, 5)), pagesOf(zipfTrace(3000, pages, 1.0, 6)));
    // Near uniform: the draws reach the top of the page numbers, and no
    // further.
    std::uint64_t top = 0;
    for (std::uint64_t page : pagesOf(zipfTrace(20000, pages, 1e-9, 2))) {
        ASSERT_LT(page, pages);
        top = std::max(top, page);
    }
    EXPECT_GT(top, pages - pages / 1000);
    // The most popular page takes its share 1 / H(pages) of the references
    // (H the harmonic number, about 22.8), and is not page 0.
    std::map<std::uint64_t, std::uint64_t> counts;
    for (std::uint64_t page : pagesOf(zipfTrace(100000, pages, 1.0, 9)))
        counts[page]++;
    auto most = std::max_element(counts.begin(), counts.end(),
                                 [](const auto &a, const auto &b) { return a.second < b.second; });
    EXPECT_NEAR(static_cast<double>(most->second) / 100000, 1 / 22.756, 0.003);
    EXPECT_NE(most->first, 0u);
}

#ifdef PAGING_WITH_ZSTD
TEST(OracleTrace, ReadsZstdStreamsAndRejectsDamagedOnes)
{
    Trace t = zipfTrace(50000, 4000, 1.0, 2);
    std::string raw = oracleRecords(pagesOf(t));
    std::string packed(ZSTD_compressBound(raw.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3));
    std::string path = testing::TempDir() + "paging_scale_" + std::to_string(getpid()) + ".bin.zst";
    std::ofstream(path, std::ios::binary) << packed;
    EXPECT_EQ(pagesOf(readOracleTrace(path, 1)), pagesOf(t));

    std::ofstream(path, std::ios::binary) << packed.substr(0, packed.size() / 2);
    EXPECT_THROW(readOracleTrace(path, 1), std::runtime_error);
    std::ofstream(path, std::ios::binary) << "not zstd at all";
    EXPECT_THROW(readOracleTrace(path, 1), std::runtime_error);
}
#endif

TEST(LruCurve, ComputedWhileReadingEqualsTheCurveAfterwards)
{
    Trace t = zipfTrace(300000, 5000, 0.8, 9);
    std::vector<std::uint64_t> frames = {1, 2, 3, 50, 700, 4999, 5000, 9000};
    std::vector<std::uint64_t> expected = lruCurve(viewOf(t), frames)->faults;
    // Handed over in uneven batches, as a reader does; the pass grows its
    // window as pages appear.
    CurveFeedPtr feed = startCurveFeed(frames);
    RefConsumer consumer = curveFeedConsumer(*feed);
    for (std::size_t done = 0; done < t.refs.size();) {
        std::size_t count = std::min(t.refs.size() - done, 1 + done % 4099);
        consumer.take(consumer.context, t.refs.data() + done, count);
        done += count;
    }
    EXPECT_EQ(finishCurveFeed(*feed, t.refs.size()), expected);

    // Short of references: no curve.
    CurveFeedPtr shortOf = startCurveFeed(frames);
    RefConsumer shortConsumer = curveFeedConsumer(*shortOf);
    shortConsumer.take(shortConsumer.context, t.refs.data(), 1000);
    EXPECT_FALSE(finishCurveFeed(*shortOf, 2000).has_value());
}

// Runs fed beside the curve, through one consumer for all, count what their
// kernels count over the whole string; an LRU run that would hold more of
// the string than its window allows gives up, and its count is left to a
// run after reading.
TEST(LruCurve, RunsFedWhileReadingCountAsTheirKernels)
{
    Trace t = zipfTrace(300000, 20000, 0.8, 5);
    const std::vector<std::uint64_t> frames = {3, 700, 30000};
    CurveFeedPtr curve = startCurveFeed(frames);
    std::vector<RunFeedPtr> runs;
    std::vector<RefConsumer> consumers = {curveFeedConsumer(*curve)};
    for (const char *name : {"fifo", "clock", "lru"})
        for (std::uint64_t f : frames) {
            runs.push_back(startRunFeed(defaultChoice(*policyNamed(name)), f));
            consumers.push_back(runFeedConsumer(*runs.back()));
        }
    RefConsumer all = allConsumers(consumers);
    for (std::size_t done = 0; done < t.refs.size();) {
        std::size_t count = std::min(t.refs.size() - done, 1 + done % 77777);
        all.take(all.context, t.refs.data() + done, count);
        done += count;
    }
    EXPECT_EQ(finishCurveFeed(*curve, t.refs.size()), lruCurve(viewOf(t), frames)->faults);
    std::size_t k = 0;
    for (const char *name : {"fifo", "clock", "lru"})
        for (std::uint64_t f : frames)
            EXPECT_EQ(finishRunFeed(*runs[k++], t.refs.size()),
                      runCounts(defaultChoice(*policyNamed(name)), viewOf(t), f).faults)
                << name << " " << f;

    // 30,000 frames hold every page: the run's window only grows.
    setLruStreamWindow(100000);
    RunFeedPtr held = startRunFeed(defaultChoice(*policyNamed("lru")), 30000);
    RunFeedPtr evicting = startRunFeed(defaultChoice(*policyNamed("lru")), 3);
    for (RunFeed *r : {held.get(), evicting.get()}) {
        RefConsumer c = runFeedConsumer(*r);
        c.take(c.context, t.refs.data(), t.refs.size());
    }
    EXPECT_FALSE(finishRunFeed(*held, t.refs.size()).has_value());
    EXPECT_EQ(finishRunFeed(*evicting, t.refs.size()),
              runCounts(defaultChoice(*policyNamed("lru")), viewOf(t), 3).faults);
    setLruStreamWindow(LRU_STREAM_WINDOW);
}

TEST(LruCurve, AFeedDroppedMidReadStopsAndFreesItsPass)
{
    // A reader that fails drops the feed with batches still queued and the
    // pass at work; the drop must stop the pass and join it (the sanitizer
    // build sees any use of freed batches). Afterwards a fresh feed works.
    Trace t = zipfTrace(400000, 100000, 0.6, 4);
    std::vector<std::uint64_t> frames = {10, 1000, 50000};
    for (int round = 0; round < 4; round++) {
        CurveFeedPtr dropped = startCurveFeed(frames);
        RefConsumer c = curveFeedConsumer(*dropped);
        std::vector<std::uint32_t> batch(t.refs.begin(), t.refs.begin() + 100000 * (round + 1));
        c.take(c.context, batch.data(), batch.size());
        batch.assign(batch.size(), 0xDEAD); // what the reader's buffer holds next
        dropped.reset();
    }
    CurveFeedPtr fresh = startCurveFeed(frames);
    RefConsumer c = curveFeedConsumer(*fresh);
    c.take(c.context, t.refs.data(), t.refs.size());
    EXPECT_EQ(finishCurveFeed(*fresh, t.refs.size()), lruCurve(viewOf(t), frames)->faults);
}
