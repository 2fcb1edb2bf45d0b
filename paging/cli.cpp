#include "cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>

#include "error.h"
#include "paging_limits.h"
#include "words.h"

#ifndef PAGING_VERSION
#define PAGING_VERSION "0"
#endif

#ifdef PAGING_WITH_ZSTD
#define ZSTD_NOTE "A FILE ending in .zst is read\nas a zstd stream."
#else
#define ZSTD_NOTE "This build reads no zstd-compressed\n(.zst) traces."
#endif

namespace {

std::string firstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

const char *const FOOTER = R"(Pages come as arguments, from a trace (-t) or from a generator (-g):
  lab[:SEED]                     the lab simulator's 320-instruction workload
  uniform:N:PAGES[:SEED]         N references drawn uniformly from PAGES pages
  zipf:N:PAGES:ALPHA[:SEED]      N references with Zipf popularity ALPHA

Policies: fifo, lru, opt, clock, lfu, mfu, mru, random (or all).

Oracle traces (--format oracle) are 24-byte records: uint32 time, uint64 id,
uint32 size, int64 next access, little-endian. )" ZSTD_NOTE R"(

Examples:
  paging -f 3 7 0 1 2 0 3 0 4 2 3 0 3 2 1 2 0 1 7 0 1
  paging -f 3 --steps -p lru 7 0 1 2 0 3 0 4 2 3 0 3 2 1 2 0 1 7 0 1
  paging -f 1-7 -p fifo 1 2 3 4 1 2 5 1 2 3 4 5
  paging -t trace.txt -p all -f 1000-100000:1000 -o csv
  paging -g zipf:1000000:100000:1.0 -f 10-1000:10 --plot curve.svg

Exit status: 0 success, 1 input or output error, 2 usage error.)";

}  // namespace

std::vector<std::uint64_t> parseFrameList(const std::string &text)
{
    auto bad = [&](const std::string &why) -> void { usageError("bad frame list \"" + text + "\": " + why); };
    std::vector<std::uint64_t> frames;
    if (text.empty())
        bad("empty");
    for (const std::string &item : splitOn(text, ',')) {
        std::uint64_t low = 0, high = 0, step = 1;
        std::size_t dash = item.find('-');
        std::size_t colon = item.find(':');
        std::string lowText = item.substr(0, std::min(dash, colon));
        if (!parseDecimal(lowText, &low))
            bad("\"" + item + "\" is not a frame count or range");
        high = low;
        if (dash != std::string::npos) {
            std::string highText = item.substr(dash + 1, colon == std::string::npos ? std::string::npos : colon - dash - 1);
            if (colon != std::string::npos && colon < dash)
                bad("\"" + item + "\" is not a frame count or range");
            if (!parseDecimal(highText, &high))
                bad("\"" + item + "\" is not a frame count or range");
            if (colon != std::string::npos && !parseDecimal(item.substr(colon + 1), &step))
                bad("\"" + item + "\" has no whole step after ':'");
            if (high < low)
                bad("range \"" + item + "\" runs backwards");
            if (step == 0)
                bad("range \"" + item + "\" has step 0");
        } else if (colon != std::string::npos) {
            bad("a step belongs to a range, as in 1000-100000:1000");
        }
        if (low == 0)
            usageError("zero frames in \"" + text + "\": every frame count must be at least 1");
        if (high > MAX_FRAMES)
            bad("more than " + std::to_string(MAX_FRAMES) + " frames");
        if ((high - low) / step + 1 > MAX_FRAME_COUNTS - frames.size())
            bad("more than " + std::to_string(MAX_FRAME_COUNTS) + " frame counts");
        for (std::uint64_t f = low; f <= high; f += step) {
            frames.push_back(f);
            if (high - f < step)
                break;
        }
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

std::vector<Policy> parsePolicyList(const std::string &text)
{
    std::vector<Policy> policies;
    if (text == "all") {
        for (const PolicyInfo &info : POLICIES)
            policies.push_back(info.policy);
        return policies;
    }
    for (const std::string &name : splitOn(text, ',')) {
        Policy p;
        if (!policyByName(name, &p)) {
            std::string known;
            for (const PolicyInfo &info : POLICIES)
                known += std::string(known.empty() ? "" : ", ") + info.name;
            usageError("unknown policy \"" + name + "\" (known: " + known + ", all)");
        }
        if (std::find(policies.begin(), policies.end(), p) == policies.end())
            policies.push_back(p);
    }
    return policies;
}

std::optional<Options> parseCommandLine(int argc, const char *const *argv)
{
    Options o;
    std::string policyText = "fifo,lru,opt";
    std::string framesText = "4";
    std::string format = "text";
    std::string output = "text";

    CLI::App app{"Replays a reference string through page-replacement policies and reports the page faults.",
                 "paging"};
    app.footer(FOOTER);
    app.set_version_flag("--version", std::string("paging ") + PAGING_VERSION);
    app.add_option("pages", o.pageArgs, "pages, in reference order")->type_name("PAGE");
    CLI::Option *trace = app.add_option("-t,--trace", o.tracePath, "read a trace file; - is standard input")
                             ->type_name("FILE");
    CLI::Option *generate = app.add_option("-g,--generate", o.generateSpec, "generate a workload (below)")
                                ->type_name("SPEC");
    app.add_option("-p,--policy", policyText, "comma-separated policies, or all")
        ->type_name("LIST")
        ->capture_default_str();
    app.add_option("-f,--frames", framesText, "frame counts: 4, 1-8, 1,2,4,8, 1000-100000:1000, 1-4,8,16")
        ->type_name("LIST")
        ->capture_default_str();
    app.add_option("--format", format, "trace file format")
        ->type_name("text|oracle")
        ->check(CLI::IsMember({"text", "oracle"}))
        ->capture_default_str();
    CLI::Option *addresses =
        app.add_flag("--addresses", o.addresses, "the values are addresses; page = address / page size");
    app.add_option("--page-size", o.pageSize, "with --addresses")
        ->type_name("N")
        ->check(CLI::Range(std::uint64_t{1}, UINT64_MAX))
        ->needs(addresses)
        ->capture_default_str();
    app.add_flag("-s,--steps", o.steps, "print the step table of every policy and frame count");
    app.add_option("-o,--output", output, "how results are printed")
        ->type_name("text|csv|json")
        ->check(CLI::IsMember({"text", "csv", "json"}))
        ->capture_default_str();
    app.add_option("--plot", o.plotPath, "draw fault rate against frames as an SVG chart")->type_name("FILE.svg");
    app.add_option("--write-trace", o.writeTracePath, "also write the reference string as a text trace")
        ->type_name("FILE");
    app.add_option("--seed", o.seed, "seed of the random policy")->type_name("N")->capture_default_str();
    app.add_flag("-q,--quiet", o.quiet, "no progress display");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0) {
            app.exit(e, std::cout, std::cerr);
            return std::nullopt;
        }
        usageError(firstLine(e.what()));
    }

    int sources = (o.pageArgs.empty() ? 0 : 1) + (trace->count() ? 1 : 0) + (generate->count() ? 1 : 0);
    if (sources == 0)
        usageError("no references: give pages, --trace FILE or --generate SPEC (see --help)");
    if (sources > 1)
        usageError("more than one source of references: give pages, --trace FILE or --generate SPEC, one of them");
    if (o.addresses && generate->count())
        usageError("--addresses applies to pages and traces, not to generated workloads");
    o.oracle = format == "oracle";
    if (o.oracle && !trace->count())
        usageError("--format oracle applies to --trace files");
    if (o.tracePath.empty() && trace->count())
        usageError("--trace needs a file name");
    o.policies = parsePolicyList(policyText);
    o.frames = parseFrameList(framesText);
    o.output = output == "csv" ? OutputFormat::csv : output == "json" ? OutputFormat::json : OutputFormat::text;
    if (o.steps && o.frames.back() > MAX_STEP_FRAMES)
        usageError("--steps shows at most " + std::to_string(MAX_STEP_FRAMES) + " frames, not " +
                   std::to_string(o.frames.back()));
    if (!o.plotPath.empty() && o.frames.size() < 2)
        usageError("--plot needs two or more frame counts");
    return o;
}
