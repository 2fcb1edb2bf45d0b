// Sampled miss-ratio curves: SHARDS at a fixed rate and in a fixed size, and
// miniature simulations, checked against exact curves: exactly at rate 1,
// by hand on small strings whose sampled pages the hash decides, and within
// the workbench's accuracy goal on a large generated trace.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "analysis/sampling.h"
#include "core/error.h"
#include "fixtures.h"
#include "io/generators.h"
#include "policies/lru_curve.h"

namespace {

// The exact miss ratio of the choice at each frame count, after a warm-up.
std::vector<double> exactRatios(const PolicyChoice &c, const Trace &t, const std::vector<std::uint64_t> &frames,
                                std::size_t warmup = 0)
{
    SpillVector<std::uint32_t> next = nextUses(viewOf(t));
    RefView refs = viewOf(t, next.data());
    RefView warm = warmupOf(refs, warmup);
    std::vector<double> ratios;
    ratios.reserve(frames.size());
    for (std::uint64_t f : frames)
        ratios.push_back(static_cast<double>(runCountsAfter(c, refs, warm, f).faults) /
                         static_cast<double>(refs.n - warmup));
    return ratios;
}

double meanAbsoluteError(const std::vector<double> &a, const std::vector<double> &b)
{
    double sum = 0;
    for (std::size_t k = 0; k < a.size(); k++)
        sum += std::abs(a[k] - b[k]);
    return sum / static_cast<double>(a.size());
}

// The first count page numbers from 1 whose hash is at most limit (sampled)
// or above it (not), as a one-page trace tells.
std::vector<std::uint64_t> pagesWhere(bool sampled, std::uint64_t limit, std::size_t count)
{
    std::vector<std::uint64_t> pages;
    for (std::uint64_t p = 1; pages.size() < count; p++)
        if ((pageHash(traceOf({p}), 0) <= limit) == sampled)
            pages.push_back(p);
    return pages;
}

} // namespace

// At rate 1 every reference is sampled and a frame count stands for
// itself, so each estimate is the exact miss ratio, with and without a
// warm-up and writes; SHARDS_max tracking every page never lowers its rate.
TEST(Sampling, RateOneIsExact)
{
    Rng rng = makeRng(41);
    std::vector<std::uint64_t> pages = randomString(rng, 3000, 60, 3, 20);
    Trace t = traceOf(pages, randomWrites(rng, pages.size(), 4));
    std::vector<std::uint64_t> frames;
    for (std::uint64_t f = 61; f >= 1; f--)
        frames.push_back(f);
    for (std::size_t warmup : {std::size_t{0}, std::size_t{700}}) {
        SCOPED_TRACE(warmup);
        SampledTrace s = sampleTrace(t, 1.0, warmup);
        EXPECT_EQ(s.rate, 1.0);
        EXPECT_EQ(s.trace.refs.size(), t.refs.size());
        for (const char *name : {"lru", "fifo", "clock", "arc", "s3fifo", "lirs", "opt", "random"}) {
            SCOPED_TRACE(name);
            PolicyChoice c = choiceOf(name);
            std::vector<double> exact = exactRatios(c, t, frames, warmup);
            EXPECT_EQ(miniatureMissRatios(c, s, frames), exact);
            EXPECT_EQ(miniatureMissRatios(c, s, frames, MiniatureNorm::sampled), exact);
        }
        std::vector<double> lru = exactRatios(choiceOf("lru"), t, frames, warmup);
        EXPECT_EQ(shardsLruMissRatios(t, 1.0, frames, warmup), lru);
        for (std::uint64_t sMax : {std::uint64_t{60}, std::uint64_t{1000}}) {
            ShardsMaxCurve m = shardsMaxLruMissRatios(t, sMax, frames, warmup);
            EXPECT_EQ(m.missRatios, lru);
            EXPECT_EQ(m.rate, 1.0);
        }
    }
}

// Whether a page is sampled depends on its own number or key, never on
// where it first appears: the same pages in another order give the same
// sampled pages, and the sample is the subsequence of exactly those pages.
// The count of sampled pages is binomial: 20000 pages at rate 0.1 sample
// 2000 on average with a standard deviation of sqrt(20000 0.1 0.9) = 42.4,
// and five of those (212) bound it.
TEST(Sampling, SampleDependsOnThePagesAlone)
{
    Rng rng = makeRng(7);
    std::vector<std::uint64_t> pages;
    for (std::uint64_t k = 0; k < 20000; k++)
        pages.push_back(k * 7919 + 13);
    std::vector<std::uint64_t> forward = pages, backward(pages.rbegin(), pages.rend());
    for (std::size_t i = 0; i < 30000; i++) {
        std::uint64_t p = pages[rngBelow(rng, pages.size())];
        forward.push_back(p);
        backward.push_back(p);
    }
    auto sampledPages = [](const SampledTrace &s) {
        return std::set<std::uint64_t>(s.trace.pages.begin(), s.trace.pages.end());
    };
    Trace f = traceOf(forward), b = traceOf(backward);
    SampledTrace sf = sampleTrace(f, 0.1), sb = sampleTrace(b, 0.1);
    EXPECT_EQ(sampledPages(sf), sampledPages(sb));
    EXPECT_NEAR(static_cast<double>(sf.trace.pages.size()), 2000.0, 212.0);
    std::vector<std::uint64_t> kept;
    for (std::size_t i = 0; i < f.refs.size(); i++)
        if (pageHash(f, f.refs[i]) <= sf.limit)
            kept.push_back(forward[i]);
    EXPECT_EQ(pagesOf(sf.trace), kept);
    EXPECT_DOUBLE_EQ(sf.expected, 0.1 * static_cast<double>(forward.size()));

    // String keys: the key decides, whatever its dense id.
    auto keyed = [](const std::vector<std::string> &order) {
        Trace t;
        KeyMap map;
        for (const std::string &key : order) {
            std::uint32_t id = keyId(map, t.keys, key);
            if (id == t.pages.size())
                t.pages.push_back(id);
            t.refs.push_back(id);
        }
        return t;
    };
    std::vector<std::string> keys;
    keys.reserve(400);
    for (int k = 0; k < 400; k++)
        keys.push_back("disk" + std::to_string(k % 3) + ":" + std::to_string(k));
    Trace kf = keyed(keys);
    std::reverse(keys.begin(), keys.end());
    Trace kb = keyed(keys);
    SampledTrace skf = sampleTrace(kf, 0.25), skb = sampleTrace(kb, 0.25);
    std::set<std::string> kfKeys(skf.trace.keys.begin(), skf.trace.keys.end());
    EXPECT_EQ(kfKeys, std::set<std::string>(skb.trace.keys.begin(), skb.trace.keys.end()));
    EXPECT_GT(kfKeys.size(), 0u);
    EXPECT_LT(kfKeys.size(), 400u);
}

// Fixed-rate SHARDS at rate 1/2 (hashes up to 2^63 - 1 sampled) on strings
// of sampled pages x, y and others u1 .. u4. A frame count c stands for
// round(c / 2) sampled frames, at least 1. The adjustment adds E[Ns] - Ns =
// N / 2 - Ns to the first bucket as hits, so with h(k) the sampled hits at k
// frames the miss ratio is 1 - (h + E - Ns) / E = (Ns - h) / E: the sampled
// faults over N / 2; a miniature simulation divides by Ns instead.
//   x y x y x y u1 u2: N = 8, E = 4, Ns = 6 (adjustment -2). One sampled
//     frame: all 6 fault, 6/4 capped at 1; two: only the first x and y, 2/4.
//   x y x y u1 u2 u3 u4 u1 u2 u3 u4: N = 12, E = 6, Ns = 4 (adjustment +2).
//     One frame: 4 faults, 4/6; two: 2/6.
TEST(Sampling, AdjustmentCountsTheMissingReferencesAsHits)
{
    constexpr std::uint64_t HALF = (std::uint64_t{1} << 63) - 1;
    std::vector<std::uint64_t> in = pagesWhere(true, HALF, 2), out = pagesWhere(false, HALF, 4);
    std::uint64_t x = in[0], y = in[1];
    const std::vector<std::uint64_t> frames = {1, 2, 3, 4, 9};
    struct Case {
        std::vector<std::uint64_t> pages;
        std::vector<double> adjusted; // faults / E at each of frames
        std::vector<double> sampled;  // faults / Ns
    };
    const Case cases[] = {
        {{x, y, x, y, x, y, out[0], out[1]}, {1, 1, 2 / 4.0, 2 / 4.0, 2 / 4.0}, {1, 1, 2 / 6.0, 2 / 6.0, 2 / 6.0}},
        {{x, y, x, y, out[0], out[1], out[2], out[3], out[0], out[1], out[2], out[3]},
         {4 / 6.0, 4 / 6.0, 2 / 6.0, 2 / 6.0, 2 / 6.0},
         {1, 1, 2 / 4.0, 2 / 4.0, 2 / 4.0}},
    };
    for (const Case &c : cases) {
        Trace t = traceOf(c.pages);
        SampledTrace s = sampleTrace(t, 0.5);
        ASSERT_EQ(s.limit, HALF);
        EXPECT_EQ(shardsLruMissRatios(s, frames), c.adjusted);
        EXPECT_EQ(miniatureMissRatios(choiceOf("lru"), s, frames, MiniatureNorm::sampled), c.sampled);
        EXPECT_EQ(miniatureMissRatios(choiceOf("fifo"), s, frames), c.adjusted);
    }
    // A warm-up of the first two references leaves N = 6 (E = 3) of the
    // first string and Ns = 4, of which one sampled frame faults on all 4,
    // capped at 1, and two on none.
    SampledTrace w = sampleTrace(traceOf(cases[0].pages), 0.5, 2);
    EXPECT_EQ(w.warmup, 2u);
    EXPECT_EQ(shardsLruMissRatios(w, frames), (std::vector<double>{1, 1, 0, 0, 0}));
}

// SHARDS_max tracking 2 pages, on pages a, b, c of ascending hash: the
// string c b a a b c a. The third reference brings the set to 3 pages, so
// the threshold drops to c's hash and c leaves (its reference and those
// before were taken at rate 1); c's later reference is not sampled. Each
// later sampled reference stands for w = 2^64 / hash(c) references: a at
// distance 1 (full distance 1), b and a at distance 2 (full distance
// ceil(1.5 w)). The counted weight is 3 + 3 w, and N = 7: the miss ratio is
// (3 + 2 w) / 7 below ceil(1.5 w) frames, 3 / 7 from there on.
TEST(Sampling, ShardsMaxLowersTheThresholdToTheLargestHash)
{
    std::vector<std::uint64_t> abc = {1, 2, 3};
    std::sort(abc.begin(), abc.end(),
              [](std::uint64_t p, std::uint64_t q) { return pageHash(traceOf({p}), 0) < pageHash(traceOf({q}), 0); });
    std::uint64_t a = abc[0], b = abc[1], c = abc[2];
    double rate = static_cast<double>(pageHash(traceOf({c}), 0)) / 18446744073709551616.0;
    double w = 1 / rate;
    auto far = static_cast<std::uint64_t>(std::ceil(1.5 * w));
    ShardsMaxCurve m = shardsMaxLruMissRatios(traceOf({c, b, a, a, b, c, a}), 2, {1, far - 1, far, far + 5});
    EXPECT_DOUBLE_EQ(m.rate, rate);
    ASSERT_EQ(m.missRatios.size(), 4u);
    EXPECT_DOUBLE_EQ(m.missRatios[0], std::min(1.0, (3 + 2 * w) / 7));
    EXPECT_DOUBLE_EQ(m.missRatios[1], std::min(1.0, (3 + 2 * w) / 7)); // far >= 2, as w >= 1
    EXPECT_NEAR(m.missRatios[2], 3 / 7.0, 1e-12);
    EXPECT_NEAR(m.missRatios[3], 3 / 7.0, 1e-12);
}

TEST(Sampling, RejectsWhatItCannotSample)
{
    Trace t = traceOf({1, 2, 3});
    EXPECT_THROW(sampleTrace(t, 0), PagingError);
    EXPECT_THROW(sampleTrace(t, 1.5), PagingError);
    EXPECT_THROW(sampleTrace(t, 0.5, 3), PagingError);
    EXPECT_THROW(shardsMaxLruMissRatios(t, 0, {1}), PagingError);
    EXPECT_THROW(miniatureMissRatios(choiceOf("ws"), sampleTrace(t, 1), {1}), PagingError);
}

// Zipf(1.0) popularity, 2M references over 200k pages (159k of them
// referenced), at rate 0.01 (about 1600 pages sampled), frame counts from 1%
// to 100% of the pages. The tolerances are the estimators' own spread: 40
// other samples of this trace (its pages renumbered p + s 2^40, s = 0 ..
// 39) gave each estimator's mean absolute error a mean and standard
// deviation, and each bound is the mean plus 3 deviations:
//   SHARDS LRU, 100 counts: 0.0058 + 3 x 0.0029 = 0.0145;
//   SHARDS_max with 8192 pages (ending near rate 0.05), 100 counts:
//   0.0018 + 3 x 0.0010 = 0.0048;
//   miniature, 5 counts (20% to 100%): FIFO 0.0052 + 3 x 0.0032 = 0.0147,
//   CLOCK 0.0046 + 3 x 0.0027 = 0.0127, ARC 0.0041 + 3 x 0.0023 = 0.0110,
//   S3-FIFO 0.0040 + 3 x 0.0024 = 0.0113.
// Without the adjustment the same samples err by 0.05 to 0.2: the sample
// holds the wrong share of the hottest pages.
TEST(Sampling, ZipfCurvesAreClose)
{
    Trace t = zipfTrace(2000000, 200000, 1.0, 1);
    std::vector<std::uint64_t> frames, fifths;
    for (std::uint64_t k = 1; k <= 100; k++)
        frames.push_back(t.pages.size() * k / 100);
    for (std::uint64_t k = 20; k <= 100; k += 20)
        fifths.push_back(t.pages.size() * k / 100);
    SampledTrace s = sampleTrace(t, 0.01);
    std::vector<double> lru;
    std::optional<CurveCounts> exact = lruCurve(viewOf(t), frames);
    for (std::uint64_t faults : exact->faults)
        lru.push_back(static_cast<double>(faults) / static_cast<double>(t.refs.size()));
    EXPECT_LE(meanAbsoluteError(shardsLruMissRatios(s, frames), lru), 0.0145);
    EXPECT_LE(meanAbsoluteError(shardsMaxLruMissRatios(t, 8192, frames).missRatios, lru), 0.0048);
    const std::pair<const char *, double> bounds[] = {
        {"fifo", 0.0147}, {"clock", 0.0127}, {"arc", 0.0110}, {"s3fifo", 0.0113}};
    for (const auto &[name, bound] : bounds) {
        SCOPED_TRACE(name);
        PolicyChoice c = choiceOf(name);
        EXPECT_LE(meanAbsoluteError(miniatureMissRatios(c, s, fifths), exactRatios(c, t, fifths)), bound);
    }
}
