// Generated workloads, each the same on every run and platform for the same
// spec (lab excepted: it uses the platform's rand, as the lab does).
#pragma once

#include <cstdint>
#include <vector>

#include "trace.h"

// The lab workload: 320 instruction addresses drawn after srand(seed), emit
// then advance, mapped to pages of 10: the string replsim draws when it
// starts in second `seed` of the epoch.
Trace labTrace(std::uint64_t seed);

// n references drawn uniformly from pages 0 .. pages-1.
Trace uniformTrace(std::uint64_t n, std::uint64_t pages, std::uint64_t seed);

// n references over pages 0 .. pages-1 where the page of popularity rank k
// (from 1) is drawn with probability proportional to k^-alpha. Ranks are
// scattered over the page numbers by a seeded shuffle.
Trace zipfTrace(std::uint64_t n, std::uint64_t pages, double alpha, std::uint64_t seed);

// x^-alpha for x >= 1 from additions, multiplications and divisions only, so
// that the result is the same on every IEEE platform whatever its libm.
double portablePowNeg(double x, double alpha);
