// The textbook grid of a step table: the reference string across the top,
// a row a frame with the page it holds after each step, the faults and the
// pages evicted beneath, wrapped into blocks that fit the output's width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "analysis/experiment.h"
#include "core/trace.h"
#include "vm/tlb.h"

constexpr std::uint64_t MAX_GRID_ROWS = 64;     // frame rows of one grid; past them the step table reads better
constexpr std::size_t DEFAULT_GRID_WIDTH = 80;  // columns, when the output is no terminal and --width is not given
constexpr std::size_t MIN_GRID_WIDTH = 20;      // --width
constexpr std::size_t MAX_GRID_WIDTH = 1000000; // --width

// The columns of the terminal standard output is, or 0 when it is none.
std::size_t terminalColumns();

// Fails with a usage error when a table needs more than MAX_GRID_ROWS frame
// rows: a policy of fixed allocation has one a frame, one of variable
// allocation one a frame up to the most its resident set held.
void checkGrids(const Summary &s, const std::vector<StepTable> &tables);

// Writes the grid of every table, one under another, each under the heading
// the step table has, and then one legend of the marks used. Each block of
// a grid fits width columns (>= MIN_GRID_WIDTH) unless a single step is
// wider. The tables are those of s, recorded over trace; checkGrids must
// have passed. tlb, where given, holds the TLB's steps beside each table,
// in the same order: its rows come above the frames'.
void writeGrids(std::FILE *out, const Summary &s, const std::vector<StepTable> &tables, const Trace &trace,
                std::size_t width, const std::vector<TlbSteps> *tlb = nullptr);

// The grid of the table as a form to fill in: the steps and references
// across the top, every other cell "_", no heading and no legend.
void writeBlankGrid(std::FILE *out, const Summary &s, const StepTable &table, const Trace &trace, std::size_t width);
