// The step viewer: one self-contained HTML page that steps through the
// recorded step tables for a class, with the textbook grid of every table
// (one column a step, aligned across the grids), play, pause and step
// controls with their keys, a sentence on each step, the fault table with
// Belady's anomalies and, where there is a line to draw, the fault-rate
// chart. The page loads nothing: its script and style are inline and its
// Content-Security-Policy forbids every other load.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/experiment.h"
#include "core/trace.h"
#include "vm/tlb.h"

constexpr std::uint64_t MAX_HTML_REFERENCES = 2000; // steps of one page: past them, the step table in csv
constexpr std::uint64_t MAX_HTML_ROWS = 64;         // frame rows of one grid
constexpr std::uint64_t MAX_HTML_CELLS = 50000;     // grid cells of one page (steps x rows, all grids): stays
                                                    // responsive on a modest laptop

// Fails with a usage error, before a run, when a trace of this many
// references cannot be shown with these policies and frame counts: more
// than MAX_HTML_REFERENCES, or grids of more than MAX_HTML_CELLS even with
// the fewest rows a grid can have.
void checkHtmlTrace(std::uint64_t references, const std::vector<PolicyChoice> &policies,
                    const std::vector<std::uint64_t> &frames);

// Fails with a usage error when the tables, recorded over s, make a page
// past the limits above: a policy of variable allocation has a row for
// each frame its resident set reached; the TLB's steps tlb (beside each
// table, in order), where given, add their rows.
void checkHtml(const Summary &s, const std::vector<StepTable> &tables, const std::vector<TlbSteps> *tlb = nullptr);

// Writes the page for the tables (those of s, recorded over trace; checkHtml
// passed). source names the references for the heading ("trace.txt"): any
// bytes, escaped here. A write error shows in the stream's error flag; a
// temporary file for the chart that cannot be made is an input error.
// tlb, where given, holds the TLB's steps beside each table, in order,
// whose walk reads levels entries: its rows come above the frames', and
// the sentences start with it.
void writeHtml(std::FILE *out, const Summary &s, const std::vector<StepTable> &tables, const Trace &trace,
               const std::string &source, const std::vector<TlbSteps> *tlb = nullptr, unsigned levels = 1);
