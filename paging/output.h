// Printing the results: the text table, csv and json, and the SVG chart.
#pragma once

#include <cstdio>
#include <string>

#include "report.h"
#include "trace.h"

void writeText(std::FILE *out, const Summary &s, const Trace &trace);
void writeCsv(std::FILE *out, const Summary &s, const Trace &trace);
void writeJson(std::FILE *out, const Summary &s, const Trace &trace);

// An SVG line chart of fault rate (0 to 1) against frames, a line and a
// legend entry per policy. Needs two or more frame counts.
void writePlot(std::FILE *out, const Summary &s);
