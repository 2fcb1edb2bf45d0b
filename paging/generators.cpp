#include "generators.h"

#include <cmath>
#include <cstdlib>

#include "error.h"
#include "lab_address.h"
#include "progress.h"
#include "rng.h"

Trace labTrace(std::uint64_t seed)
{
    int addresses[LAB_INSTRUCTIONS];
    std::srand(static_cast<unsigned>(seed));
    labAddresses(addresses, LabStep::emitThenAdvance);
    Trace trace;
    PageMap map;
    for (int a : addresses)
        addReference(trace, map, static_cast<std::uint64_t>(a / LAB_PAGE_SIZE));
    return trace;
}

namespace {

constexpr std::uint64_t GENERATE_BATCH = 65536;  // pages drawn before they are remapped together

// A trace of n pages from draw(), remapped in batches, showing progress.
template <class Draw>
Trace drawTrace(std::uint64_t n, Draw draw)
{
    Trace trace;
    PageMap map;
    trace.refs.reserve(n);
    progressPhase("generating", n);
    std::vector<std::uint64_t> batch;
    for (std::uint64_t done = 0; done < n; done += GENERATE_BATCH) {
        batch.clear();
        for (std::uint64_t i = done; i < n && i < done + GENERATE_BATCH; i++)
            batch.push_back(draw());
        addReferences(trace, map, batch.data(), batch.size());
        progressAdvance(batch.size());
    }
    return trace;
}

}  // namespace

Trace uniformTrace(std::uint64_t n, std::uint64_t pages, std::uint64_t seed)
{
    Rng rng = makeRng(seed);
    return drawTrace(n, [&] { return rngBelow(rng, pages); });
}

namespace {

constexpr double LN2_HI = 6.93147180369123816490e-01;  // upper bits of ln 2, exact in k * LN2_HI
constexpr double LN2_LO = 1.90821492927058770002e-10;  // ln 2 - LN2_HI

// ln x for x > 0: x = m * 2^e with m in [sqrt(1/2), sqrt(2)), and
// ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172.
double portableLog(double x)
{
    int e = 0;
    double m = std::frexp(x, &e);  // m in [0.5, 1)
    if (m < 0.70710678118654752440) {
        m *= 2;
        e--;
    }
    double s = (m - 1) / (m + 1);
    double s2 = s * s;
    double term = s;
    double sum = 0;
    for (int k = 1; k <= 41; k += 2) {
        sum += term / k;
        term *= s2;
    }
    return e * LN2_HI + (e * LN2_LO + 2 * sum);
}

// e^y: y = k ln 2 + r with |r| <= ln 2 / 2, e^r by its Taylor series.
double portableExp(double y)
{
    double k = std::floor(y / (LN2_HI + LN2_LO) + 0.5);
    double r = (y - k * LN2_HI) - k * LN2_LO;
    double term = 1;
    double sum = 1;
    for (int i = 1; i <= 24; i++) {
        term *= r / i;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

}  // namespace

double portablePowNeg(double x, double alpha)
{
    if (alpha == 1.0)
        return 1.0 / x;
    return portableExp(-alpha * portableLog(x));
}

Trace zipfTrace(std::uint64_t n, std::uint64_t pages, double alpha, std::uint64_t seed)
{
    if (pages > MAX_REFERENCES)
        usageError("zipf: too many pages");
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

    return drawTrace(n, [&]() -> std::uint64_t {
        auto column = static_cast<std::uint32_t>(rngBelow(rng, count));
        return pageOfRank[rngUnit(rng) < keep[column] ? column : alias[column]];
    });
}
