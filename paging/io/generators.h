// Generated workloads, each the same on every run and platform for the same
// spec (lab excepted: it uses the platform's rand, as the lab does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/rng.h"
#include "core/trace.h"

// The lab workload: 320 instruction addresses drawn after srand(seed), emit
// then advance, mapped to pages of 10: the string replsim draws when it
// starts in second `seed` of the epoch.
Trace labTrace(std::uint64_t seed);

// n references drawn uniformly from pages 0 .. pages-1.
Trace uniformTrace(std::uint64_t n, std::uint64_t pages, std::uint64_t seed, const BuildHooks &hooks = {});

// n references over pages 0 .. pages-1 where the page of popularity rank k
// (from 1) is drawn with probability proportional to k^-alpha. Ranks are
// scattered over the page numbers by a seeded shuffle. Up to max(n,
// ZIPF_TABLE_PAGES) pages the shuffle and an alias table over every rank
// are built first (their cost then is of the order of the references');
// above that ranks come from zipfRank and pages from permutedPage, in
// memory and set-up time that do not grow with pages (the same
// distribution, other draws for a seed). Fails with a usage error above
// MAX_REFERENCES pages.
Trace zipfTrace(std::uint64_t n, std::uint64_t pages, double alpha, std::uint64_t seed, const BuildHooks &hooks = {});

// Bounded Zipf ranks by rejection-inversion (Hormann and Derflinger, 1996):
// with the hat h(x) = x^-alpha and its integral H from 1, rank k owns the
// stretch [H(k + 1/2) - h(k), H(k + 1/2)] of the hat's integral, of length
// k^-alpha, and a draw uniform over [H(3/2) - 1, H(ranks + 1/2)) that lands
// in one gives that rank (h is convex, so the stretches do not overlap).
struct ZipfSampler {
    std::uint64_t ranks = 1;
    double alpha = 1;
    double oneLess = 0; // 1 - alpha
    double lowest = 0;  // H(3/2) - 1, where the draws start
    double width = 0;   // H(ranks + 1/2) - lowest
    double squeeze = 0; // a draw within this of its rank, below it, is in the rank's stretch
};

// The sampler of ranks 1 .. ranks (ranks >= 1) with exponent alpha > 0 and
// finite.
ZipfSampler makeZipfSampler(std::uint64_t ranks, double alpha);

// A rank in 1 .. z.ranks, rank k with probability proportional to
// k^-alpha, drawing from rng until a draw is accepted.
std::uint64_t zipfRank(const ZipfSampler &z, Rng &rng);

// A seeded bijection of 0 .. pages-1 that needs no table: a balanced
// Feistel network over the least even number of bits that holds pages-1,
// cycle-walked back into range.
struct PagePermutation {
    std::uint64_t pages = 1;
    unsigned halfBits = 1;
    std::uint64_t keys[4] = {}; // one a round
};

// The permutation of 0 .. pages-1 (pages >= 1), its keys drawn from rng.
PagePermutation makePagePermutation(std::uint64_t pages, Rng &rng);

// The page that position x (below p.pages) goes to.
std::uint64_t permutedPage(const PagePermutation &p, std::uint64_t x);

// A generated workload from a spec such as "lab:17" or "uniform:1000:50".
// seedUsed is set to the seed a lab workload without SEED took from the
// clock. Fails with a usage error on a bad spec.
Trace generateTrace(const std::string &spec, std::optional<std::uint64_t> *seedUsed, const BuildHooks &hooks = {});

// Makes each reference of trace a write with probability fraction (0 to 1),
// drawn by the project's generator from seed: the same on every platform.
// The trace's own writes are replaced.
void drawWrites(Trace &trace, double fraction, std::uint64_t seed);
