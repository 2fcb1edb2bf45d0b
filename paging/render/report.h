// Printing a trace report (analysis/trace_report.h): text, csv, json and the
// SVG chart. seed is that of a lab workload drawn from the clock, if any; a
// provenance, where given, opens csv (a # line) and ends json, as for results. A
// write error surfaces as std::system_error (from fmt) or in the stream's
// error flag.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "analysis/trace_report.h"
#include "core/provenance.h"

// Page-table sizes as aligned columns: layout, levels, tables at each
// level (top first), bytes.
void writeTableSizesText(std::FILE *out, const std::vector<TableSize> &sizes);

// Readable sections, aligned columns.
void writeReportText(std::FILE *out, const TraceReport &r, std::optional<std::uint64_t> seed);

// Tidy rows "section,key,value", under that header line.
void writeReportCsv(std::FILE *out, const TraceReport &r, std::optional<std::uint64_t> seed,
                    const Provenance *provenance = nullptr);

// One json object.
void writeReportJson(std::FILE *out, const TraceReport &r, std::optional<std::uint64_t> seed,
                     const Provenance *provenance = nullptr);

// Two panels: the stack-distance CDF (log distance against the share of the
// references at that distance or less) and the rank-frequency curve, log-log.
void writeReportPlot(std::FILE *out, const TraceReport &r);
