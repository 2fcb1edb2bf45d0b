// Generated workloads, each the same on every run and platform for the same
// spec (lab excepted: it uses the platform's rand, as the lab does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/trace.h"

// The lab workload: 320 instruction addresses drawn after srand(seed), emit
// then advance, mapped to pages of 10: the string replsim draws when it
// starts in second `seed` of the epoch.
Trace labTrace(std::uint64_t seed);

// n references drawn uniformly from pages 0 .. pages-1.
Trace uniformTrace(std::uint64_t n, std::uint64_t pages, std::uint64_t seed, const BuildHooks &hooks = {});

// n references over pages 0 .. pages-1 where the page of popularity rank k
// (from 1) is drawn with probability proportional to k^-alpha. Ranks are
// scattered over the page numbers by a seeded shuffle.
Trace zipfTrace(std::uint64_t n, std::uint64_t pages, double alpha, std::uint64_t seed, const BuildHooks &hooks = {});

// A generated workload from a spec such as "lab:17" or "uniform:1000:50".
// seedUsed is set to the seed a lab workload without SEED took from the
// clock. Fails with a usage error on a bad spec.
Trace generateTrace(const std::string &spec, std::optional<std::uint64_t> *seedUsed, const BuildHooks &hooks = {});

// Makes each reference of trace a write with probability fraction (0 to 1),
// drawn by the project's generator from seed: the same on every platform.
// The trace's own writes are replaced.
void drawWrites(Trace &trace, double fraction, std::uint64_t seed);
