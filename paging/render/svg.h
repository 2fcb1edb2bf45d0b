// The fault-rate chart as SVG.
#pragma once

#include <cstdio>

#include "analysis/experiment.h"

// How the chart's axes are drawn.
struct PlotStyle {
    bool fullRange = false; // fault rate from 0 to 1, not fitted to the data
    bool logFrames = false; // frames (or mean resident sets) on a log scale
};

// A line chart of fault rate against frames, a line and a legend entry per
// policy. Needs two or more frame counts, or swept values of a variable
// policy's parameter. With logFrames every x must be above 0.
void writePlot(std::FILE *out, const Summary &s, const PlotStyle &style = {});
