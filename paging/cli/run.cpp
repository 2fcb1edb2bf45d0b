// The run of one paging command line: the trace loaded, the experiment or
// the trace report, and every output written.
#include "cli/run.h"

#include <bit>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "analysis/curve_feed.h"
#include "analysis/experiment.h"
#include "analysis/sampling.h"
#include "analysis/trace_report.h"
#include "cli/chart_file.h"
#include "cli/progress_display.h"
#include "cli/provenance_of.h"
#include "cli/tlb_run.h"
#include "core/big_alloc.h"
#include "core/error.h"
#include "core/text.h"
#include "io/csv_trace.h"
#include "io/generators.h"
#include "io/output_file.h"
#include "io/read_driver.h"
#include "io/readers.h"
#include "io/trace_writer.h"
#include "render/grid.h"
#include "render/html.h"
#include "render/report.h"
#include "render/results.h"
#include "render/svg.h"

Trace loadTrace(const Options &o, std::optional<std::uint64_t> *seedUsed, const BuildHooks &hooks)
{
    if (o.generateSpec)
        return generateTrace(*o.generateSpec, seedUsed, hooks);
    if (o.tracePath) {
        switch (o.format) {
        case TraceFormat::oracle:
            return readOracleTrace(*o.tracePath, o.divisor, hooks);
        case TraceFormat::rw:
            return readRwTrace(*o.tracePath, o.divisor, hooks);
        case TraceFormat::lackey:
            return readLackeyTrace(*o.tracePath, o.divisor, o.instructions, hooks, o.expansion);
        case TraceFormat::csv:
        case TraceFormat::msr:
            return readCsvTrace(*o.tracePath, o.csv, hooks);
        case TraceFormat::text:
            break;
        }
        if (o.stringKeys)
            return readKeyTextTrace(*o.tracePath, hooks);
        return readTextTrace(*o.tracePath, o.divisor, hooks);
    }
    if (o.stringKeys)
        return keyPageArguments(o.pageArgs);
    return tracePageArguments(o.pageArgs, o.divisor);
}

namespace {

// The trace cut to --range, where given: the references it names, the last
// clamped to the trace's end. Fails with a usage error for a range that
// starts past the end.
Trace rangeOf(const Options &o, Trace trace)
{
    if (!o.range)
        return trace;
    const std::uint64_t n = trace.refs.size();
    if (o.range->first > n)
        usageError("--range starts at reference " + std::to_string(o.range->first) + ", past the trace's " +
                   std::to_string(n));
    return sliceOf(trace, static_cast<std::size_t>(o.range->first - 1),
                   static_cast<std::size_t>(std::min(o.range->second, n)));
}

// The first policy whose curve the runner would take, if any: its curve is
// computed while the trace is read.
std::optional<std::size_t> overlappedCurve(const Options &o)
{
    for (std::size_t p = 0; p < o.policies.size(); p++)
        if (takesCurve(o.policies[p], o.frames) && feedsCurveOf(*o.policies[p].def))
            return p;
    return std::nullopt;
}

// How the read driver will read o's trace file (io/read_driver.h).
const FormatShape &formatShapeOf(const Options &o)
{
    switch (o.format) {
    case TraceFormat::oracle:
        return oracleFormatShape();
    case TraceFormat::rw:
        return rwFormatShape();
    case TraceFormat::lackey:
        return lackeyFormatShape();
    case TraceFormat::csv:
    case TraceFormat::msr:
        return csvFormatShape();
    case TraceFormat::text:
        break;
    }
    return o.stringKeys ? keyTextFormatShape() : textFormatShape();
}

// The runs counted while the trace is read, a thread each: on a long file
// whose read hands its ids over as it goes (ReadPlan::streams), of every
// policy with a stream kernel whose faults the runner would take from a
// run, at every frame count, as long as no warm-up, no drawn writes and no
// sample change the string; at most MAX_STREAMED_RUNS.
std::vector<Experiment::Streamed> streamedRuns(const Options &o)
{
    std::vector<Experiment::Streamed> runs;
    if (!o.tracePath || o.sampleRate || o.sampleSize || o.writeFraction || o.warmupCount > 0 || o.warmupPercent)
        return runs;
    if (!planReadOf(formatShapeOf(o), *o.tracePath, BuildHooks{}).streams)
        return runs;
    for (std::size_t p = 0; p < o.policies.size(); p++) {
        const PolicyChoice &c = o.policies[p];
        if (!c.def->stream || c.def->variable || takesCurve(c, o.frames))
            continue;
        for (std::size_t f = 0; f < o.frames.size() && runs.size() < MAX_STREAMED_RUNS; f++)
            runs.push_back({p, f, 0});
    }
    return runs;
}

// The columns a grid wraps at: --width, else the terminal's where the
// results go to one, else DEFAULT_GRID_WIDTH.
std::size_t gridWidth(const Options &o)
{
    if (o.width)
        return static_cast<std::size_t>(*o.width);
    std::size_t columns = o.resultsPath == "-" ? terminalColumns() : 0;
    return columns >= MIN_GRID_WIDTH ? columns : DEFAULT_GRID_WIDTH;
}

// What the references came from, for the heading of the --html page.
std::string sourceName(const Options &o)
{
    if (o.tracePath)
        return *o.tracePath == "-" ? "standard input" : *o.tracePath;
    if (o.generateSpec)
        return "generated " + *o.generateSpec;
    return "pages given as arguments";
}

void writeResults(std::FILE *out, const Options &o, const Summary &s, const Trace &trace, const TlbReport *tlb)
{
    std::optional<Provenance> provenance;
    if (o.provenance && o.output != OutputFormat::text)
        provenance = provenanceOf(o, s.seed);
    switch (o.output) {
    case OutputFormat::text:
        return writeText(out, s, trace, tlb);
    case OutputFormat::csv:
        return writeCsv(out, s, trace, provenance ? &*provenance : nullptr, tlb);
    case OutputFormat::json:
        return writeJson(out, s, trace, provenance ? &*provenance : nullptr, tlb);
    }
}

// The TLB's report of o's run s over trace, where o asks for a TLB or
// access times, its phases told to progress. Fails with a usage error for
// a trace of string keys (a block trace of several disks), which has no
// page numbers to translate.
std::optional<TlbReport> tlbReportOf(const Options &o, const Summary &s, const Trace &trace, Progress *progress)
{
    if (o.tlbs.empty() && !o.costs)
        return std::nullopt;
    if (!o.tlbs.empty() && !trace.keys.empty())
        usageError("--tlb caches the translations of page numbers: this trace's pages are keys (a disk and a page)");
    return runTlbReport(trace, s, TlbSetup{o.tlbs, o.costs, o.seed, progress});
}

// --analyze: the trace report, its figures taken while the trace is read.
int analyzeRun(const Options &o)
{
    std::optional<std::uint64_t> seedUsed;
    Trace trace;
    TraceReport report;
    {
        struct DisplayGuard {
            ProgressDisplay d;
            ~DisplayGuard() { stopDisplay(d); }
        } display;
        startDisplay(display.d, !o.quiet);
        BuildHooks hooks{&display.d.progress, {}};
        ReportParams params{o.frames, o.window};
        if (o.divisor > 1 && (o.divisor & (o.divisor - 1)) == 0 && !o.stringKeys)
            params.pageBits = static_cast<unsigned>(std::countr_zero(o.divisor));
        ReportFeedPtr feed = o.pageArgs.empty() && !o.range ? startReportFeed(params) : nullptr;
        if (feed)
            hooks.consumer = reportFeedConsumer(*feed);
        trace = loadTrace(o, &seedUsed, hooks);
        if (o.writeFraction)
            drawWrites(trace, *o.writeFraction, o.seed);
        trace = rangeOf(o, std::move(trace));
        report = analyzeTrace(trace, params, feed.get());
    }
    if (o.writeTracePath)
        writeTrace(*o.writeTracePath, trace, o.writeFormat);
    if (o.plotPath)
        writeChartFile(*o.plotPath, "--plot", [&](std::FILE *f) { writeReportPlot(f, report); });
    std::optional<Provenance> provenance;
    if (o.provenance && o.output != OutputFormat::text)
        provenance = provenanceOf(o, seedUsed);
    const Provenance *record = provenance ? &*provenance : nullptr;
    if (printsResults(o))
        writeWholeFile(o.resultsPath, [&](std::FILE *f) {
            switch (o.output) {
            case OutputFormat::text:
                return writeReportText(f, report, seedUsed);
            case OutputFormat::csv:
                return writeReportCsv(f, report, seedUsed, record);
            case OutputFormat::json:
                return writeReportJson(f, report, seedUsed, record);
            }
        });
    return 0;
}

} // namespace

int runOptions(const Options &o)
{
    if (o.analyze)
        return analyzeRun(o);
    std::optional<std::uint64_t> seedUsed;
    Trace trace;
    Summary s;
    std::optional<TlbReport> tlb;
    {
        // The display's line is cleared before anything else is printed.
        struct DisplayGuard {
            ProgressDisplay d;
            ~DisplayGuard() { stopDisplay(d); }
        } display;
        startDisplay(display.d, !o.quiet);
        // --html records the steps whether or not the results show them.
        Experiment e{o.policies, o.frames, o.steps || o.htmlPath, &display.d.progress, std::nullopt, {}};
        BuildHooks hooks{e.progress, {}};
        CurveFeedPtr feed;
        const bool sampled = o.sampleRate || o.sampleSize;
        // Work that follows the read sees the whole trace, not a --range of it.
        const bool whole = !o.range;
        std::optional<std::size_t> overlapped =
            o.pageArgs.empty() && !sampled && whole ? overlappedCurve(o) : std::nullopt;
        if (overlapped) {
            // Without a thread for it, the curve is computed after reading.
            try {
                feed = startCurveFeed(o.frames);
                hooks.consumer = curveFeedConsumer(*feed);
            } catch (const std::system_error &) {
                overlapped = std::nullopt;
            }
        }
        // Without threads for them, the runs are made after reading.
        std::vector<Experiment::Streamed> streamed = whole ? streamedRuns(o) : std::vector<Experiment::Streamed>{};
        std::vector<RunFeedPtr> runFeeds;
        std::vector<RefConsumer> consumers;
        if (feed)
            consumers.push_back(hooks.consumer);
        try {
            for (const Experiment::Streamed &r : streamed) {
                runFeeds.push_back(startRunFeed(o.policies[r.policy], o.frames[r.frame]));
                consumers.push_back(runFeedConsumer(*runFeeds.back()));
            }
        } catch (const std::system_error &) {
            runFeeds.clear();
            consumers.resize(feed ? 1 : 0);
        }
        if (consumers.size() > 1)
            hooks.consumer = allConsumers(consumers);
        else if (!consumers.empty())
            hooks.consumer = consumers[0];
        // A sample at a fixed rate is kept as the trace is read, unless the
        // whole trace is wanted too: written out, or given writes drawn by
        // position.
        BuildSample readSample;
        if (o.sampleRate && !o.writeFraction && !o.writeTracePath && o.pageArgs.empty() && whole) {
            readSample = readSampleAt(*o.sampleRate, o.warmupCount, o.warmupPercent.has_value());
            hooks.sample = &readSample;
        }
        trace = loadTrace(o, &seedUsed, hooks);
        if (readSample.used) {
            e.warmup = warmupOf(o, readSample.given);
            e.sampleRate = o.sampleRate;
            s = runReadSample(trace, readSample, e);
        }
        if (o.writeFraction)
            drawWrites(trace, *o.writeFraction, o.seed);
        trace = rangeOf(o, std::move(trace));
        if (feed) {
            std::optional<std::vector<std::uint64_t>> curve = finishCurveFeed(*feed, trace.refs.size());
            if (curve) {
                e.curvePolicy = overlapped;
                e.curve = std::move(*curve);
            }
        }
        for (std::size_t k = 0; k < runFeeds.size(); k++) {
            std::optional<std::uint64_t> faults = finishRunFeed(*runFeeds[k], trace.refs.size());
            if (faults && !hasWrites(trace))
                e.streamed.push_back({streamed[k].policy, streamed[k].frame, *faults});
        }
        runFeeds.clear();
        if (o.htmlPath)
            checkHtmlTrace(trace.refs.size(), o.policies, o.frames);
        if (!readSample.used) {
            e.warmup = warmupOf(o, trace.refs.size());
            e.sampleRate = o.sampleRate;
            e.sampleSize = o.sampleSize;
            s = runExperiment(trace, e);
        }
        tlb = tlbReportOf(o, s, trace, e.progress);
    }
    s.seed = seedUsed;
    const TlbReport *tlbShown = tlb ? &*tlb : nullptr;
    // --html: the page takes the step tables; the results keep them only
    // with --steps.
    std::vector<StepTable> pageSteps;
    if (o.htmlPath) {
        checkHtml(s, s.steps, tlb ? &tlb->steps : nullptr);
        if (o.steps)
            pageSteps = s.steps;
        else
            pageSteps = std::exchange(s.steps, {});
    }
    // --steps=grid: the text results without their step tables, then the
    // tables as grids.
    std::vector<StepTable> grids;
    if (o.stepsGrid) {
        grids = std::move(s.steps);
        s.steps.clear();
        checkGrids(s, grids);
    }
    if (o.writeTracePath)
        writeTrace(*o.writeTracePath, trace, o.writeFormat);
    if (o.plotPath)
        writeChartFile(*o.plotPath, "--plot", [&](std::FILE *f) {
            writePlot(f, s, PlotStyle{o.plotFullRange, o.plotLogFrames});
        });
    if (o.tlbPlotPath)
        writeChartFile(*o.tlbPlotPath, "--tlb-plot", [&](std::FILE *f) { writeTlbPlot(f, s, *tlb); });
    if (o.htmlPath)
        writeWholeFile(*o.htmlPath, [&](std::FILE *f) {
            writeHtml(f, s, pageSteps, trace, sourceName(o), tlb ? &tlb->steps : nullptr,
                      o.costs ? o.costs->levels : 1);
        });
    if (printsResults(o))
        writeWholeFile(o.resultsPath, [&](std::FILE *f) {
            writeResults(f, o, s, trace, tlbShown);
            if (o.stepsGrid)
                writeGrids(f, s, grids, trace, gridWidth(o), tlb ? &tlb->steps : nullptr);
        });
    return 0;
}

void applyEnvironment()
{
    if (const char *spill = std::getenv("PAGING_SPILL_BYTES")) {
        std::uint64_t bytes = 0;
        if (!parseDecimal(spill, &bytes) || bytes == 0)
            usageError(std::string("PAGING_SPILL_BYTES must be a number of bytes above 0, not \"") + spill + "\"");
        setSpillBlock(static_cast<std::size_t>(bytes));
    }
    if (const char *wait = std::getenv("PAGING_FIFO_WAIT_MS")) {
        std::uint64_t ms = 0;
        if (!parseDecimal(wait, &ms) || ms > MAX_FIFO_READER_WAIT_MS)
            usageError("PAGING_FIFO_WAIT_MS must be a number of milliseconds from 0 to " +
                       std::to_string(MAX_FIFO_READER_WAIT_MS) + ", not \"" + wait + "\"");
        setFifoReaderWait(static_cast<int>(ms));
    }
}
