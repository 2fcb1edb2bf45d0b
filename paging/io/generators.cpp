#include "io/generators.h"

#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/error.h"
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

Trace zipfTrace(std::uint64_t n, std::uint64_t pages, double alpha, std::uint64_t seed, const BuildHooks &hooks)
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

    return drawTrace(n, hooks, [&]() -> std::uint64_t {
        auto column = static_cast<std::uint32_t>(rngBelow(rng, count));
        return pageOfRank[rngUnit(rng) < keep[column] ? column : alias[column]];
    });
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
