#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iostream>
#include <string_view>
#include <utility>

#include "analysis/step_sim.h"
#include "cli/chart_file.h"
#include "cli/command_line.h"
#include "core/error.h"
#include "core/limits.h"
#include "core/text.h"
#include "io/output_file.h"
#include "render/grid.h"
#include "render/html.h"

#ifndef PAGING_VERSION
#define PAGING_VERSION "0"
#endif

#ifdef PAGING_WITH_ZSTD
#define ZSTD_NOTE "A FILE ending in .zst, or any opening with zstd's magic bytes, is read as a zstd stream."
#else
#define ZSTD_NOTE "This build reads no zstd-compressed (.zst) traces."
#endif

namespace {

// A policy's lines in --help: its name and summary, then a parameter a
// line, each wrapped under itself.
std::string policyLines(const PolicyDef &def)
{
    std::string head = std::string("  ") + def.name;
    std::string text = head + std::string(head.size() < 12 ? 12 - head.size() : 1, ' ') +
                       wrapText(def.summary, std::max<std::size_t>(12, head.size() + 1)) + "\n";
    PolicyChoice defaults = defaultChoice(def);
    for (std::size_t k = 0; k < def.params.size(); k++) {
        const ParamDef &p = def.params[k];
        std::string range = p.kind == ParamKind::whole
                                ? std::to_string(p.wholeLeast) + " to " + std::to_string(p.wholeMost)
                                : formatReal(p.realLeast) + " to " + formatReal(p.realMost);
        text += std::string(14, ' ') +
                wrapText(std::string(p.name) + "=" + formatParam(p, defaults.params[k]) + ": " + p.help + "; " + range,
                         16) +
                "\n";
    }
    return text;
}

// The policies and their parameters, from the registry, family by family.
std::string policyHelp()
{
    std::string text = "Policies (-p, comma-separated, or all); parameters as NAME(KEY=VALUE,...):\n";
    const std::pair<PolicyFamily, const char *> families[] = {
        {PolicyFamily::classic, "Classic: the first policies of a course, and the optimum to measure them by"},
        {PolicyFamily::textbook, "Textbook: reference and modified bits, counters, the working set"},
        {PolicyFamily::research, "Research: the policies that caching research compares"},
    };
    for (const auto &[family, heading] : families) {
        std::string lines;
        for (const PolicyDef *def : allPolicies())
            if (def->family == family)
                lines += policyLines(*def);
        if (!lines.empty())
            text += std::string(" ") + heading + "\n" + lines;
    }
    return text + "  e.g. -p 'fifo,random(seed=7)'\n";
}

std::string footer()
{
    return std::string(R"(Subcommands (paging SUBCOMMAND --help tells each one's options):
  quiz        an exercise in page replacement, asked step by step or handed out
              (--topic translate: in address translation)
  translate   virtual addresses through a linear or multi-level page table
  sweep       one task of a sweep: traces, policies and frame counts in a file
  merge       the results of a sweep's tasks joined into one csv or json

Pages come as arguments, from a trace (-t) or from a generator (-g):
  lab[:SEED]                     the lab simulator's 320-instruction workload
  uniform:N:PAGES[:SEED]         N references drawn uniformly from PAGES pages
  zipf:N:PAGES:ALPHA[:SEED]      N references with Zipf popularity ALPHA

)") + policyHelp() +
           "\n" +
           wrapText("Trace formats (--format): text, page numbers separated by white space, # comments, a page "
                    "written carrying a w (7w; 7 and 7r are reads); oracle, 24-byte records: uint32 time, uint64 "
                    "id, uint32 size, int64 next access, little-endian, a write's time its position XOR 2^31; rw, "
                    "one \"ADDRESS R|W\" a line (decimal or 0x hex; pages with --addresses); lackey, the output of "
                    "valgrind --tool=lackey --trace-mem=yes (S writes, M reads then writes, L and I read; an access "
                    "touches every page of --page-size bytes, default 4096, that it covers); csv, delimited records "
                    "(RFC 4180 quoting) whose --columns name the fields: id the page, op R, Read, W or Write, offset "
                    "and size a block request that touches every page of --page-size bytes (default 4096) it "
                    "covers, id then the disk; msr, the MSR Cambridge block traces "
                    "(Timestamp,Hostname,DiskNumber,Type,Offset,Size,...). With --keys string a page is a byte "
                    "string: a text trace's token whole, a csv id field, a page argument whole. " ZSTD_NOTE,
                    0) +
           R"(

A write makes its page dirty until the page is evicted; evicting a dirty
page is a write-back. Pages still dirty at the end are not counted as
write-backs. ws and pff allocate frames as they go: they ignore -f and
report their mean and peak resident set. A whole parameter written as a
range sweeps it, one choice a value: -p 'ws(tau=1-50)', 'aging(bits=2-8:2)'.

--plot, --html and --write-trace replace a file only once it is whole,
keeping its mode; a device or FIFO is written straight through; - is
standard output, which then carries that file instead of the results.
--write-format oracle writes dense ids for string keys and a write's time
with bit 31 flipped; csv writes "id,op".

json results carry "provenance": the input's size and hash, the settings,
every policy's parameters (--no-provenance: not). csv results open with
their header, as spreadsheets and data frames read them; with --provenance,
a "# paging VERSION (COMMIT) input NAME bytes N xxh3 HEX ..." line first.

Examples:
  paging -f 3 7 0 1 2 0 3 0 4 2 3 0 3 2 1 2 0 1 7 0 1
  paging -f 3 --steps -p lru 7 0 1 2 0 3 0 4 2 3 0 3 2 1 2 0 1 7 0 1
  paging -f 1-7 -p fifo 1 2 3 4 1 2 5 1 2 3 4 5
  paging -t trace.txt -p all -f 1000-100000:1000 -o csv
  paging -g zipf:1000000:100000:1.0 -f 10-1000:10 --plot curve.svg
  paging -t trace.txt --analyze --plot trace.svg
  paging -f 3,4 -p fifo,lru,opt --html belady.html 1 2 3 4 1 2 5 1 2 3 4 5
  paging -f 3 -p nru,eclock,wsclock --steps 7 0w 1 2 0w 3 0 4w 2 3
  valgrind --tool=lackey --trace-mem=yes --log-file=ls.trace ls
  paging -t ls.trace --format lackey -f 1-64 -p fifo,lru,clock --plot ls.svg
  paging -t ls.trace --format lackey -p 'ws(tau=1000-20000:1000)' -o csv
  paging -f 2 -p lru --tlb 2 --cost tlb=1ns,memory=100ns,fault=8ms 1 2 1 3 1
  paging -t ls.trace --format lackey -f 64 --tlb 8-64:8 --tlb-plot tlb.svg

Exit status: 0 success, 1 input or output error, 2 usage error.)";
}

// Why item is not one of a list of what (a frame count, a value).
std::string notRangeItem(const std::string &item, const char *what)
{
    return quoteBytes(item) + " is not a " + what + " or range";
}

// "N", "LOW-HIGH" or "LOW-HIGH:STEP" into its bounds and step (1 where not
// given): empty, or why the item is not one of them.
std::string parseRangeItem(const std::string &item, std::uint64_t *low, std::uint64_t *high, std::uint64_t *step,
                           const char *what)
{
    std::size_t dash = item.find('-');
    std::size_t colon = item.find(':');
    std::string notOne = notRangeItem(item, what);
    if (!parseDecimal(item.substr(0, std::min(dash, colon)), low))
        return notOne;
    *high = *low;
    *step = 1;
    if (dash == std::string::npos)
        return colon == std::string::npos ? "" : "a step belongs to a range, as in 1000-100000:1000";
    if (colon != std::string::npos && colon < dash)
        return notOne;
    if (!parseDecimal(item.substr(dash + 1, colon == std::string::npos ? std::string::npos : colon - dash - 1), high))
        return notOne;
    if (colon != std::string::npos && !parseDecimal(item.substr(colon + 1), step))
        return quoteBytes(item) + " has no whole step after ':'";
    if (*high < *low)
        return "range " + quoteBytes(item) + " runs backwards";
    if (*step == 0)
        return "range " + quoteBytes(item) + " has step 0";
    return "";
}

// Whether the chart would have a line of two or more points: a policy of
// fixed allocation at two frame counts, or two choices of one policy of
// variable allocation.
bool hasLine(const Options &o)
{
    for (const PolicyChoice &c : o.policies) {
        if (!c.def->variable && o.frames.size() >= 2)
            return true;
        if (c.def->variable && std::count_if(o.policies.begin(), o.policies.end(),
                                             [&](const PolicyChoice &d) { return d.def == c.def; }) >= 2)
            return true;
    }
    return false;
}

// "ws(tau=1-20)", "lru-k(k=1-4,...)": a choice with whole parameters given as
// ranges LOW-HIGH[:STEP], written out as one choice per value (per
// combination, where several are ranges), in ascending order. Items without
// a range come back as they are.
std::vector<std::string> expandSweeps(const std::string &item)
{
    std::size_t open = item.find('(');
    if (open == std::string::npos || item.back() != ')')
        return {item};
    std::vector<std::string> heads = {item.substr(0, open + 1)};
    std::vector<std::string> args = splitOn(item.substr(open + 1, item.size() - open - 2), ',');
    for (std::size_t k = 0; k < args.size(); k++) {
        std::size_t eq = args[k].find('=');
        std::string value = eq == std::string::npos ? "" : args[k].substr(eq + 1);
        std::vector<std::string> values = {value};
        std::size_t dash = value.find('-');
        if (dash != std::string::npos && dash > 0 && value.find_first_not_of("0123456789-:") == std::string::npos) {
            values.clear();
            std::uint64_t low = 0, high = 0, step = 1;
            std::string why = parseRangeItem(value, &low, &high, &step, "value");
            if (!why.empty())
                usageError("bad policy " + quoteBytes(item) + ": " + why);
            if ((high - low) / step >= MAX_SWEEP_CHOICES)
                usageError("policy " + quoteBytes(item) + " sweeps more than " + std::to_string(MAX_SWEEP_CHOICES) +
                           " choices");
            for (std::uint64_t v = low;; v += step) {
                values.push_back(std::to_string(v));
                if (high - v < step)
                    break;
            }
        }
        std::vector<std::string> longer;
        for (const std::string &head : heads)
            for (const std::string &v : values) {
                if (heads.size() * values.size() > MAX_SWEEP_CHOICES)
                    usageError("policy " + quoteBytes(item) + " sweeps more than " + std::to_string(MAX_SWEEP_CHOICES) +
                               " choices");
                longer.push_back(head + (k > 0 ? "," : "") +
                                 (eq == std::string::npos ? args[k] : args[k].substr(0, eq + 1) + v));
            }
        heads = std::move(longer);
    }
    for (std::string &head : heads)
        head += ')';
    return heads;
}

// "100" (the first 100), "50-80", "50-" (from the 50th to the end): the
// references --range takes, from 1. Fails with a usage error.
std::pair<std::uint64_t, std::uint64_t> parseRange(const std::string &text)
{
    const std::string rule = "--range takes FIRST-LAST, FIRST- or N, references counted from 1, not ";
    std::size_t dash = text.find('-');
    std::uint64_t first = 1, last = 0;
    if (dash == std::string::npos) {
        if (!parseDecimal(text, &last) || last == 0)
            usageError(rule + quoteBytes(text));
        return {first, last};
    }
    std::string to = text.substr(dash + 1);
    if (!parseDecimal(text.substr(0, dash), &first) || first == 0 || (!to.empty() && !parseDecimal(to, &last)))
        usageError(rule + quoteBytes(text));
    if (to.empty())
        last = UINT64_MAX;
    if (last < first)
        usageError("--range " + quoteBytes(text) + " ends before it starts");
    return {first, last};
}

[[noreturn]] void badFrameList(const std::string &text, const std::string &why)
{
    usageError("bad frame list " + quoteBytes(text) + ": " + why);
}

// The frame counts low to high by step (low <= high, step >= 1) appended
// to frames, the list so far of one written text. Fails with a usage error
// at a count of 0, past MAX_FRAMES, or past MAX_FRAME_COUNTS of them.
void addFrameRange(std::vector<std::uint64_t> &frames, std::uint64_t low, std::uint64_t high, std::uint64_t step,
                   const std::string &text)
{
    if (low == 0)
        usageError("zero frames in " + quoteBytes(text) + ": every frame count must be at least 1");
    if (high > MAX_FRAMES)
        badFrameList(text, "more than " + std::to_string(MAX_FRAMES) + " frames");
    if ((high - low) / step + 1 > MAX_FRAME_COUNTS - frames.size())
        badFrameList(text, "more than " + std::to_string(MAX_FRAME_COUNTS) + " frame counts");
    for (std::uint64_t f = low; f <= high; f += step) {
        frames.push_back(f);
        if (high - f < step)
            break;
    }
}

std::vector<std::uint64_t> ascendingDistinct(std::vector<std::uint64_t> frames)
{
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

// --steps takes its value only after '=': "--steps grid" leaves grid a page
// argument, "-sgrid" reads as -s -g rid and "-s=grid" as -s -=grid. Fails
// with a usage error showing the form meant where a steps value is joined
// to -s, or, if apart, follows -s or --steps (apart is false where the value
// would be a page of its own, a string key, or is not yet known to be none).
void mendSteps(int argc, const char *const *argv, bool apart)
{
    for (int i = 1; i < argc; i++) {
        std::string_view a = argv[i];
        if (a == "--")
            break;
        for (std::string_view value : {"table", "grid"}) {
            bool spaced = apart && (a == "-s" || a == "--steps") && i + 1 < argc && argv[i + 1] == value;
            bool joined =
                a.substr(0, 2) == "-s" && (a.substr(2) == value || (a.substr(2, 1) == "=" && a.substr(3) == value));
            if (spaced || joined)
                usageError("--steps takes its value with =: --steps=" + std::string(value));
        }
    }
}

} // namespace

std::vector<std::uint64_t> parseFrameList(const std::string &text)
{
    std::vector<std::uint64_t> frames;
    if (text.empty())
        badFrameList(text, "empty");
    for (const std::string &item : splitOn(text, ',')) {
        std::uint64_t low = 0, high = 0, step = 1;
        std::string why = parseRangeItem(item, &low, &high, &step, "frame count");
        if (!why.empty())
            badFrameList(text, why);
        addFrameRange(frames, low, high, step, text);
    }
    return ascendingDistinct(std::move(frames));
}

std::vector<std::uint64_t> frameListOf(const std::vector<GivenWhole> &counts)
{
    const std::string text = writtenList(counts);
    std::vector<std::uint64_t> frames;
    if (counts.empty())
        badFrameList(text, "empty");
    for (const GivenWhole &c : counts) {
        if (!c.value)
            badFrameList(text, notRangeItem(c.written, "frame count"));
        addFrameRange(frames, *c.value, *c.value, 1, text);
    }
    return ascendingDistinct(std::move(frames));
}

std::string writtenList(const std::vector<GivenWhole> &numbers)
{
    std::string text;
    for (std::size_t k = 0; k < numbers.size(); k++)
        text += (k > 0 ? "," : "") + numbers[k].written;
    return text;
}

std::vector<PolicyChoice> parsePolicyList(const std::string &text, std::uint64_t seed)
{
    std::vector<PolicyChoice> policies;
    // A repeat is the same policy with the same values, however written.
    auto same = [](const PolicyChoice &a, const PolicyChoice &b) {
        if (a.def != b.def)
            return false;
        for (std::size_t k = 0; k < a.params.size(); k++)
            if (a.params[k].whole != b.params[k].whole || a.params[k].real != b.params[k].real)
                return false;
        return true;
    };
    auto add = [&](PolicyChoice c) {
        seedUnlessGiven(c, seed);
        for (const PolicyChoice &have : policies)
            if (same(have, c))
                return;
        policies.push_back(std::move(c));
    };
    // A name is read whatever its case: "LRU" is lru. The parameters, and a
    // name no policy has, are left as written, for the messages.
    auto named = [](const std::string &item) {
        const std::size_t open = item.find('(');
        const std::string name = lowerAscii(item.substr(0, open));
        if (name != "all" && !policyNamed(name))
            return item;
        return open == std::string::npos ? name : name + item.substr(open);
    };
    if (named(text) == "all") {
        for (const PolicyDef *def : allPolicies())
            add(defaultChoice(*def));
        return policies;
    }
    for (const std::string &written : splitOutsideParentheses(text, ',')) {
        const std::string item = named(written);
        if (item == "all")
            usageError("bad policy list " + quoteBytes(text) + ": all stands alone, for every policy");
        for (const std::string &one : expandSweeps(item))
            add(parsePolicyChoice(one));
    }
    return policies;
}

std::vector<TlbShape> parseTlbList(const std::string &text, std::optional<std::uint64_t> ways,
                                   const std::vector<TlbPolicy> &policies)
{
    auto bad = [&](const std::string &why) { usageError("bad TLB list " + quoteBytes(text) + ": " + why); };
    if (text.empty())
        bad("empty");
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sizes; // (entries, ways; 0: as --tlb-ways or all)
    for (const std::string &item : splitOn(text, ',')) {
        std::uint64_t low = 0, high = 0, step = 1, given = 0;
        std::size_t colon = item.find(':');
        if (item.find('-') == std::string::npos && colon != std::string::npos) {
            if (!parseDecimal(item.substr(0, colon), &low) || !parseDecimal(item.substr(colon + 1), &given))
                bad(quoteBytes(item) + " is not ENTRIES:WAYS, as in 64:4");
            if (given == 0)
                bad(quoteBytes(item) + " has 0 ways: a TLB has at least 1");
            high = low;
        } else if (std::string why = parseRangeItem(item, &low, &high, &step, "TLB size"); !why.empty()) {
            bad(why);
        }
        if (low == 0)
            bad("a TLB of 0 entries in " + quoteBytes(item) + ": every TLB has at least 1");
        if (high > MAX_TLB_ENTRIES)
            bad("more than " + std::to_string(MAX_TLB_ENTRIES) + " entries in " + quoteBytes(item));
        if ((high - low) / step + 1 > MAX_TLB_SIZES - sizes.size())
            bad("more than " + std::to_string(MAX_TLB_SIZES) + " TLB sizes");
        for (std::uint64_t e = low;; e += step) {
            sizes.emplace_back(e, given);
            if (high - e < step)
                break;
        }
    }
    std::vector<TlbShape> shapes;
    for (TlbPolicy policy : policies) {
        std::vector<TlbShape> mine;
        for (const auto &[entries, given] : sizes) {
            std::uint64_t w = given ? given : ways ? *ways : entries;
            if (entries % w != 0)
                bad(std::to_string(w) + " ways do not divide " + std::to_string(entries) +
                    " entries: the ways must divide the entries into whole sets");
            mine.push_back({entries, w, policy});
        }
        std::sort(mine.begin(), mine.end(), [](const TlbShape &a, const TlbShape &b) {
            return a.entries != b.entries ? a.entries < b.entries : a.ways < b.ways;
        });
        for (const TlbShape &t : mine)
            if (shapes.empty() || shapes.back().policy != policy || shapes.back().entries != t.entries ||
                shapes.back().ways != t.ways)
                shapes.push_back(t);
    }
    if (shapes.size() > MAX_TLB_SIZES)
        bad("more than " + std::to_string(MAX_TLB_SIZES) + " TLBs");
    return shapes;
}

bool printsResults(const Options &o)
{
    return o.resultsPath != "-" ||
           (o.plotPath != "-" && o.writeTracePath != "-" && o.htmlPath != "-" && o.tlbPlotPath != "-");
}

std::uint64_t warmupOf(const Options &o, std::uint64_t references)
{
    if (!o.warmupPercent)
        return o.warmupCount;
    return static_cast<std::uint64_t>(std::floor(*o.warmupPercent / 100 * static_cast<double>(references)));
}

namespace {

// name, if given, one of choices; else a usage error "OPTION: NAME not in
// {A,B,...}" up to its first line break, as the command line has told it.
void checkChoice(const char *option, const std::optional<std::string> &name,
                 std::initializer_list<const char *> choices)
{
    if (!name || std::find(choices.begin(), choices.end(), *name) != choices.end())
        return;
    std::string set;
    for (const char *c : choices)
        set += (set.empty() ? "{" : ",") + std::string(c);
    const std::string message = std::string(option) + ": " + *name + " not in " + set + "}";
    usageError(message.substr(0, message.find('\n')));
}

// value, a path or spec given to option, unless it is empty: a usage error.
std::optional<std::string> nonEmpty(const std::optional<std::string> &value, const char *option)
{
    if (value && value->empty())
        emptyArgument(option);
    return value;
}

// --steps and --width into o.
void setSteps(Options &o, const Settings &s)
{
    if (s.steps) {
        if (*s.steps != "table" && *s.steps != "grid")
            usageError("--steps takes table or grid (--steps=grid), not " + quoteBytes(*s.steps));
        o.steps = true;
        o.stepsGrid = *s.steps == "grid";
    }
    if (s.width && !o.stepsGrid)
        usageError("--width applies to --steps=grid");
    if (s.width)
        o.width = wholeInRange("--width", *s.width, MIN_GRID_WIDTH, MAX_GRID_WIDTH);
}

// The source of references into o: the pages, --trace or --generate, one
// of them, or none where the caller brings its own trace.
void setSource(Options &o, const Settings &s)
{
    int sources =
        (s.pageArgs.empty() ? 0 : 1) + (s.tracePath ? 1 : 0) + (s.generateSpec ? 1 : 0) + (s.ownTrace ? 1 : 0);
    if (sources == 0)
        usageError("no references: give pages, --trace FILE or --generate SPEC (see --help)");
    if (sources > 1)
        usageError("more than one source of references: give pages, --trace FILE or --generate SPEC, one of them");
    o.pageArgs = s.pageArgs;
    o.tracePath = nonEmpty(s.tracePath, "--trace");
    o.generateSpec = nonEmpty(s.generateSpec, "--generate");
}

// The files written besides the results into o: --plot and its axes,
// --html, --write-trace and --write-format. o.analyze is set.
void setOutputFiles(Options &o, const Settings &s)
{
    o.plotPath = nonEmpty(s.plotPath, "--plot");
    if (o.plotPath)
        chartFormatOf(*o.plotPath, "--plot");
    const std::pair<const char *, const std::optional<std::string> *> axes[] = {{"--plot-y", &s.plotY},
                                                                                {"--plot-x", &s.plotX}};
    for (const auto &[option, axis] : axes)
        if (*axis && (!o.plotPath || o.analyze))
            usageError(std::string(option) + " applies to the fault-rate chart of --plot");
    o.plotFullRange = s.plotY == "full";
    o.plotLogFrames = s.plotX == "log";
    o.htmlPath = nonEmpty(s.htmlPath, "--html");
    o.writeTracePath = nonEmpty(s.writeTracePath, "--write-trace");
    if (s.writeFormat && !o.writeTracePath)
        usageError("--write-format applies to --write-trace");
    o.writeFormat = s.writeFormat == "oracle" ? TraceWriteFormat::oracle
                    : s.writeFormat == "csv"  ? TraceWriteFormat::csv
                                              : TraceWriteFormat::text;
    if (o.writeTracePath && compressesOutput(*o.writeTracePath) && !canCompressOutput())
        usageError("this build of paging writes no zstd-compressed files: --write-trace " +
                   quoteBytes(*o.writeTracePath));
}

// The trace's format and how it is read into o: --format, --columns,
// --delimiter, --header, --keys, --addresses, --page-size, --max-expanded,
// --no-instructions and --writes. The source is set.
void setReading(Options &o, const Settings &s)
{
    if (s.addresses && o.generateSpec)
        usageError("--addresses applies to pages and traces, not to generated workloads");
    const std::string format = s.format.value_or("text");
    o.format = format == "oracle"   ? TraceFormat::oracle
               : format == "rw"     ? TraceFormat::rw
               : format == "lackey" ? TraceFormat::lackey
               : format == "csv"    ? TraceFormat::csv
               : format == "msr"    ? TraceFormat::msr
                                    : TraceFormat::text;
    if (o.format != TraceFormat::text && !o.tracePath)
        usageError("--format " + format + " applies to --trace files");
    if (o.format == TraceFormat::msr)
        o.csv = msrLayout();
    if (s.columns && o.format != TraceFormat::csv)
        usageError("--columns applies to --format csv");
    if (s.columns)
        parseCsvColumns(*s.columns, o.csv);
    else if (o.format == TraceFormat::csv)
        usageError("--format csv needs --columns, as in --columns id=1,op=2 or --columns offset=2,size=3");
    if (s.delimiter && o.format != TraceFormat::csv)
        usageError("--delimiter applies to --format csv");
    if (s.delimiter)
        o.csv.delimiter = parseCsvDelimiter(*s.delimiter);
    if (s.header && o.format != TraceFormat::csv && o.format != TraceFormat::msr)
        usageError("--header applies to --format csv and msr");
    o.csv.header = s.header == "yes" ? CsvHeader::yes : s.header == "no" ? CsvHeader::no : CsvHeader::automatic;
    o.stringKeys = s.keys == "string";
    if (o.stringKeys && (o.generateSpec || o.format == TraceFormat::oracle || o.format == TraceFormat::rw ||
                         o.format == TraceFormat::lackey))
        usageError("--keys string applies to text, csv and msr traces and to page arguments");
    if (o.stringKeys && s.addresses)
        usageError("--addresses divides numbers; it does not apply with --keys string");
    bool block = (o.format == TraceFormat::csv || o.format == TraceFormat::msr) && o.csv.offset != 0;
    if (block && s.addresses)
        usageError("--addresses is implied by block requests, whose offsets are always bytes");
    if (o.format == TraceFormat::lackey && s.addresses)
        usageError("--addresses is implied by --format lackey, whose values are always addresses");
    if (s.pageSize && !s.addresses && o.format != TraceFormat::lackey && !block)
        usageError("--page-size applies with --addresses, --format lackey or block requests (offset and size)");
    if (s.pageSize)
        o.divisor = wholeInRange("--page-size", *s.pageSize, 1, UINT64_MAX);
    else if (s.addresses)
        o.divisor = 10;
    else if (o.format == TraceFormat::lackey)
        o.divisor = LACKEY_PAGE_SIZE;
    else if (block)
        o.divisor = BLOCK_PAGE_SIZE;
    if (s.maxExpanded && o.format != TraceFormat::lackey && !block)
        usageError("--max-expanded applies to --format lackey and block requests (offset and size)");
    if (s.maxExpanded)
        o.expansion = ExpansionLimit{wholeInRange("--max-expanded", *s.maxExpanded, 1, UINT64_MAX), 0};
    o.csv.divisor = o.divisor;
    o.csv.expansion = o.expansion;
    o.csv.stringKeys = o.stringKeys;
    if (s.noInstructions && o.format != TraceFormat::lackey)
        usageError("--no-instructions applies to --format lackey");
    o.instructions = !s.noInstructions;
    if (s.writes) {
        const std::optional<double> &fraction = s.writes->value;
        if (!fraction || *fraction < 0 || *fraction > 1)
            usageError("--writes must be a fraction from 0 to 1, not " + quoteBytes(s.writes->written));
        if (!o.generateSpec && o.format != TraceFormat::oracle)
            usageError("--writes applies to generated workloads (-g) and oracle traces, whose writes it "
                       "replaces; the other formats carry their own");
        o.writeFraction = *fraction;
    }
}

// The references taken into o: --range and --warmup.
void setWarmup(Options &o, const Settings &s)
{
    if (s.range)
        o.range = parseRange(*s.range);
    if (s.warmupPercent) {
        const std::optional<double> &percent = s.warmupPercent->value;
        if (!percent || *percent < 0 || *percent >= 100)
            usageError("--warmup P% needs a percentage from 0 to below 100, not " +
                       quoteBytes(s.warmupPercent->written));
        o.warmupPercent = *percent;
    } else if (s.warmup) {
        o.warmupCount = wholeInRange("--warmup", *s.warmup, 0, UINT64_MAX);
    }
}

// What runs into o: --seed, -p and -f (their defaults 1, fifo,lru,opt and 4).
void setPolicies(Options &o, const Settings &s)
{
    o.seed = s.seed ? wholeInRange("--seed", *s.seed, 0, UINT64_MAX) : 1;
    o.policies = parsePolicyList(s.policies.value_or("fifo,lru,opt"), o.seed);
    o.frames = s.frameCounts ? frameListOf(*s.frameCounts) : parseFrameList(s.frames.value_or("4"));
}

// --sample and --sample-size into o, one of them, for exact runs only.
// o's outputs are set.
void setSampling(Options &o, const Settings &s)
{
    if (s.sample && s.sampleSize)
        usageError("--sample and --sample-size are two ways to sample: give one");
    if (s.sample) {
        const std::optional<double> &rate = s.sample->value;
        if (!rate || *rate <= 0 || *rate > 1)
            usageError("--sample needs a rate above 0 and at most 1, not " + quoteBytes(s.sample->written));
        o.sampleRate = *rate;
    }
    if (s.sampleSize)
        o.sampleSize = wholeInRange("--sample-size", *s.sampleSize, 1, MAX_SAMPLE_PAGES);
    if ((o.sampleRate || o.sampleSize) && o.htmlPath)
        usageError("--html steps through exact runs: leave out --sample and --sample-size");
    if ((o.sampleRate || o.sampleSize) && o.analyze)
        usageError("--analyze reads every reference: --sample and --sample-size apply to simulations");
}

// --window and --analyze, which runs no policy, into o: the policies
// dropped, and the frame counts unless given. What runs is set.
void setAnalysis(Options &o, const Settings &s)
{
    if (s.window && !o.analyze)
        usageError("--window applies to --analyze");
    if (s.window)
        o.window = wholeInRange("--window", *s.window, 1, UINT64_MAX);
    if (!o.analyze)
        return;
    if (s.policies)
        usageError("--analyze runs no policy: -p does not apply with it (-f gives LRU's frame counts)");
    if (o.steps)
        usageError("--analyze runs no policy: --steps does not apply with it");
    if (o.htmlPath)
        usageError("--analyze runs no policy: --html does not apply with it");
    if (s.warmup || s.warmupPercent)
        usageError("--analyze counts every reference: --warmup does not apply with it");
    o.policies.clear();
    if (!s.frames && !s.frameCounts)
        o.frames.clear();
}

// "lru,fifo": the TLB policies of --tlb-policy, in the order given,
// without repeats. Fails with a usage error naming the choices.
std::vector<TlbPolicy> parseTlbPolicies(const std::string &text)
{
    std::vector<TlbPolicy> policies;
    for (const std::string &name : splitOn(text, ',')) {
        const TlbPolicy all[] = {TlbPolicy::lru, TlbPolicy::fifo, TlbPolicy::random};
        auto found =
            std::find_if(std::begin(all), std::end(all), [&](TlbPolicy p) { return name == tlbPolicyName(p); });
        if (found == std::end(all))
            usageError("--tlb-policy takes lru, fifo or random (comma-separated), not " + quoteBytes(name));
        if (std::find(policies.begin(), policies.end(), *found) == policies.end())
            policies.push_back(*found);
    }
    return policies;
}

// The TLB and the access times into o: --tlb, --tlb-ways, --tlb-policy,
// --tlb-plot, --cost and --levels. What runs, the steps and the sampling
// are set.
void setTlb(Options &o, const Settings &s)
{
    const std::pair<const char *, bool> needTlb[] = {{"--tlb-ways", s.tlbWays.has_value()},
                                                     {"--tlb-policy", s.tlbPolicy.has_value()},
                                                     {"--tlb-plot", s.tlbPlotPath.has_value()}};
    for (const auto &[option, given] : needTlb)
        if (given && !s.tlb)
            usageError(std::string(option) + " applies to --tlb");
    if (s.levels && !s.cost)
        usageError("--levels applies to --cost: the table references of the walk that a TLB miss costs");
    if (s.levels && !s.tlb)
        usageError("--levels applies with --tlb: a walk follows a TLB miss");
    if ((s.tlb || s.cost) && o.analyze)
        usageError(std::string("--analyze runs no policy: ") + (s.tlb ? "--tlb" : "--cost") +
                   " does not apply with it");
    if ((s.tlb || s.cost) && (o.sampleRate || o.sampleSize))
        usageError(std::string(s.tlb ? "--tlb" : "--cost") +
                   " takes every reference: leave out --sample and --sample-size");
    if (s.tlb && o.stringKeys)
        usageError("--tlb caches the translations of page numbers: it does not apply with --keys string");
    if (s.tlb) {
        std::optional<std::uint64_t> ways;
        if (s.tlbWays)
            ways = wholeInRange("--tlb-ways", *s.tlbWays, 1, MAX_TLB_ENTRIES);
        o.tlbs = parseTlbList(*nonEmpty(s.tlb, "--tlb"), ways, parseTlbPolicies(s.tlbPolicy.value_or("lru")));
    }
    if (s.cost) {
        unsigned levels = s.levels ? static_cast<unsigned>(wholeInRange("--levels", *s.levels, 1, MAX_WALK_LEVELS)) : 1;
        o.costs = parseAccessCosts(*nonEmpty(s.cost, "--cost"), s.tlb.has_value(), levels);
    }
    o.tlbPlotPath = nonEmpty(s.tlbPlotPath, "--tlb-plot");
    if (o.tlbPlotPath) {
        chartFormatOf(*o.tlbPlotPath, "--tlb-plot");
        bool line = std::any_of(o.tlbs.begin(), o.tlbs.end(),
                                [&](const TlbShape &t) { return t.entries != o.tlbs.front().entries; });
        if (!line)
            usageError("--tlb-plot needs two or more TLB sizes, as in --tlb 8-64:8");
    }
    if (o.tlbs.empty() || (!o.steps && !o.htmlPath))
        return;
    const char *option = o.htmlPath && !o.steps ? "--html" : "--steps";
    if (o.tlbs.size() > 1)
        usageError(std::string(option) + " shows one TLB beside the frames: give --tlb one size and one policy");
    const std::uint64_t most = o.stepsGrid ? MAX_GRID_ROWS : o.htmlPath ? MAX_HTML_ROWS : MAX_STEP_FRAMES;
    if (o.tlbs.front().entries > most)
        usageError(std::string(o.stepsGrid ? "--steps=grid" : option) + " shows at most " + std::to_string(most) +
                   " TLB entries, not " + std::to_string(o.tlbs.front().entries));
}

// How the results are written into o (-o, --provenance), and the limits
// of what they show: the runs, the step tables and grids, the page, the
// chart's line. Everything else is set.
void setResults(Options &o, const Settings &s)
{
    if (o.policies.size() * o.frames.size() > MAX_RUNS)
        usageError(std::to_string(o.policies.size()) + " policies at " + std::to_string(o.frames.size()) +
                   " frame counts make more than " + std::to_string(MAX_RUNS) + " runs");
    // Each access time with a TLB is a run of the policy and that TLB of its
    // own, and a row of the results.
    if (o.costs && !o.tlbs.empty()) {
        std::uint64_t runs = 0;
        for (const PolicyChoice &c : o.policies)
            runs += c.def->variable ? 1 : o.frames.size();
        if (runs * o.tlbs.size() > MAX_TIMED_RUNS)
            usageError("--cost times every run with every TLB: " + std::to_string(runs) + " runs with " +
                       std::to_string(o.tlbs.size()) + " TLBs make more than " + std::to_string(MAX_TIMED_RUNS) +
                       " access times; give fewer frame counts, policies or TLB sizes");
    }
    const std::string output = s.output.value_or("text");
    o.output = output == "csv" ? OutputFormat::csv : output == "json" ? OutputFormat::json : OutputFormat::text;
    if (s.provenance && o.output != OutputFormat::csv)
        usageError("--provenance applies to -o csv (json results carry the record unless --no-provenance)");
    o.provenance = o.output == OutputFormat::csv ? s.provenance : !s.noProvenance;
    if (o.stepsGrid && o.output != OutputFormat::text)
        usageError("--steps=grid is a text layout: with -o " + output + " give --steps");
    if (o.stepsGrid && o.frames.back() > MAX_GRID_ROWS &&
        std::any_of(o.policies.begin(), o.policies.end(), [](const PolicyChoice &c) { return !c.def->variable; }))
        usageError("--steps=grid shows at most " + std::to_string(MAX_GRID_ROWS) + " frame rows, not " +
                   std::to_string(o.frames.back()) + "; --steps prints the step table instead");
    if (o.htmlPath && o.frames.back() > MAX_HTML_ROWS &&
        std::any_of(o.policies.begin(), o.policies.end(), [](const PolicyChoice &c) { return !c.def->variable; }))
        usageError("--html shows at most " + std::to_string(MAX_HTML_ROWS) + " frame rows, not " +
                   std::to_string(o.frames.back()) + "; -o csv --steps gives the step table instead");
    if (o.steps && o.frames.back() > MAX_STEP_FRAMES)
        usageError("--steps shows at most " + std::to_string(MAX_STEP_FRAMES) + " frames, not " +
                   std::to_string(o.frames.back()));
    if (o.plotPath && !o.analyze && !hasLine(o))
        usageError("--plot needs two or more frame counts, or two values of the parameter of ws or pff (which "
                   "ignore -f), as in -p 'ws(tau=1-20)'" +
                   std::string(o.tlbs.size() > 1 ? "; --tlb-plot draws the TLB's miss ratio" : ""));
}

// That the files o writes are apart: from each other, from what standard
// output goes to (unless named -), and from the trace being read.
void checkOutputFiles(const Options &o)
{
    const std::pair<const char *, std::optional<std::string>> outputs[] = {{"--plot", o.plotPath},
                                                                           {"--write-trace", o.writeTracePath},
                                                                           {"--html", o.htmlPath},
                                                                           {"--tlb-plot", o.tlbPlotPath}};
    for (std::size_t a = 0; a < std::size(outputs); a++)
        for (std::size_t b = a + 1; b < std::size(outputs); b++)
            if (outputs[a].second && outputs[b].second && sameOutputFile(*outputs[a].second, *outputs[b].second))
                usageError(std::string(outputs[a].first) + " and " + outputs[b].first + " name the same file, " +
                           quoteBytes(*outputs[a].second == "-" ? *outputs[b].second : *outputs[a].second));
    // A file replaced by name would leave what goes to standard output in
    // the file it replaced.
    for (const auto &[option, path] : outputs)
        if (path && *path != "-" && sameOutputFile(*path, "-"))
            usageError(std::string(option) + " names the file standard output goes to, " + quoteBytes(*path) +
                       "; give - to write it there");
    // Replacing the trace being read would lose it.
    for (const auto &[option, path] : outputs)
        if (path && *path != "-" && o.tracePath && *o.tracePath != "-" && sameOutputFile(*path, *o.tracePath))
            usageError(std::string(option) + " names the trace being read, " + quoteBytes(*path) +
                       ": write to another file");
}

} // namespace

void emptyArgument(const std::string &option)
{
    usageError(option + " needs a non-empty argument");
}

void refuseEmptyValues(int argc, const char *const *argv, const std::string &prefix)
{
    // CLI11 takes "--plot=" with nothing after '=' as "--plot" and the next
    // argument as its value, which would swallow a page.
    for (int i = 1; i < argc; i++) {
        std::string_view a = argv[i];
        if (a == "--")
            break;
        if (a.size() > 3 && a.substr(0, 2) == "--" && a.back() == '=' && a.find('=') == a.size() - 1)
            emptyArgument(prefix + std::string(a.substr(0, a.size() - 1)));
    }
}

void setWarmupText(Settings &s, const std::string &text)
{
    s.warmup.reset();
    s.warmupPercent.reset();
    if (text.empty() || text.back() != '%') {
        s.warmup = givenWhole(text);
        return;
    }
    s.warmupPercent = givenReal(text.substr(0, text.size() - 1));
    s.warmupPercent->written = text;
}

Options optionsOf(const Settings &s)
{
    checkChoice("--format", s.format, {"text", "oracle", "rw", "lackey", "csv", "msr"});
    checkChoice("--keys", s.keys, {"number", "string"});
    checkChoice("--header", s.header, {"auto", "yes", "no"});
    checkChoice("--output", s.output, {"text", "csv", "json"});
    checkChoice("--plot-y", s.plotY, {"fit", "full"});
    checkChoice("--plot-x", s.plotX, {"linear", "log"});
    checkChoice("--write-format", s.writeFormat, {"text", "oracle", "csv"});
    if (s.noProvenance && s.provenance)
        usageError("--no-provenance excludes --provenance");
    Options o;
    o.quiet = s.quiet;
    o.analyze = s.analyze;
    setSteps(o, s);
    setSource(o, s);
    setOutputFiles(o, s);
    setReading(o, s);
    setWarmup(o, s);
    setPolicies(o, s);
    setSampling(o, s);
    setAnalysis(o, s);
    setTlb(o, s);
    setResults(o, s);
    checkOutputFiles(o);
    return o;
}

std::optional<Options> parseCommandLine(int argc, const char *const *argv)
{
    Settings s;
    std::string policyText, framesText, format, output, pageSizeText, seedText;
    std::string tracePath, generateSpec, plotPath, writeTracePath, htmlPath;

    CLI::App app{"Replays a reference string through page-replacement policies and reports the page faults.", "paging"};
    app.footer(footer());
    const std::string sourcesGroup = "Sources of references (give one)", traces = "Trace formats",
                      policyGroup = "Policies", outputGroup = "Output", teaching = "Teaching", large = "Large traces",
                      translation = "Address translation";
    app.add_option("pages", s.pageArgs,
                   "pages, in reference order; an argument may hold several, separated by commas: 7,0,1,2")
        ->type_name("PAGE")
        ->group(sourcesGroup);
    CLI::Option *trace = app.add_option("-t,--trace", tracePath, "read a trace file; - is standard input")
                             ->type_name("FILE")
                             ->group(sourcesGroup);
    CLI::Option *generate = app.add_option("-g,--generate", generateSpec, "generate a workload (below)")
                                ->type_name("SPEC")
                                ->group(sourcesGroup);
    CLI::Option *formatOption = app.add_option("--format", format, "the trace file's format (below; default text)")
                                    ->type_name("text|oracle|rw|lackey|csv|msr")
                                    ->group(traces);
    std::string columnsText, delimiterText, headerText, keysText;
    CLI::Option *keys =
        app.add_option("--keys", keysText, "pages are numbers, or byte strings remapped exactly (default number)")
            ->type_name("number|string")
            ->group(traces);
    app.add_flag("--addresses", s.addresses, "the values are addresses; page = address / page size")->group(traces);
    CLI::Option *pageSize =
        app.add_option("--page-size", pageSizeText,
                       "with --addresses (default 10), --format lackey or block requests (default 4096)")
            ->type_name("N")
            ->group(traces);
    CLI::Option *columns =
        app.add_option("--columns", columnsText, "csv: the columns, from 1: id=N[,op=N][,offset=N,size=N]")
            ->type_name("SPEC")
            ->group(traces);
    CLI::Option *delimiter =
        app.add_option("--delimiter", delimiterText, "csv: the field delimiter, one byte; \\t or tab for a tab")
            ->type_name("C")
            ->group(traces);
    CLI::Option *header =
        app.add_option("--header", headerText, "csv, msr: whether the first line is a header (default auto)")
            ->type_name("auto|yes|no")
            ->group(traces);
    app.add_flag("--no-instructions", s.noInstructions, "lackey: leave out the instruction fetches (I lines)")
        ->group(traces);
    std::string writesText;
    CLI::Option *writes = app.add_option("--writes", writesText,
                                         "make this fraction of the references writes, drawn with --seed "
                                         "(generated workloads and oracle traces)")
                              ->type_name("FRACTION")
                              ->group(traces);
    CLI::Option *policy =
        app.add_option("-p,--policy", policyText, "comma-separated policies, or all (below; default fifo,lru,opt)")
            ->type_name("LIST")
            ->group(policyGroup);
    CLI::Option *framesOption = app.add_option("-f,--frames", framesText,
                                               "frame counts: 4, 1-8, 1,2,4,8, 1000-100000:1000, 1-4,8,16 (default 4)")
                                    ->type_name("LIST")
                                    ->group(policyGroup);
    CLI::Option *seed = app.add_option("--seed", seedText,
                                       "seed of the policies that draw, unless the policy gives its own (default 1)")
                            ->type_name("N")
                            ->group(policyGroup);
    std::string warmupText;
    CLI::Option *warmup =
        app.add_option("--warmup", warmupText, "the first N references (or P% of them) warm the policies up, uncounted")
            ->type_name("N|P%")
            ->group(policyGroup);
    CLI::Option *outputOption = app.add_option("-o,--output", output, "how results are printed (default text)")
                                    ->type_name("text|csv|json")
                                    ->group(outputGroup);
    CLI::Option *plot =
        app.add_option("--plot", plotPath,
                       drawsPngAndPdf() ? "draw fault rate against frames as a chart: .svg, .png or .pdf"
                                        : "draw fault rate against frames as an SVG chart")
            ->type_name("FILE")
            ->group(outputGroup);
    std::string plotY, plotX;
    CLI::Option *plotYOption =
        app.add_option("--plot-y", plotY, "--plot: the fault rate's axis, fitted or 0 to 1 (default fit)")
            ->type_name("fit|full")
            ->group(outputGroup);
    CLI::Option *plotXOption =
        app.add_option("--plot-x", plotX, "--plot: the frames' axis, linear or logarithmic (default linear)")
            ->type_name("linear|log")
            ->group(outputGroup);
    CLI::Option *writeTrace =
        app.add_option("--write-trace", writeTracePath,
                       canCompressOutput() ? "also write the reference string as a trace (.zst: compressed)"
                                           : "also write the reference string as a trace (this build writes no .zst)")
            ->type_name("FILE")
            ->group(outputGroup);
    std::string writeFormatText;
    CLI::Option *writeFormat =
        app.add_option("--write-format", writeFormatText, "the format --write-trace writes (default text)")
            ->type_name("text|oracle|csv")
            ->group(outputGroup);
    app.add_flag("--no-provenance", s.noProvenance, "json results without the provenance record")->group(outputGroup);
    app.add_flag("--provenance", s.provenance, "csv results open with the provenance record (json's have it)")
        ->group(outputGroup);
    app.add_flag("-q,--quiet", s.quiet, "no progress display")->group(outputGroup);
    std::string stepsText;
    CLI::Option *stepsOption =
        app.add_flag("-s{table},--steps{table}", stepsText,
                     "print the step table of every policy and frame count; --steps=grid: as textbook grids")
            ->type_name("[=table|grid]")
            ->group(teaching);
    std::string widthText;
    CLI::Option *widthOption =
        app.add_option("--width", widthText, "--steps=grid: columns to wrap at (default the terminal's, else 80)")
            ->type_name("N")
            ->group(teaching);
    CLI::Option *html =
        app.add_option("--html", htmlPath, "write a page that steps through the grids in a browser (implies the steps)")
            ->type_name("FILE.html")
            ->group(teaching);
    std::string rangeText;
    CLI::Option *rangeOption =
        app.add_option("--range", rangeText,
                       "take only the references FIRST to LAST (from 1), or the first N, as the trace: the steps "
                       "of part of a long trace")
            ->type_name("FIRST-LAST|FIRST-|N")
            ->group(teaching);
    std::string sampleText, sampleSizeText;
    CLI::Option *sample =
        app.add_option("--sample", sampleText, "estimate the curves from this fraction of the pages (SHARDS)")
            ->type_name("RATE")
            ->group(large);
    CLI::Option *sampleSize =
        app.add_option("--sample-size", sampleSizeText, "estimate the curves from at most N pages (SHARDS_max)")
            ->type_name("N")
            ->group(large);
    std::string maxExpandedText;
    CLI::Option *maxExpanded =
        app.add_option("--max-expanded", maxExpandedText,
                       "lackey, block requests: the most references the lines split into (default " +
                           std::to_string(EXPANDED_ALLOWANCE) + ", +" + std::to_string(EXPANDED_PER_BYTE) +
                           " a byte read)")
            ->type_name("N")
            ->group(large);
    app.add_flag("--analyze", s.analyze, "report what is in the trace, no policy; -f: LRU's miss ratio at these")
        ->group(large);
    std::string windowText;
    CLI::Option *window =
        app.add_option("--window", windowText, "--analyze: references of a working-set window (default 10000)")
            ->type_name("N")
            ->group(large);
    std::string tlbText, tlbWaysText, tlbPolicyText, tlbPlotText, costText, levelsText;
    CLI::Option *tlbOption =
        app.add_option("--tlb", tlbText,
                       "a TLB of ENTRIES (fully associative) or ENTRIES:WAYS; several, or a range as -f writes it "
                       "(8-64:8: the colon the step), a sweep")
            ->type_name("LIST")
            ->group(translation);
    CLI::Option *tlbWays =
        app.add_option("--tlb-ways", tlbWaysText, "the ways of every --tlb size written without them")
            ->type_name("W")
            ->group(translation);
    CLI::Option *tlbPolicy = app.add_option("--tlb-policy", tlbPolicyText,
                                            "the TLB's victim within a set, one or several (default lru; random "
                                            "draws with --seed)")
                                 ->type_name("lru|fifo|random")
                                 ->group(translation);
    CLI::Option *tlbPlot = app.add_option("--tlb-plot", tlbPlotText,
                                          "draw the TLB's miss ratio against its entries, a line per TLB policy")
                               ->type_name("FILE")
                               ->group(translation);
    CLI::Option *cost =
        app.add_option("--cost", costText,
                       "the effective access time of every run from these times (tlb= with --tlb only), as in "
                       "tlb=1ns,memory=100ns,fault=8ms")
            ->type_name("SPEC")
            ->group(translation);
    CLI::Option *levels =
        app.add_option("--levels", levelsText,
                       "--cost: the page table's levels, the memory references a TLB miss's walk makes (default 1; "
                       "x86-64: 4)")
            ->type_name("N")
            ->group(translation);
    app.set_version_flag("--version", std::string("paging ") + PAGING_VERSION, "print the version and exit")
        ->group("General");
    setUpHelp(app, "General", "paging quiz|translate|sweep|merge [OPTIONS] ...");

    refuseEmptyValues(argc, argv, "");
    mendSteps(argc, argv, false);
    if (!parseCommand(app, argc, argv))
        return std::nullopt;
    mendSteps(argc, argv, keysText != "string");
    auto text = [](CLI::Option *option, const std::string &value) {
        return option->count() ? std::optional<std::string>(value) : std::nullopt;
    };
    auto whole = [](CLI::Option *option, const std::string &value) {
        return option->count() ? std::optional<GivenWhole>(givenWhole(value)) : std::nullopt;
    };
    auto real = [](CLI::Option *option, const std::string &value) {
        return option->count() ? std::optional<GivenReal>(givenReal(value)) : std::nullopt;
    };
    s.tracePath = text(trace, tracePath);
    s.generateSpec = text(generate, generateSpec);
    s.format = text(formatOption, format);
    s.keys = text(keys, keysText);
    s.pageSize = whole(pageSize, pageSizeText);
    s.columns = text(columns, columnsText);
    s.delimiter = text(delimiter, delimiterText);
    s.header = text(header, headerText);
    s.writes = real(writes, writesText);
    s.policies = text(policy, policyText);
    s.frames = text(framesOption, framesText);
    s.seed = whole(seed, seedText);
    if (warmup->count())
        setWarmupText(s, warmupText);
    s.output = text(outputOption, output);
    s.plotPath = text(plot, plotPath);
    s.plotY = text(plotYOption, plotY);
    s.plotX = text(plotXOption, plotX);
    s.writeTracePath = text(writeTrace, writeTracePath);
    s.writeFormat = text(writeFormat, writeFormatText);
    s.steps = text(stepsOption, stepsText);
    s.width = whole(widthOption, widthText);
    s.htmlPath = text(html, htmlPath);
    s.range = text(rangeOption, rangeText);
    s.sample = real(sample, sampleText);
    s.sampleSize = whole(sampleSize, sampleSizeText);
    s.maxExpanded = whole(maxExpanded, maxExpandedText);
    s.window = whole(window, windowText);
    s.tlb = text(tlbOption, tlbText);
    s.tlbWays = whole(tlbWays, tlbWaysText);
    s.tlbPolicy = text(tlbPolicy, tlbPolicyText);
    s.tlbPlotPath = text(tlbPlot, tlbPlotText);
    s.cost = text(cost, costText);
    s.levels = whole(levels, levelsText);
    return optionsOf(s);
}
