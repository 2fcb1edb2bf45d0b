// The trace report: its figures on a string worked by hand, against a naive
// count and real LRU runs on random strings, the Zipf estimate on generated
// workloads, and --analyze through the program: its output forms, chart and
// usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "analysis/trace_report.h"
#include "fixtures.h"
#include "io/generators.h"
#include "program_run.h"

namespace {

// 1 2 1 3 2w 1 4w 1 1 2, worked by hand:
//   references 10, distinct 4, writes 2 (the 2w and the 4w), reads 8.
//   References per page: 1 -> 5, 2 -> 3, 3 -> 1, 4 -> 1; referenced once: 3, 4.
//   Ranks 1..4 have frequencies 5, 3, 1, 1. Top 1% and top 10% of 4 pages
//   round up to 1 page: 5 references, share 0.5; top 10, 100, 1000 are all
//   4 pages: 10 references, share 1.
//   Zipf fit: x = ln r = 0, .6931, 1.0986, 1.3863; y = ln f = 1.6094, 1.0986,
//   0, 0. Means .7945 and .6770; Sxy = -.9281, Sxx = .7239, slope -1.28212:
//   exponent 1.28212; Syy = 1.8008, residual Syy - slope * Sxy = .1666,
//   R^2 = .90753.
//   LRU stack (most recent first) and distances:
//     1 first [1]; 2 first [2 1]; 1 d=2 [1 2]; 3 first [3 1 2]; 2 d=3 [2 3 1];
//     1 d=3 [1 2 3]; 4 first [4 1 2 3]; 1 d=2 [1 4 2 3]; 1 d=1; 2 d=3 [2 1 4 3].
//   Buckets: 1 -> 1 (the 1 1), 2-3 -> 5 (2, 3, 3, 2, 3), first -> 4.
//   LRU faults: 1 frame 10 - 1 = 9, 2 frames 10 - 3 = 7, 3 and 4 frames
//   10 - 6 = 4. Default frame counts: the powers of ten below 4 (1) and 4.
//   Windows of 3: [1 2 1] 2 pages, [3 2 1] 3, [4 1 1] 2; the last 2 in none.
//   Min 2, mean 7/3, max 3.
const std::vector<std::uint64_t> WORKED = {1, 2, 1, 3, 2, 1, 4, 1, 1, 2};
const std::vector<bool> WORKED_WRITES = {false, false, false, false, true, false, true, false, false, false};
const std::vector<std::string> WORKED_ARGS = {"1", "2", "1", "3", "2w", "1", "4w", "1", "1", "2"};

std::vector<std::uint64_t> lruFaults(const TraceReport &r)
{
    std::vector<std::uint64_t> faults;
    for (const LruPoint &p : r.lru)
        faults.push_back(p.faults);
    return faults;
}

TEST(TraceReport, HandWorkedString)
{
    Trace t = traceOf(WORKED, WORKED_WRITES);
    TraceReport r = analyzeTrace(t, ReportParams{{}, 3});
    EXPECT_EQ(r.references, 10u);
    EXPECT_EQ(r.distinct, 4u);
    EXPECT_EQ(r.reads, 8u);
    EXPECT_EQ(r.writes, 2u);
    EXPECT_EQ(r.once, 2u);
    ASSERT_EQ(r.top.size(), 5u);
    const std::uint64_t topPages[] = {1, 1, 4, 4, 4}, topRefs[] = {5, 5, 10, 10, 10};
    for (std::size_t k = 0; k < 5; k++) {
        EXPECT_EQ(r.top[k].pages, topPages[k]) << r.top[k].label;
        EXPECT_EQ(r.top[k].references, topRefs[k]) << r.top[k].label;
        EXPECT_DOUBLE_EQ(r.top[k].share, static_cast<double>(topRefs[k]) / 10) << r.top[k].label;
    }
    ASSERT_TRUE(r.zipf);
    EXPECT_NEAR(r.zipf->exponent, 1.2821183, 1e-6);
    EXPECT_NEAR(r.zipf->rSquared, 0.9075261, 1e-6);
    EXPECT_EQ(r.zipf->ranks, 4u);
    ASSERT_EQ(r.buckets.size(), 2u);
    EXPECT_EQ(r.buckets[0].from, 1u);
    EXPECT_EQ(r.buckets[0].to, 1u);
    EXPECT_EQ(r.buckets[0].references, 1u);
    EXPECT_EQ(r.buckets[1].from, 2u);
    EXPECT_EQ(r.buckets[1].to, 3u);
    EXPECT_EQ(r.buckets[1].references, 5u);
    EXPECT_EQ(r.firstReferences, 4u);
    ASSERT_EQ(r.lru.size(), 2u);
    EXPECT_EQ(r.lru[0].frames, 1u);
    EXPECT_EQ(r.lru[1].frames, 4u);
    EXPECT_EQ(lruFaults(r), (std::vector<std::uint64_t>{9, 4}));
    EXPECT_EQ(lruFaults(analyzeTrace(t, ReportParams{{1, 2, 3, 4, 9}, 3})),
              (std::vector<std::uint64_t>{9, 7, 4, 4, 4}));
    EXPECT_EQ(r.windowRefs, 3u);
    EXPECT_EQ(r.windowDistinct, (std::vector<std::uint32_t>{2, 3, 2}));
    EXPECT_EQ(r.leftOut, 1u);
    EXPECT_EQ(r.windowMin, 2u);
    EXPECT_EQ(r.windowMax, 3u);
    EXPECT_DOUBLE_EQ(r.windowMean, 7.0 / 3);
}

// Edges: one distinct page (no exponent; its reuses at distance 1, the
// distinct count), every page once (no reuse), a window longer than the
// trace (one window of it all), equal frequencies (a flat line), a distance
// equal to the distinct count.
TEST(TraceReport, Edges)
{
    TraceReport one = analyzeTrace(traceOf({7, 7, 7}), ReportParams{});
    EXPECT_FALSE(one.zipf);
    EXPECT_EQ(one.once, 0u);
    ASSERT_EQ(one.buckets.size(), 1u);
    EXPECT_EQ(one.buckets[0].references, 2u);
    EXPECT_EQ(one.firstReferences, 1u);
    EXPECT_EQ(lruFaults(one), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(one.windowRefs, 3u);
    EXPECT_EQ(one.windowDistinct, (std::vector<std::uint32_t>{1}));
    EXPECT_EQ(one.leftOut, 0u);

    TraceReport fresh = analyzeTrace(traceOf({1, 2, 3, 4, 5}), ReportParams{{2}, 2});
    EXPECT_TRUE(fresh.buckets.empty());
    EXPECT_EQ(fresh.once, 5u);
    EXPECT_EQ(lruFaults(fresh), (std::vector<std::uint64_t>{5}));
    EXPECT_EQ(fresh.windowDistinct, (std::vector<std::uint32_t>{2, 2}));
    ASSERT_TRUE(fresh.zipf);
    EXPECT_EQ(fresh.zipf->exponent, 0.0);
    EXPECT_EQ(fresh.zipf->rSquared, 1.0);

    // 1 2 3 4 5 1: the second 1 is at distance 5, in bucket 4-7.
    TraceReport deepest = analyzeTrace(traceOf({1, 2, 3, 4, 5, 1}), ReportParams{{4, 5}, 10});
    ASSERT_EQ(deepest.buckets.size(), 3u);
    EXPECT_EQ(deepest.buckets[2].from, 4u);
    EXPECT_EQ(deepest.buckets[2].references, 1u);
    EXPECT_EQ(lruFaults(deepest), (std::vector<std::uint64_t>{6, 5}));
}

// Stack distances, working sets and per-page counts the slow way.
struct Naive {
    std::vector<std::uint64_t> distanceCount; // [d]: references at distance d; [0]: first references
    std::vector<std::uint32_t> windows;
    std::uint64_t once = 0;
};

Naive naiveOf(const std::vector<std::uint64_t> &pages, std::uint64_t window)
{
    Naive n;
    std::vector<std::uint64_t> stack; // most recent first
    n.distanceCount.assign(pages.size() + 1, 0);
    for (std::uint64_t p : pages) {
        auto at = std::find(stack.begin(), stack.end(), p);
        n.distanceCount[at == stack.end() ? 0 : static_cast<std::size_t>(at - stack.begin()) + 1]++;
        if (at == stack.end()) {
            stack.push_back(p);
            at = stack.end() - 1;
        }
        std::rotate(stack.begin(), at, at + 1);
    }
    for (std::size_t w = 0; (w + 1) * window <= pages.size(); w++)
        n.windows.push_back(static_cast<std::uint32_t>(
            std::set<std::uint64_t>(pages.begin() + static_cast<std::ptrdiff_t>(w * window),
                                    pages.begin() + static_cast<std::ptrdiff_t>((w + 1) * window))
                .size()));
    for (std::uint64_t p : std::set<std::uint64_t>(pages.begin(), pages.end()))
        n.once += std::count(pages.begin(), pages.end(), p) == 1 ? 1u : 0u;
    return n;
}

// Two reports of one trace give the same figures (the chart's samples
// aside).
void expectSameFigures(const TraceReport &a, const TraceReport &b)
{
    EXPECT_EQ(a.once, b.once);
    for (std::size_t k = 0; k < a.top.size(); k++)
        EXPECT_EQ(a.top[k].references, b.top[k].references) << a.top[k].label;
    EXPECT_EQ(a.zipf.has_value(), b.zipf.has_value());
    if (a.zipf && b.zipf) {
        EXPECT_DOUBLE_EQ(a.zipf->exponent, b.zipf->exponent);
    }
    ASSERT_EQ(a.buckets.size(), b.buckets.size());
    for (std::size_t k = 0; k < a.buckets.size(); k++)
        EXPECT_EQ(a.buckets[k].references, b.buckets[k].references) << a.buckets[k].from;
    EXPECT_EQ(lruFaults(a), lruFaults(b));
    EXPECT_EQ(a.windowDistinct, b.windowDistinct);
    EXPECT_EQ(a.leftOut, b.leftOut);
}

// Every figure against the naive count, and LRU's miss ratio against real
// LRU runs; the same from the counts taken while the trace is built (the
// feed) and from a feed that saw none of the trace.
TEST(TraceReport, AgreesWithANaiveCountAndRealLruRuns)
{
    struct Case {
        std::size_t n;
        std::uint64_t pages, revisitOneIn;
        std::size_t reach;
        std::uint64_t window;
    };
    const Case cases[] = {{3000, 40, 2, 10, 7},
                          {2000, 300, 3, 50, 100},
                          {500, 5, 0, 0, 1},
                          {1500, 1000, 0, 0, 64},
                          {100, 20, 0, 0, 1000}};
    Rng rng = makeRng(12);
    for (const Case &c : cases) {
        std::vector<std::uint64_t> pages = randomString(rng, c.n, c.pages, c.revisitOneIn, c.reach);
        Trace t = traceOf(pages, randomWrites(rng, c.n, 4));
        ReportParams params{{1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987, 1597}, c.window};
        TraceReport r = analyzeTrace(t, params);
        Naive n = naiveOf(pages, std::min<std::uint64_t>(c.window, c.n));
        SCOPED_TRACE(testing::Message() << c.n << " references over " << c.pages << " pages");
        EXPECT_EQ(r.firstReferences, n.distanceCount[0]);
        std::uint64_t inBuckets = 0;
        for (const DistanceBucket &b : r.buckets) {
            std::uint64_t expected = 0;
            for (std::uint64_t d = b.from; d <= b.to && d < n.distanceCount.size(); d++)
                expected += n.distanceCount[d];
            EXPECT_EQ(b.references, expected) << b.from << "-" << b.to;
            inBuckets += b.references;
        }
        EXPECT_EQ(inBuckets + r.firstReferences, r.references);
        EXPECT_EQ(r.windowDistinct, n.windows);
        EXPECT_EQ(r.once, n.once);
        std::vector<std::uint64_t> real;
        for (std::uint64_t f : params.frames)
            real.push_back(kernelFaults(choiceOf("lru"), t, f));
        EXPECT_EQ(lruFaults(r), real);

        ReportFeedPtr feed = startReportFeed(params);
        TraceBuilder builder;
        builder.consumer = reportFeedConsumer(*feed);
        appendPages(builder, pages.data(), pages.size());
        Trace built = finishTrace(builder, "built");
        expectSameFigures(analyzeTrace(built, params, feed.get()), r);
        ReportFeedPtr idle = startReportFeed(params);
        expectSameFigures(analyzeTrace(t, params, idle.get()), r);
    }
}

// On a generated Zipf workload with enough references that even the least
// popular page is drawn hundreds of times, the fit finds the law's exponent
// within 0.03.
TEST(TraceReport, EstimatesTheZipfExponent)
{
    for (double alpha : {0.6, 0.9, 1.2}) {
        Trace t = zipfTrace(2000000, 1000, alpha, 5);
        TraceReport r = analyzeTrace(t, ReportParams{});
        ASSERT_TRUE(r.zipf);
        EXPECT_NEAR(r.zipf->exponent, alpha, 0.03) << "alpha " << alpha;
        EXPECT_GT(r.zipf->rSquared, 0.99) << "alpha " << alpha;
    }
}

std::vector<std::vector<std::string>> csvRows(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    for (const std::string &line : splitLines(text)) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string f; std::getline(in, f, ',');)
            fields.push_back(f);
        if (!line.empty() && line.back() == ',')
            fields.emplace_back();
        rows.push_back(fields);
    }
    return rows;
}

TEST(AnalyzeProgram, TextOfTheWorkedString)
{
    RunResult r = paging(with({"--analyze", "--window", "3"}, WORKED_ARGS));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "10 references, 4 distinct pages\n"
                     "  reads                          8\n"
                     "  writes                         2\n"
                     "  pages referenced once          2\n"
                     "\n"
                     "Most popular pages: their share of the references\n"
                     "             pages  references   share\n"
                     "  top 1%         1           5  0.5000\n"
                     "  top 10%        1           5  0.5000\n"
                     "  top 10         4          10  1.0000\n"
                     "  top 100        4          10  1.0000\n"
                     "  top 1000       4          10  1.0000\n"
                     "Zipf exponent (least squares of log frequency on log rank, all 4 ranks): 1.2821, R^2 0.9075\n"
                     "\n"
                     "LRU stack distances, log2 buckets\n"
                     "  distance         references   share  cumulative\n"
                     "  1                         1  0.1000      0.1000\n"
                     "  2-3                       5  0.5000      0.6000\n"
                     "  first reference           4  0.4000      1.0000\n"
                     "\n"
                     "LRU miss ratio, exact from every stack distance\n"
                     "  frames      faults  miss ratio\n"
                     "       1           9      0.9000\n"
                     "       4           4      0.4000\n"
                     "\n"
                     "Working set: distinct pages in each of 3 windows of 3 references\n"
                     "  (1 reference at the end is in no window)\n"
                     "  min 2  mean 2.33  max 3\n");
}

TEST(AnalyzeProgram, CsvAndJsonCarryTheSameFigures)
{
    std::vector<std::string> args = with({"--analyze", "--window", "3", "-f", "1-3"}, WORKED_ARGS);
    RunResult c = paging(with(args, {"-o", "csv", "--provenance"}));
    ASSERT_EQ(c.status, 0) << c.err;
    // The provenance line opens csv as it does for simulations.
    ASSERT_EQ(c.out.rfind("# paging ", 0), 0u) << c.out;
    c.out.erase(0, c.out.find('\n') + 1);
    std::vector<std::vector<std::string>> rows = csvRows(c.out);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"section", "key", "value"}));
    std::map<std::string, std::string> cell;
    for (std::size_t k = 1; k < rows.size(); k++) {
        ASSERT_EQ(rows[k].size(), 3u) << k;
        EXPECT_TRUE(cell.emplace(rows[k][0] + "/" + rows[k][1], rows[k][2]).second) << "repeated " << rows[k][1];
    }
    EXPECT_EQ(cell["trace/writes"], "2");
    EXPECT_EQ(cell["popularity/top_10_references"], "10");
    EXPECT_EQ(cell["stack_distance/2-3"], "5");
    EXPECT_EQ(cell["stack_distance/first"], "4");
    EXPECT_EQ(cell["lru_faults/2"], "7");
    EXPECT_EQ(cell["lru_miss_ratio/2"], "0.700000");
    EXPECT_EQ(cell["working_set_window/2"], "3");

    RunResult j = paging(with(args, {"-o", "json"}));
    ASSERT_EQ(j.status, 0) << j.err;
    nlohmann::json doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc["references"], 10);
    EXPECT_EQ(doc["pages_referenced_once"], 2);
    EXPECT_EQ(doc["popularity"][0], nlohmann::json::parse(R"({"top":"1%","pages":1,"references":5,"share":0.5})"));
    EXPECT_NEAR(doc["zipf"]["exponent"].get<double>(), 1.2821183, 1e-6);
    EXPECT_EQ(doc["stack_distance"], nlohmann::json::parse(R"({"buckets":[{"from":1,"to":1,"references":1},
        {"from":2,"to":3,"references":5}],"first_references":4})"));
    EXPECT_EQ(doc["lru"][1], nlohmann::json::parse(R"({"frames":2,"faults":7,"miss_ratio":0.7})"));
    EXPECT_EQ(doc["working_set"]["series"], nlohmann::json::parse("[2,3,2]"));
    EXPECT_EQ(doc["working_set"]["left_out"], 1);

    RunResult one = paging({"--analyze", "-o", "json", "5", "5"});
    EXPECT_TRUE(nlohmann::json::parse(one.out)["zipf"].is_null());
}

// A trace file goes through the pass that runs while it is read: the same
// figures as the page arguments, and the chart.
TEST(AnalyzeProgram, TraceFileAndChart)
{
    Rng rng = makeRng(3);
    std::vector<std::uint64_t> pages = randomString(rng, 200000, 3000, 2, 100);
    std::string text;
    for (std::uint64_t p : pages)
        text += std::to_string(p) + "\n";
    std::string path = temp("analyze_trace.txt"), plot = temp("analyze_plot.svg");
    spit(path, text);
    RunResult fromFile = paging({"--analyze", "-q", "-o", "json", "-t", path, "--plot", plot});
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    TraceReport expected = analyzeTrace(traceOf(pages), ReportParams{});
    nlohmann::json doc = nlohmann::json::parse(fromFile.out);
    ASSERT_EQ(doc["lru"].size(), expected.lru.size());
    for (std::size_t k = 0; k < expected.lru.size(); k++)
        EXPECT_EQ(doc["lru"][k]["faults"], expected.lru[k].faults);
    ASSERT_EQ(doc["stack_distance"]["buckets"].size(), expected.buckets.size());
    for (std::size_t k = 0; k < expected.buckets.size(); k++)
        EXPECT_EQ(doc["stack_distance"]["buckets"][k]["references"], expected.buckets[k].references);
    std::string svg = slurp(plot);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("data-curve=\"stack-distance-cdf\""), std::string::npos);
    EXPECT_NE(svg.find("data-curve=\"rank-frequency\""), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    // Every '<' opens a tag: none is left in a text.
    for (std::size_t at = svg.find('<'); at != std::string::npos; at = svg.find('<', at + 1))
        EXPECT_NE(std::string("/?!abcdefghijklmnopqrstuvwxyz").find(svg[at + 1]), std::string::npos)
            << svg.substr(at, 20);
}

TEST(AnalyzeProgram, UsageErrors)
{
    const std::pair<std::vector<std::string>, const char *> cases[] = {
        {{"--analyze", "-p", "lru", "1", "2"}, "-p does not apply"},
        {{"--analyze", "--steps", "1", "2"}, "--steps does not apply"},
        {{"--analyze", "--warmup", "1", "1", "2"}, "--warmup does not apply"},
        {{"--window", "5", "1", "2"}, "--window applies to --analyze"},
        {{"--analyze", "--window", "0", "1", "2"}, "--window"},
        {{"--analyze", "-f", "0", "1", "2"}, "zero frames"},
    };
    for (const auto &[args, message] : cases) {
        RunResult r = paging(args);
        EXPECT_EQ(r.status, 2) << args[1];
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
