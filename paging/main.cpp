// paging: replays a reference string through page-replacement policies.
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "cli.h"
#include "curves.h"
#include "console.h"
#include "error.h"
#include "output.h"
#include "output_file.h"
#include "progress.h"
#include "report.h"
#include "sources.h"

namespace {

Trace loadTrace(const Options &o, std::optional<std::uint64_t> *seedUsed, TraceObserver observer)
{
    ValueMap map{o.addresses ? o.pageSize : 1};
    if (!o.generateSpec.empty())
        return generateTrace(o.generateSpec, seedUsed);
    if (!o.tracePath.empty())
        return o.oracle ? readOracleTrace(o.tracePath, map, observer) : readTextTrace(o.tracePath, map, observer);
    return tracePageArguments(o.pageArgs, map);
}

// LRU's curve over a trace file is computed while the file is read.
TraceObserver curveObserver(LruCurveStream *stream)
{
    if (!stream)
        return {};
    return TraceObserver{[](void *c, const std::uint32_t *refs, std::size_t count) {
                             publishReferences(*static_cast<LruCurveStream *>(c), refs, count);
                         },
                         [](void *c) { cancelLruCurve(*static_cast<LruCurveStream *>(c)); }, stream};
}

int run(int argc, char **argv)
{
    std::optional<Options> options = parseCommandLine(argc, argv);
    if (!options)
        return 0;
    const Options &o = *options;
    // The display's line is cleared before anything else is printed.
    struct ProgressGuard {
        explicit ProgressGuard(bool on) { progressStart(on); }
        ~ProgressGuard() { progressStop(); }
    };
    std::optional<std::uint64_t> seedUsed;
    Trace trace;
    Summary s;
    {
        ProgressGuard progress(!o.quiet);
        LruCurveStreamPtr stream;
        if (!o.tracePath.empty() && usesLruCurve(o.policies, o.frames))
            stream = startLruCurve(o.frames);
        trace = loadTrace(o, &seedUsed, curveObserver(stream.get()));
        trace.observer = TraceObserver{};
        std::optional<std::vector<std::uint64_t>> lru;
        if (stream)
            lru = finishLruCurve(*stream, trace.refs.size());
        s = summarize(trace, o.policies, o.frames, o.seed, o.steps, lru ? &*lru : nullptr);
    }
    s.seed = seedUsed;
    if (!o.writeTracePath.empty())
        writeTextTrace(o.writeTracePath, trace);
    if (!o.plotPath.empty())
        writeWholeFile(o.plotPath, [&](std::FILE *f) { writePlot(f, s); });
    // fmt reports a failed write as std::system_error.
    try {
        switch (o.output) {
        case OutputFormat::text:
            writeText(stdout, s, trace);
            break;
        case OutputFormat::csv:
            writeCsv(stdout, s, trace);
            break;
        case OutputFormat::json:
            writeJson(stdout, s, trace);
            break;
        }
    } catch (const std::system_error &e) {
        inputError("cannot write standard output: " + e.code().message());
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        inputError(std::string("cannot write standard output: ") + std::strerror(errno));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    binaryStdout();
    binaryStdin();
    try {
        return run(argc, argv);
    } catch (const PagingError &e) {
        std::fflush(stdout);
        fmt::print(stderr, "paging: {}\n", e.what());
        return e.status;
    } catch (const std::bad_alloc &) {
        std::fputs("paging: out of memory\n", stderr);
        return EXIT_INPUT;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "paging: %s\n", e.what());
        return EXIT_INPUT;
    }
}
