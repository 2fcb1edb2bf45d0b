// One paging command line's work, for every front end that runs one: the
// program itself, and those that build options of their own.
#pragma once

#include <cstdint>
#include <optional>

#include "cli/options.h"
#include "core/trace.h"

// The trace the options name: the generator, the trace file in its format,
// or the page arguments. seedUsed receives a generator's seed drawn from the
// clock. Fails with an input or usage error as the reader does.
Trace loadTrace(const Options &o, std::optional<std::uint64_t> *seedUsed, const BuildHooks &hooks);

// Runs the options' experiment (or trace report) and writes every output
// they name, the results to o.resultsPath. Returns the exit status; fails
// with a PagingError as the parts do.
int runOptions(const Options &o);

// Takes the settings of the environment that every command shares:
// PAGING_SPILL_BYTES, the smallest array held in a temporary file. Fails
// with a usage error on a value that is not a number of bytes.
void applyEnvironment();
