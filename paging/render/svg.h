// The fault-rate chart as SVG.
#pragma once

#include <cstdio>

#include "analysis/experiment.h"

// A line chart of fault rate (0 to 1) against frames, a line and a legend
// entry per policy. Needs two or more frame counts.
void writePlot(std::FILE *out, const Summary &s);
