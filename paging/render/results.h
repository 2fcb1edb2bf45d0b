// Printing the results of an experiment: the text table, csv and json. Each
// streams its output, step tables included, so the output's size costs no
// memory. A write error surfaces as std::system_error (from fmt) or in the
// stream's error flag.
#pragma once

#include <cstdio>

#include "analysis/experiment.h"
#include "core/trace.h"

void writeText(std::FILE *out, const Summary &s, const Trace &trace);
void writeCsv(std::FILE *out, const Summary &s, const Trace &trace);
void writeJson(std::FILE *out, const Summary &s, const Trace &trace);
