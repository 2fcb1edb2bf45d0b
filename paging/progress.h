// The progress display: one line on standard error, redrawn in place, only
// when standard error is a terminal, only once the work has taken about a
// second, and never with --quiet. One process-wide display.
#pragma once

#include <cstdint>

// Starts the display thread when enabled and standard error is a terminal.
void progressStart(bool enabled);

// A new phase of work, e.g. "reading trace.txt", of total units (0: unknown).
void progressPhase(const char *what, std::uint64_t total);

// units more of the current phase are done.
void progressAdvance(std::uint64_t units);

// Stops the display and clears its line.
void progressStop();
