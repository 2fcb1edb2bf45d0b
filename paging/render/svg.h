// The fault-rate chart as SVG.
#pragma once

#include <cstdio>

#include "analysis/experiment.h"
#include "vm/tlb.h"

// How the chart's axes are drawn.
struct PlotStyle {
    bool fullRange = false; // fault rate from 0 to 1, not fitted to the data
    bool logFrames = false; // frames (or mean resident sets) on a log scale
};

// A line chart of fault rate against frames, a line and a legend entry per
// policy. Needs two or more frame counts, or swept values of a variable
// policy's parameter. With logFrames every x must be above 0.
void writePlot(std::FILE *out, const Summary &s, const PlotStyle &style = {});

// A line chart of the TLBs' miss ratio (every page resident) against their
// entries, a line per TLB policy and associativity. r is the report of s's
// run, with TLBs of two or more sizes.
void writeTlbPlot(std::FILE *out, const Summary &s, const TlbReport &r);
