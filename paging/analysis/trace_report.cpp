// The trace report: one pass for the references per page and the windows'
// working sets, one stack-distance pass (policies/lru_curve.h) for the
// rest. Read through a ReportFeed, the first pass runs on the reader's
// thread as batches arrive and the second on a thread of its own; else both
// run once the trace is whole, side by side, the first cut into parts (each
// with a tally of its own, summed at the end). The rank-frequency curve is
// kept as runs of pages of equal frequency, found through a table of the
// small frequencies, so no sort of the pages is needed.
//
// The stack-distance pass answers faults at a list of frame counts; the
// list is fixed before the trace is seen (reportCurveCounts), so that the
// pass can run while the trace is read, and holds every count a figure needs:
// 2^k - 1 for the bucket bounds (references in bucket [2^k, 2^(k+1) - 1] are
// faults(2^k - 1) - faults(2^(k+1) - 1)), the counts asked for, and a
// log-spaced ladder for the chart. With c >= distinct frames LRU faults only
// on first references, so the distinct count itself needs no entry.
#include "analysis/trace_report.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

#include "analysis/curve_feed.h"
#include "core/cores.h"
#include "core/error.h"
#include "core/prefetch.h"
#include "policies/lru_curve.h"

namespace {

constexpr std::uint64_t LADDER_TOP = std::uint64_t{1} << 32; // above every distinct count a pass takes
constexpr std::uint64_t POWER_OF_TEN_TOP = 10000000000;      // the largest default frame count considered
constexpr std::uint32_t DENSE_FREQUENCIES = 1u << 16;        // frequencies counted in a table, not sorted

// 1, 2, ..., then about 10% apart, up to LADDER_TOP: the ranks and
// distances the chart's curves are drawn through.
std::vector<std::uint64_t> ladder()
{
    std::vector<std::uint64_t> steps;
    for (std::uint64_t x = 1; x <= LADDER_TOP; x = std::max(x + 1, x + x / 10))
        steps.push_back(x);
    return steps;
}

// The frame counts whose faults the report gives: those asked for, or the
// powers of ten below distinct and distinct itself.
std::vector<std::uint64_t> reportedFrames(const std::vector<std::uint64_t> &asked, std::uint64_t distinct)
{
    if (!asked.empty())
        return asked;
    std::vector<std::uint64_t> frames;
    for (std::uint64_t p = 1; p < distinct; p *= 10)
        frames.push_back(p);
    frames.push_back(distinct);
    return frames;
}

// Per page: references so far, and 1 + the index of the latest window that
// referenced it (0: none yet).
struct PageTally {
    std::uint32_t count;
    std::uint32_t stamp;
};

// One part of the first pass: windows [firstWindow, endWindow) whole, then
// references up to end (the tail that fills no window, for the last part).
struct TallyPart {
    std::uint64_t firstWindow;
    std::uint64_t endWindow;
    std::size_t end;
    std::vector<PageTally> tally; // one per page, zeroed before the part runs
};

// Tallies the part's references into part.tally and the distinct pages of
// each of its windows into windowDistinct (indexed by window). Allocates
// nothing and throws nothing.
void tallyPart(const std::uint32_t *refs, std::uint64_t windowRefs, TallyPart &part, std::uint32_t *windowDistinct)
{
    PageTally *tally = part.tally.data();
    std::size_t i = part.firstWindow * windowRefs;
    for (std::uint64_t w = part.firstWindow; w < part.endWindow; w++) {
        auto stamp = static_cast<std::uint32_t>(w + 1); // windows <= references < 2^32 - 1
        std::uint32_t seen = 0;
        for (std::size_t end = i + windowRefs; i < end; i++) {
            PageTally &t = tally[refs[i]];
            t.count++;
            if (t.stamp != stamp) {
                t.stamp = stamp;
                seen++;
            }
        }
        windowDistinct[w] = seen;
    }
    for (; i < part.end; i++)
        tally[refs[i]].count++;
}

// How many parts the first pass is cut into: one a core (leaving one to a
// stack-distance pass), at most MAX_TALLY_PARTS, no more than there are
// windows, and with the parts' tallies together no larger than the trace's
// references (8 bytes a page a part against 4 a reference).
std::size_t tallyParts(const RefView &view, std::uint64_t windows)
{
    unsigned cores = usableCores();
    std::uint64_t parts = cores > 2 ? cores - 1 : 1;
    parts = std::min<std::uint64_t>({parts, MAX_TALLY_PARTS, windows, view.n / (2 * std::uint64_t{view.distinct})});
    return static_cast<std::size_t>(std::max<std::uint64_t>(parts, 1));
}

// The least, mean and largest of r.windowDistinct (not empty), into r.
void summarizeWindows(TraceReport &r)
{
    auto [least, most] = std::minmax_element(r.windowDistinct.begin(), r.windowDistinct.end());
    r.windowMin = *least;
    r.windowMax = *most;
    double sum = 0;
    for (std::uint32_t d : r.windowDistinct)
        sum += d;
    r.windowMean = sum / static_cast<double>(r.windowDistinct.size());
}

// The first pass: references per page (returned, one per page) and the
// distinct pages of each complete window of r.windowRefs references, into r
// (references and distinct set). Parts run on threads of their own where
// they can be had, else one after another.
std::vector<std::uint32_t> tallyPages(const RefView &view, TraceReport &r)
{
    std::uint64_t windows = r.references / r.windowRefs;
    r.windowDistinct.assign(windows, 0);
    r.leftOut = r.references - windows * r.windowRefs;
    std::vector<TallyPart> parts(tallyParts(view, windows));
    for (std::size_t k = 0; k < parts.size(); k++) {
        parts[k].firstWindow = windows * k / parts.size();
        parts[k].endWindow = windows * (k + 1) / parts.size();
        parts[k].end = k + 1 == parts.size() ? view.n : parts[k].endWindow * r.windowRefs;
        parts[k].tally.assign(view.distinct, PageTally{0, 0});
    }
    std::vector<std::uint32_t> counts(view.distinct);
    std::vector<std::thread> workers;
    workers.reserve(parts.size());
    std::size_t started = 1; // parts [1, started) run on threads
    for (; started < parts.size(); started++) {
        try {
            workers.emplace_back(tallyPart, view.refs, r.windowRefs, std::ref(parts[started]), r.windowDistinct.data());
        } catch (const std::system_error &) {
            break;
        }
    }
    tallyPart(view.refs, r.windowRefs, parts[0], r.windowDistinct.data());
    for (std::size_t k = started; k < parts.size(); k++)
        tallyPart(view.refs, r.windowRefs, parts[k], r.windowDistinct.data());
    for (std::thread &t : workers)
        t.join();
    for (std::size_t id = 0; id < counts.size(); id++)
        counts[id] = parts[0].tally[id].count;
    for (std::size_t k = 1; k < parts.size(); k++)
        for (std::size_t id = 0; id < counts.size(); id++)
            counts[id] += parts[k].tally[id].count;

    summarizeWindows(r);
    return counts;
}

// Pages that share a frequency: the rank-frequency curve as runs.
struct FrequencyRun {
    std::uint32_t frequency; // at least 1
    std::uint64_t pages;     // at least 1
};

// The runs of counts, highest frequency first: frequencies below
// DENSE_FREQUENCIES are counted in a table, the few above it sorted.
std::vector<FrequencyRun> frequencyRuns(const std::vector<std::uint32_t> &counts)
{
    std::vector<std::uint64_t> dense(DENSE_FREQUENCIES, 0);
    std::vector<std::uint32_t> high;
    for (std::uint32_t c : counts) {
        if (c < DENSE_FREQUENCIES)
            dense[c]++;
        else
            high.push_back(c);
    }
    std::sort(high.begin(), high.end(), [](std::uint32_t a, std::uint32_t b) { return a > b; });
    std::vector<FrequencyRun> runs;
    for (std::uint32_t c : high) {
        if (!runs.empty() && runs.back().frequency == c)
            runs.back().pages++;
        else
            runs.push_back(FrequencyRun{c, 1});
    }
    for (std::uint32_t c = DENSE_FREQUENCIES - 1; c >= 1; c--)
        if (dense[c] > 0)
            runs.push_back(FrequencyRun{c, dense[c]});
    return runs;
}

// Least squares of ln(frequency) on ln(rank) over every rank of the runs;
// nothing for fewer than two ranks. Sums in long double: the variance of
// ln(rank) is small beside its mean squared.
std::optional<ZipfFit> fitZipf(const std::vector<FrequencyRun> &runs, std::uint64_t ranks)
{
    if (ranks < 2)
        return std::nullopt;
    // Equal frequencies: a flat line that fits exactly.
    if (runs.size() == 1)
        return ZipfFit{0.0, 1.0, ranks};
    long double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    std::uint64_t rank = 0;
    for (const FrequencyRun &run : runs) {
        long double y = static_cast<long double>(std::log(static_cast<double>(run.frequency))), runX = 0;
        for (std::uint64_t k = 0; k < run.pages; k++) {
            auto x = static_cast<long double>(std::log(static_cast<double>(++rank)));
            runX += x;
            sxx += x * x;
        }
        auto m = static_cast<long double>(run.pages);
        sx += runX;
        sxy += runX * y;
        sy += m * y;
        syy += m * y * y;
    }
    auto n = static_cast<long double>(ranks);
    long double cxx = sxx - sx * sx / n, cxy = sxy - sx * sy / n, cyy = syy - sy * sy / n;
    long double slope = cxy / cxx;
    long double residual = std::max<long double>(0, cyy - slope * cxy);
    return ZipfFit{static_cast<double>(-slope), static_cast<double>(1 - residual / cyy), ranks};
}

// The references to the pages of rank 1 .. top.
std::uint64_t referencesOfTop(const std::vector<FrequencyRun> &runs, std::uint64_t top)
{
    std::uint64_t refs = 0;
    for (const FrequencyRun &run : runs) {
        std::uint64_t take = std::min(run.pages, top);
        refs += take * run.frequency;
        top -= take;
        if (top == 0)
            break;
    }
    return refs;
}

// The figures of r that come from the references per page, into r.
void popularity(const std::vector<std::uint32_t> &counts, TraceReport &r)
{
    std::vector<FrequencyRun> runs = frequencyRuns(counts);
    r.once = runs.back().frequency == 1 ? runs.back().pages : 0;
    std::uint64_t d = r.distinct;
    const std::pair<const char *, std::uint64_t> tops[] = {
        {"1%", (d + 99) / 100}, {"10%", (d + 9) / 10}, {"10", 10}, {"100", 100}, {"1000", 1000}};
    for (const auto &[label, asked] : tops) {
        std::uint64_t pages = std::min(asked, d);
        std::uint64_t refs = referencesOfTop(runs, pages);
        r.top.push_back(TopShare{label, pages, refs, static_cast<double>(refs) / static_cast<double>(r.references)});
    }
    r.zipf = fitZipf(runs, d);
    std::size_t run = 0;
    std::uint64_t runEnd = runs[0].pages; // the last rank of runs[run]
    auto frequencyAt = [&](std::uint64_t rank) {
        while (rank > runEnd)
            runEnd += runs[++run].pages;
        return runs[run].frequency;
    };
    for (std::uint64_t rank : ladder()) {
        if (rank >= d)
            break;
        r.rankFrequency.push_back(CurvePoint{rank, frequencyAt(rank)});
    }
    r.rankFrequency.push_back(CurvePoint{d, frequencyAt(d)});
}

// The stack-distance figures of r from faults, LRU's faults at each of
// counts (reportCurveCounts of params.frames), into r.
void stackFigures(const std::vector<std::uint64_t> &counts, const std::vector<std::uint64_t> &faults,
                  const ReportParams &params, TraceReport &r)
{
    // Faults with c frames; c is one of counts or at least distinct.
    auto faultsAt = [&](std::uint64_t c) -> std::uint64_t {
        if (c >= r.distinct)
            return r.distinct;
        auto at = std::lower_bound(counts.begin(), counts.end(), c);
        return faults[static_cast<std::size_t>(at - counts.begin())];
    };
    r.firstReferences = r.distinct;
    std::vector<DistanceBucket> buckets;
    for (std::uint64_t from = 1; from <= r.distinct; from *= 2) {
        std::uint64_t to = 2 * from - 1;
        buckets.push_back(DistanceBucket{from, to, faultsAt(from - 1) - faultsAt(to)});
    }
    while (!buckets.empty() && buckets.back().references == 0)
        buckets.pop_back();
    r.buckets = std::move(buckets);
    for (std::uint64_t f : reportedFrames(params.frames, r.distinct))
        r.lru.push_back(LruPoint{f, faultsAt(f)});
    std::uint64_t top = r.buckets.empty() ? 1 : std::min(r.buckets.back().to, r.distinct);
    for (std::uint64_t d : ladder()) {
        if (d >= top)
            break;
        r.distanceCdf.push_back(CurvePoint{d, r.references - faultsAt(d)});
    }
    r.distanceCdf.push_back(CurvePoint{top, r.references - faultsAt(top)});
}

// LRU's faults at counts over the trace's references, its writes left out.
std::vector<std::uint64_t> computeCurve(RefView view, const std::vector<std::uint64_t> &counts)
{
    view.writes = nullptr;
    std::optional<CurveCounts> c = lruCurve(view, counts);
    if (!c)
        inputError("--analyze takes at most " + std::to_string(LRU_CURVE_MAX_PAGES) + " distinct pages, not " +
                   std::to_string(view.distinct));
    return std::move(c->faults);
}

} // namespace

std::vector<std::uint64_t> reportCurveCounts(const std::vector<std::uint64_t> &frames)
{
    std::vector<std::uint64_t> counts = ladder();
    counts.push_back(0);
    for (int k = 1; k <= 32; k++)
        counts.push_back((std::uint64_t{1} << k) - 1);
    if (frames.empty())
        for (std::uint64_t p = 1; p <= POWER_OF_TEN_TOP; p *= 10)
            counts.push_back(p);
    counts.insert(counts.end(), frames.begin(), frames.end());
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    return counts;
}

struct ReportFeed {
    CurveFeedPtr curve; // null: no thread could be had for it
    RefConsumer curveConsumer;
    std::uint64_t window = 0;
    std::vector<PageTally> tally;              // per id seen so far (possibly more entries)
    std::uint64_t seen = 0;                    // references so far
    std::uint32_t stamp = 1;                   // 1 + the index of the open window
    std::uint64_t untilClose = 0;              // references the open window still takes
    std::uint32_t inWindow = 0;                // distinct pages of the open window so far
    std::vector<std::uint32_t> windowDistinct; // of the windows closed
};

void ReportFeedDeleter::operator()(ReportFeed *f) const
{
    delete f;
}

ReportFeedPtr startReportFeed(const ReportParams &params)
{
    ReportFeedPtr f(new ReportFeed);
    f->window = params.window;
    f->untilClose = params.window;
    try {
        f->curve = startCurveFeed(reportCurveCounts(params.frames));
        f->curveConsumer = curveFeedConsumer(*f->curve);
    } catch (const std::system_error &) {
        f->curve = nullptr;
    }
    return f;
}

namespace {

// Hands a batch to the stack-distance pass, then tallies it.
void takeBatch(void *context, const std::uint32_t *ids, std::size_t count)
{
    ReportFeed &f = *static_cast<ReportFeed *>(context);
    if (f.curve)
        f.curveConsumer.take(f.curveConsumer.context, ids, count);
    // Tallies fetched 16 references ahead: 1.55x at 4.45M pages, 1.4x at 17.7M, in the reader's CPU time
    // (kernels_bench reportFeedHuge).
    constexpr std::size_t AHEAD = 16;
    for (std::size_t i = 0; i < count; i++) {
        std::uint32_t id = ids[i];
        if (i + AHEAD < count && ids[i + AHEAD] < f.tally.size())
            prefetch(&f.tally[ids[i + AHEAD]]);
        // Ids come in order of first use: a new one is the next.
        if (id >= f.tally.size())
            f.tally.resize(std::max<std::size_t>(1024, 2 * f.tally.size()), PageTally{0, 0});
        PageTally &t = f.tally[id];
        t.count++;
        if (t.stamp != f.stamp) {
            t.stamp = f.stamp;
            f.inWindow++;
        }
        if (--f.untilClose == 0) {
            f.windowDistinct.push_back(f.inWindow);
            f.inWindow = 0;
            f.stamp++;
            f.untilClose = f.window;
        }
    }
    f.seen += count;
}

// The feed's tally as tallyPages gives it, when the feed saw every
// reference of view.
std::optional<std::vector<std::uint32_t>> fedTally(ReportFeed &f, const RefView &view, TraceReport &r)
{
    if (f.seen != view.n)
        return std::nullopt;
    if (f.windowDistinct.empty())
        f.windowDistinct.push_back(f.inWindow); // a trace shorter than the window: one window of it all
    r.windowDistinct = std::move(f.windowDistinct);
    r.leftOut = r.references - r.windowDistinct.size() * r.windowRefs;
    summarizeWindows(r);
    std::vector<std::uint32_t> counts(view.distinct);
    for (std::size_t id = 0; id < counts.size(); id++)
        counts[id] = f.tally[id].count;
    f.tally = std::vector<PageTally>();
    return counts;
}

} // namespace

RefConsumer reportFeedConsumer(ReportFeed &f)
{
    return RefConsumer{takeBatch, &f};
}

TraceReport analyzeTrace(const Trace &trace, const ReportParams &params, ReportFeed *feed)
{
    RefView view = viewOf(trace);
    TraceReport r;
    r.references = view.n;
    r.distinct = view.distinct;
    for (std::uint64_t word : trace.writes)
        r.writes += static_cast<std::uint64_t>(std::popcount(word));
    r.reads = r.references - r.writes;
    r.window = params.window;
    r.windowRefs = std::min(params.window, r.references);
    std::vector<std::uint64_t> counts = reportCurveCounts(params.frames);
    if (params.pageBits && !trace.pages.empty()) {
        std::vector<std::uint64_t> vpns(trace.pages.begin(), trace.pages.end());
        std::sort(vpns.begin(), vpns.end());
        r.pageTables = compareTables(vpns, *params.pageBits);
    }

    // The stack-distance pass may still be working through the last
    // batches: the feed's tally is taken up first.
    std::optional<std::vector<std::uint32_t>> fed = feed ? fedTally(*feed, view, r) : std::nullopt;
    if (fed)
        popularity(*fed, r);
    std::optional<std::vector<std::uint64_t>> faults =
        feed && feed->curve ? finishCurveFeed(*feed->curve, view.n) : std::nullopt;
    if (fed && faults) {
        stackFigures(counts, *faults, params, r);
        return r;
    }
    // What the feed did not give: the stack distances beside the tally.
    std::exception_ptr failure;
    std::thread worker;
    if (!faults) {
        try {
            worker = std::thread([&] {
                try {
                    faults = computeCurve(view, counts);
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        } catch (const std::system_error &) {
            faults = std::nullopt;
        }
    }
    try {
        if (!fed)
            popularity(tallyPages(view, r), r);
    } catch (...) {
        if (worker.joinable())
            worker.join();
        throw;
    }
    if (worker.joinable()) {
        worker.join();
        if (failure)
            std::rethrow_exception(failure);
    }
    if (!faults)
        faults = computeCurve(view, counts);
    stackFigures(counts, *faults, params, r);
    return r;
}
