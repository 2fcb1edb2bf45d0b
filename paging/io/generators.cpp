#include "io/generators.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/error.h"
#include "core/limits.h"
#include "core/portable_math.h"
#include "core/rng.h"
#include "core/text.h"
#include "lab/lab_address.h"

Trace labTrace(std::uint64_t seed)
{
    int addresses[LAB_INSTRUCTIONS];
    std::srand(static_cast<unsigned>(seed));
    labAddresses(addresses, LabStep::emitThenAdvance);
    TraceBuilder b;
    for (int a : addresses)
        appendPage(b, static_cast<std::uint64_t>(a / LAB_PAGE_SIZE));
    return std::move(b.trace);
}

namespace {

constexpr std::uint64_t GENERATE_BATCH = 65536; // pages drawn before they are remapped together

// A trace of n pages from draw(), remapped in batches, showing progress.
template <class Draw> Trace drawTrace(std::uint64_t n, const BuildHooks &hooks, Draw draw)
{
    TraceBuilder b;
    b.consumer = hooks.consumer;
    b.sample = hooks.sample;
    if (!hooks.sample)
        b.trace.refs.reserve(n);
    progressPhase(hooks.progress, "generating", n);
    std::vector<std::uint64_t> batch;
    for (std::uint64_t done = 0; done < n; done += GENERATE_BATCH) {
        batch.clear();
        for (std::uint64_t i = done; i < n && i < done + GENERATE_BATCH; i++)
            batch.push_back(draw());
        appendPages(b, batch.data(), batch.size());
        progressAdvance(hooks.progress, batch.size());
    }
    return std::move(b.trace);
}

} // namespace

Trace uniformTrace(std::uint64_t n, std::uint64_t pages, std::uint64_t seed, const BuildHooks &hooks)
{
    Rng rng = makeRng(seed);
    return drawTrace(n, hooks, [&] { return rngBelow(rng, pages); });
}

namespace {

// The Zipf trace of zipfTrace drawn from tables over every rank: a shuffle
// of the pages and Vose's alias table. pages is at most MAX_REFERENCES.
Trace zipfTableTrace(std::uint64_t n, std::uint64_t pages, double alpha, std::uint64_t seed, const BuildHooks &hooks)
{
    Rng rng = makeRng(seed);
    auto count = static_cast<std::uint32_t>(pages);

    // Rank k (from 0) is page pageOfRank[k]: a Fisher-Yates shuffle.
    std::vector<std::uint32_t> pageOfRank(count);
    for (std::uint32_t k = 0; k < count; k++)
        pageOfRank[k] = k;
    for (std::uint32_t k = count; k > 1; k--)
        std::swap(pageOfRank[k - 1], pageOfRank[rngBelow(rng, k)]);

    // Vose's alias table over the ranks: column k keeps rank k with
    // probability keep[k], else gives alias[k].
    std::vector<double> keep(count);
    std::vector<std::uint32_t> alias(count);
    double total = 0;
    for (std::uint32_t k = 0; k < count; k++) {
        keep[k] = portablePowNeg(k + 1.0, alpha);
        total += keep[k];
    }
    std::vector<std::uint32_t> small, large;
    for (std::uint32_t k = 0; k < count; k++) {
        keep[k] = keep[k] * count / total;
        alias[k] = k;
        (keep[k] < 1.0 ? small : large).push_back(k);
    }
    while (!small.empty() && !large.empty()) {
        std::uint32_t s = small.back(), l = large.back();
        small.pop_back();
        alias[s] = l;
        keep[l] = (keep[l] + keep[s]) - 1.0;
        if (keep[l] < 1.0) {
            large.pop_back();
            small.push_back(l);
        }
    }
    for (std::uint32_t k : small)
        keep[k] = 1.0;
    for (std::uint32_t k : large)
        keep[k] = 1.0;

    return drawTrace(n, hooks, [&]() -> std::uint64_t {
        auto column = static_cast<std::uint32_t>(rngBelow(rng, count));
        return pageOfRank[rngUnit(rng) < keep[column] ? column : alias[column]];
    });
}

// The hat's integral from 1, H(x) = (x^(1 - alpha) - 1) / (1 - alpha), ln x
// at alpha = 1; oneLess is 1 - alpha.
double hatIntegral(double x, double oneLess)
{
    double log = portableLog(x);
    return log * portableExpm1Over(oneLess * log);
}

// The x >= 0 whose hatIntegral is u: (1 + (1 - alpha) u)^(1 / (1 - alpha)),
// e^u at alpha = 1; infinity past the hat's end.
double hatIntegralInverse(double u, double oneLess)
{
    return portableExp(u * portableLog1pOver(oneLess * u));
}

} // namespace

ZipfSampler makeZipfSampler(std::uint64_t ranks, double alpha)
{
    ZipfSampler z;
    z.ranks = ranks;
    z.alpha = alpha;
    z.oneLess = 1 - alpha;
    z.lowest = hatIntegral(1.5, z.oneLess) - 1;
    z.width = hatIntegral(static_cast<double>(ranks) + 0.5, z.oneLess) - z.lowest;
    // Rank k's stretch starts, in x, some distance below k that grows
    // toward 1/2 as the hat flattens; of the ranks from 2 on (rank 1 takes
    // every draw below 3/2) it is least at rank 2, so a draw no further
    // below its rank than that is in the stretch without the test.
    z.squeeze = 2 - hatIntegralInverse(hatIntegral(2.5, z.oneLess) - portablePowNeg(2, alpha), z.oneLess);
    return z;
}

std::uint64_t zipfRank(const ZipfSampler &z, Rng &rng)
{
    const auto top = static_cast<double>(z.ranks);
    for (;;) {
        double u = z.lowest + rngUnit(rng) * z.width;
        double x = hatIntegralInverse(u, z.oneLess);
        // Rank 1's stretch is all of [lowest, H(3/2)); a draw past the top
        // (rounding, or infinity) is the top rank's.
        if (x < 1.5)
            return 1;
        double k = x < top + 0.5 ? std::floor(x + 0.5) : top;
        if (k - x <= z.squeeze || u >= hatIntegral(k + 0.5, z.oneLess) - portablePowNeg(k, z.alpha))
            return static_cast<std::uint64_t>(k);
    }
}

namespace {

// One round's function of the right half r: its SplitMix64 output under key.
std::uint64_t feistelRound(std::uint64_t r, std::uint64_t key)
{
    Rng mix = makeRng(r ^ key);
    return rngNext(mix);
}

// The Feistel network itself, a bijection of 0 .. 4^halfBits - 1.
std::uint64_t feistel(const PagePermutation &p, std::uint64_t x)
{
    const std::uint64_t mask = (std::uint64_t{1} << p.halfBits) - 1;
    std::uint64_t left = x >> p.halfBits, right = x & mask;
    for (std::uint64_t key : p.keys) {
        std::uint64_t next = left ^ (feistelRound(right, key) & mask);
        left = right;
        right = next;
    }
    return (left << p.halfBits) | right;
}

} // namespace

PagePermutation makePagePermutation(std::uint64_t pages, Rng &rng)
{
    PagePermutation p;
    p.pages = pages;
    unsigned bits = 0;
    while (bits < 64 && (pages - 1) >> bits != 0)
        bits++;
    p.halfBits = bits < 2 ? 1 : (bits + 1) / 2;
    for (std::uint64_t &key : p.keys)
        key = rngNext(rng);
    return p;
}

std::uint64_t permutedPage(const PagePermutation &p, std::uint64_t x)
{
    // Walking x's cycle of the network until it is back in range keeps the
    // map a bijection; the domain is below 4 * pages, so few steps are taken.
    do
        x = feistel(p, x);
    while (x >= p.pages);
    return x;
}

Trace zipfTrace(std::uint64_t n, std::uint64_t pages, double alpha, std::uint64_t seed, const BuildHooks &hooks)
{
    if (pages > MAX_REFERENCES)
        usageError("zipf: too many pages");
    if (pages <= std::max(n, ZIPF_TABLE_PAGES))
        return zipfTableTrace(n, pages, alpha, seed, hooks);
    Rng rng = makeRng(seed);
    PagePermutation order = makePagePermutation(pages, rng);
    ZipfSampler z = makeZipfSampler(pages, alpha);
    return drawTrace(n, hooks, [&] { return permutedPage(order, zipfRank(z, rng) - 1); });
}

Trace generateTrace(const std::string &spec, std::optional<std::uint64_t> *seedUsed, const BuildHooks &hooks)
{
    std::vector<std::string> parts = splitOn(spec, ':');
    const std::string &kind = parts[0];
    const std::string bad = "bad generator " + quoteBytes(spec) + ": ";
    auto number = [&](std::size_t k, const char *what, std::uint64_t least, std::uint64_t most) {
        return wholeInRange(bad + what, parts[k], least, most);
    };
    if (kind == "lab" && parts.size() <= 2) {
        if (parts.size() == 2)
            return labTrace(number(1, "SEED", 0, UINT64_MAX));
        auto seed = static_cast<std::uint64_t>(std::time(nullptr));
        *seedUsed = seed;
        return labTrace(seed);
    }
    if (kind == "uniform" && (parts.size() == 3 || parts.size() == 4)) {
        std::uint64_t n = number(1, "N", 1, MAX_REFERENCES);
        std::uint64_t pages = number(2, "PAGES", 1, UINT64_MAX);
        std::uint64_t seed = parts.size() == 4 ? number(3, "SEED", 0, UINT64_MAX) : 1;
        return uniformTrace(n, pages, seed, hooks);
    }
    if (kind == "zipf" && (parts.size() == 4 || parts.size() == 5)) {
        std::uint64_t n = number(1, "N", 1, MAX_REFERENCES);
        std::uint64_t pages = number(2, "PAGES", 1, MAX_REFERENCES);
        double alpha = 0;
        if (!parseReal(parts[3], &alpha) || !(alpha > 0))
            usageError(bad + "ALPHA must be a decimal number above 0, not " + quoteBytes(parts[3]));
        std::uint64_t seed = parts.size() == 5 ? number(4, "SEED", 0, UINT64_MAX) : 1;
        return zipfTrace(n, pages, alpha, seed, hooks);
    }
    usageError(bad + "expected lab[:SEED], uniform:N:PAGES[:SEED] or zipf:N:PAGES:ALPHA[:SEED]");
}

void drawWrites(Trace &trace, double fraction, std::uint64_t seed)
{
    Rng rng = makeRng(seed);
    trace.writes.assign((trace.refs.size() + 63) / 64, 0);
    bool any = false;
    for (std::size_t i = 0; i < trace.refs.size(); i++)
        if (rngUnit(rng) < fraction) {
            trace.writes[i >> 6] |= std::uint64_t{1} << (i & 63);
            any = true;
        }
    if (!any)
        trace.writes.clear();
}
