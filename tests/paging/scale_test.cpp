// The large-trace machinery: LRU curves from stack distances, the fast
// kernels on long strings, compressed oracle traces, and generators that give
// the same references on every platform.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "curves.h"
#include "generators.h"
#include "policy.h"
#include "random_strings.h"
#include "report.h"
#include "rng.h"
#include "simple.h"
#include "sources.h"

#ifdef PAGING_WITH_ZSTD
#include <zstd.h>
#endif

namespace {

std::uint32_t distinctOf(const Trace &t)
{
    return static_cast<std::uint32_t>(t.pages.size());
}

}  // namespace

TEST(LruCurve, EqualsSingleRunsAtEveryCount)
{
    Rng rng = makeRng(5);
    for (int round = 0; round < 60; round++) {
        // Long enough that the time window is compacted many times.
        std::uint64_t pages = 2 + rngBelow(rng, 600);
        std::size_t n = 1 + rngBelow(rng, 20000);
        Trace t = traceOf(randomString(rng, n, pages, 2, 50));
        std::vector<std::uint64_t> frames;
        for (std::uint64_t f = 1; f <= pages + 5; f += 1 + rngBelow(rng, 7))
            frames.push_back(f);
        std::vector<std::uint64_t> curve = lruCurve(t.refs.data(), n, distinctOf(t), frames);
        ASSERT_EQ(curve.size(), frames.size());
        for (std::size_t k = 0; k < frames.size(); k++)
            ASSERT_EQ(curve[k], faultsFor(Policy::lru, t.refs.data(), n, distinctOf(t), frames[k], nullptr, 1))
                << "round " << round << " frames " << frames[k];
    }
}

TEST(Summary, ParallelRunsAndCurvesMatchSingleRuns)
{
    Trace t = zipfTrace(30000, 3000, 0.9, 3);
    std::vector<Policy> all;
    for (const PolicyInfo &info : POLICIES)
        all.push_back(info.policy);
    std::vector<std::uint64_t> frames = {1, 10, 50, 100, 500, 2999, 3000, 5000};
    Summary s = summarize(t, all, frames, 4, false);
    BigVector<std::uint32_t> next = nextUses(t.refs.data(), t.refs.size(), distinctOf(t));
    for (std::size_t p = 0; p < all.size(); p++)
        for (std::size_t f = 0; f < frames.size(); f++)
            EXPECT_EQ(s.faults[p][f], faultsFor(all[p], t.refs.data(), t.refs.size(), distinctOf(t), frames[f],
                                                next.data(), 4))
                << policyInfo(all[p]).name << " " << frames[f];
}

TEST(Kernels, AgreeWithTheStepSimulatorOnALongTrace)
{
    Trace t = zipfTrace(100000, 20000, 1.0, 11);
    BigVector<std::uint32_t> next = nextUses(t.refs.data(), t.refs.size(), distinctOf(t));
    for (const PolicyInfo &info : POLICIES)
        for (std::uint64_t f : {7u, 300u, 2500u})
            EXPECT_EQ(faultsFor(info.policy, t.refs.data(), t.refs.size(), distinctOf(t), f, next.data(), 2),
                      simulateSimple(info.policy, t, f, next.data(), 2, false).faults)
                << info.name << " " << f;
}

TEST(Generators, GiveTheSameReferencesOnEveryPlatform)
{
    using P = std::vector<std::uint64_t>;
    EXPECT_EQ(pagesOf(uniformTrace(12, 100, 1)), (P{56, 74, 97, 44, 44, 76, 87, 52, 28, 79, 40, 60}));
    EXPECT_EQ(pagesOf(zipfTrace(12, 100, 0.9, 1)), (P{22, 96, 78, 98, 96, 32, 99, 51, 39, 35, 22, 24}));
    EXPECT_EQ(pagesOf(zipfTrace(12, 1000000, 1.0, 7)),
              (P{320852, 125467, 352653, 704591, 857169, 183599, 762102, 603703, 623414, 577058, 45342, 252491}));
}

#ifdef PAGING_WITH_ZSTD
TEST(OracleTrace, ReadsZstdStreamsAndRejectsDamagedOnes)
{
    Trace t = zipfTrace(50000, 4000, 1.0, 2);
    std::string raw;
    for (std::size_t i = 0; i < t.refs.size(); i++) {
        unsigned char rec[24] = {};
        std::uint64_t id = t.pages[t.refs[i]];
        for (int b = 0; b < 8; b++)
            rec[4 + b] = static_cast<unsigned char>(id >> (8 * b));
        raw.append(reinterpret_cast<const char *>(rec), sizeof rec);
    }
    std::string packed(ZSTD_compressBound(raw.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3));
    std::string path = testing::TempDir() + "scale_trace.bin.zst";
    std::ofstream(path, std::ios::binary) << packed;
    EXPECT_EQ(pagesOf(readOracleTrace(path, {})), pagesOf(t));

    std::ofstream(path, std::ios::binary) << packed.substr(0, packed.size() / 2);
    EXPECT_THROW(readOracleTrace(path, {}), std::runtime_error);
    std::ofstream(path, std::ios::binary) << "not zstd at all";
    EXPECT_THROW(readOracleTrace(path, {}), std::runtime_error);
}
#endif

TEST(LruCurve, ComputedWhileReadingEqualsTheCurveAfterwards)
{
    Trace t = zipfTrace(60000, 5000, 0.8, 9);
    std::vector<std::uint64_t> frames = {1, 2, 3, 50, 700, 4999, 5000, 9000};
    std::vector<std::uint64_t> expected = lruCurve(t.refs.data(), t.refs.size(), distinctOf(t), frames);
    // Published in uneven batches, as a reader does; the pass grows its
    // window as pages appear.
    LruCurveStreamPtr stream = startLruCurve(frames);
    for (std::size_t done = 0; done < t.refs.size();) {
        done = std::min(t.refs.size(), done + 1 + done % 4099);
        publishReferences(*stream, t.refs.data(), done);
    }
    std::optional<std::vector<std::uint64_t>> streamed = finishLruCurve(*stream, t.refs.size());
    ASSERT_TRUE(streamed.has_value());
    EXPECT_EQ(*streamed, expected);

    // Cancelled, or short of references: no curve.
    LruCurveStreamPtr cancelled = startLruCurve(frames);
    publishReferences(*cancelled, t.refs.data(), 1000);
    cancelLruCurve(*cancelled);
    EXPECT_FALSE(finishLruCurve(*cancelled, 1000).has_value());
    LruCurveStreamPtr shortOf = startLruCurve(frames);
    publishReferences(*shortOf, t.refs.data(), 1000);
    EXPECT_FALSE(finishLruCurve(*shortOf, 2000).has_value());
    // Dropped while running: the pass stops.
    LruCurveStreamPtr dropped = startLruCurve(frames);
    publishReferences(*dropped, t.refs.data(), t.refs.size());
}
