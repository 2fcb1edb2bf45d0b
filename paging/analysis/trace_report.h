// What is in a trace, without a policy: its size and writes, how its
// references spread over its pages (the most popular pages' share, a Zipf
// exponent fitted to the rank-frequency curve), its LRU stack distances and
// the exact LRU miss ratio they imply, and its working-set size over windows
// of consecutive references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/trace.h"
#include "vm/table_sizes.h"

constexpr std::uint64_t DEFAULT_REPORT_WINDOW = 10000; // references a working-set window holds unless given
constexpr std::uint64_t MAX_TALLY_PARTS = 4;           // threads that count the references per page

struct ReportParams {
    // Frame counts at which to give LRU's exact miss ratio, ascending and
    // distinct; empty: the powers of ten below the distinct count, and the
    // distinct count itself.
    std::vector<std::uint64_t> frames;
    std::uint64_t window = DEFAULT_REPORT_WINDOW; // at least 1
    // Set where the trace's pages are addresses cut at pages of 2^pageBits
    // bytes: the report then compares the page tables that map them.
    std::optional<unsigned> pageBits{};
};

// The references that go to the most popular pages: of the top pages pages
// (ranked by references, ties in any order, as they do not change the sum).
struct TopShare {
    std::string label;        // "1%", "10%", "10", "100", "1000"
    std::uint64_t pages;      // min(asked, distinct); a percentage rounds up, so it is at least 1
    std::uint64_t references; // to those pages
    double share;             // references / all references
};

// ln(frequency) = a - exponent * ln(rank), fitted by least squares over
// every rank 1 .. distinct (every page has a frequency of at least 1).
struct ZipfFit {
    double exponent;
    double rSquared;     // of the fit: 1 - residual / total sum of squares; 1 when every frequency is equal
    std::uint64_t ranks; // points fitted: the distinct count
};

// References whose LRU stack distance lies in [from, to]: 1, 2-3, 4-7, ...
struct DistanceBucket {
    std::uint64_t from;
    std::uint64_t to;
    std::uint64_t references;
};

struct LruPoint {
    std::uint64_t frames;
    std::uint64_t faults; // LRU's exact faults with frames frames
};

// A point of a curve drawn by the report's chart.
struct CurvePoint {
    std::uint64_t x;
    std::uint64_t y;
};

struct TraceReport {
    std::uint64_t references = 0; // at least 1
    std::uint64_t distinct = 0;
    std::uint64_t reads = 0;
    std::uint64_t writes = 0; // reads + writes == references
    std::uint64_t once = 0;   // pages referenced exactly once
    std::vector<TopShare> top;
    std::optional<ZipfFit> zipf; // nothing for a trace of one distinct page
    // Buckets from distance 1 up to the one holding the largest distance
    // seen; every reference is in one bucket or a first reference.
    std::vector<DistanceBucket> buckets;
    std::uint64_t firstReferences = 0; // infinite distance: == distinct
    std::vector<LruPoint> lru;         // at the frame counts asked for, ascending
    // Working set: distinct pages in each consecutive window of windowRefs
    // references, windowRefs = min(window, references); the last
    // references % windowRefs references are in no window.
    std::uint64_t window = 0;
    std::uint64_t windowRefs = 0;
    std::uint64_t leftOut = 0;
    std::vector<std::uint32_t> windowDistinct; // at least one entry
    std::uint32_t windowMin = 0;
    std::uint32_t windowMax = 0;
    double windowMean = 0;
    // For the chart: (rank, references) at ranks spread evenly on a log
    // scale, the last rank included; (distance d, references at distance at
    // most d) likewise up to the largest distance seen.
    std::vector<CurvePoint> rankFrequency;
    std::vector<CurvePoint> distanceCdf;
    // With ReportParams::pageBits: the page tables of the pages touched.
    std::optional<TableComparison> pageTables;
};

// The frame counts at which LRU's faults must be known, whatever the trace,
// to give every stack-distance figure of a report with these frame counts
// asked for (empty: the defaults): ascending and distinct, starting at 0.
std::vector<std::uint64_t> reportCurveCounts(const std::vector<std::uint64_t> &frames);

// The figures taken while a trace is read: the references per page and the
// windows' working sets, on the reader's thread, and the stack distances on
// a thread of their own (where one can be had).
struct ReportFeed;
struct ReportFeedDeleter {
    void operator()(ReportFeed *f) const; // stops the stack-distance pass, joins its thread
};
using ReportFeedPtr = std::unique_ptr<ReportFeed, ReportFeedDeleter>;

ReportFeedPtr startReportFeed(const ReportParams &params);

// The consumer to give the trace builder.
RefConsumer reportFeedConsumer(ReportFeed &f);

// The report of trace (at least one reference). feed, when given, is the
// one the trace was read through with these params; whatever it did not
// see of the trace whole is computed here. Without a feed the references
// per page and the windows are counted on up to MAX_TALLY_PARTS threads,
// beside the stack distances on a thread of their own, where threads can be
// had. Fails with an input error for a trace of more distinct pages than a
// stack-distance pass takes (LRU_CURVE_MAX_PAGES).
TraceReport analyzeTrace(const Trace &trace, const ReportParams &params, ReportFeed *feed = nullptr);
