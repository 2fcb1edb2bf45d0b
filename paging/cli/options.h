// The command line of paging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/text.h"
#include "io/csv_trace.h"
#include "io/trace_writer.h"
#include "policies/policy.h"
#include "vm/tlb.h"

constexpr std::size_t MAX_FRAME_COUNTS = 100000; // entries of one expanded --frames list
constexpr std::size_t MAX_SWEEP_CHOICES = 10000; // choices one policy with ranged parameters expands to
constexpr std::size_t MAX_RUNS = 4000000;        // policies x frame counts of one command
constexpr std::size_t MAX_TIMED_RUNS = 4000000;  // --cost with --tlb: runs x TLBs timed
constexpr std::uint64_t MAX_SAMPLE_PAGES = std::uint64_t{1} << 32; // --sample-size

enum class OutputFormat { text, csv, json };
enum class TraceFormat { text, oracle, rw, lackey, csv, msr };

constexpr std::uint64_t LACKEY_PAGE_SIZE = 4096; // --page-size of lackey traces unless given

struct Options {
    std::vector<std::string> pageArgs;
    std::optional<std::string> tracePath; // "-": standard input
    std::optional<std::string> generateSpec;
    TraceFormat format = TraceFormat::text;
    bool instructions = true;            // lackey: take the instruction fetches
    ExpansionLimit expansion;            // lackey and block requests: --max-expanded
    CsvLayout csv;                       // csv and msr: the columns, delimiter, header, keys, page size
    bool stringKeys = false;             // --keys string: pages are byte strings (text, csv, msr, arguments)
    std::optional<double> writeFraction; // --writes: drawn for a trace without its own
    std::vector<PolicyChoice> policies;
    std::vector<std::uint64_t> frames; // ascending, distinct, each >= 1
    std::uint64_t divisor = 1;         // --page-size with --addresses or lackey, else 1
    std::uint64_t seed = 1;            // --seed
    bool steps = false;
    bool stepsGrid = false;               // --steps=grid: the text step tables as grids (steps is set too)
    std::optional<std::uint64_t> width{}; // --width: the grid's columns, else the terminal's or 80
    OutputFormat output = OutputFormat::text;
    std::string resultsPath = "-";                         // where the results go; "-": standard output
    std::optional<std::string> plotPath;                   // "-": standard output
    bool plotFullRange = false;                            // --plot-y full: fault rate 0 to 1
    bool plotLogFrames = false;                            // --plot-x log
    std::optional<std::string> htmlPath{};                 // --html: the step viewer page; "-": standard output
    std::optional<std::string> writeTracePath;             // "-": standard output
    TraceWriteFormat writeFormat = TraceWriteFormat::text; // --write-format
    bool provenance = true; // the results carry the provenance record (csv: --provenance)
    bool quiet = false;
    // --range: the references first..last (from 1; last past the end: to
    // the end) taken as the trace, all others left out.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range{};
    std::uint64_t warmupCount = 0;           // --warmup N
    std::optional<double> warmupPercent;     // --warmup P%: of the trace's references, rounded down
    std::optional<double> sampleRate;        // --sample
    std::optional<std::uint64_t> sampleSize; // --sample-size
    // --analyze: the trace report instead of policies (policies then empty;
    // frames, LRU's counts in the report, empty unless -f gave them).
    bool analyze = false;
    std::uint64_t window = 10000; // --window: references of a working-set window, at least 1
    // --tlb: the TLBs, each of the TLB policies (--tlb-policy), ascending by
    // entries then ways within a policy; empty: no TLB.
    std::vector<TlbShape> tlbs{};
    std::optional<AccessCosts> costs{};       // --cost (and --levels)
    std::optional<std::string> tlbPlotPath{}; // --tlb-plot; "-": standard output
};

// The settings of a run as a user gives them, each unchecked: what the
// command line collects from its arguments, and the Python module from its
// keyword arguments. Nothing (or false) where a setting is not given; a
// name (format, keys, ...) as given, checked against its choices.
struct Settings {
    std::vector<std::string> pageArgs;
    bool ownTrace = false; // the caller runs on a trace of its own: no source is given
    std::optional<std::string> tracePath, generateSpec;
    std::optional<std::string> format, keys, header;
    bool addresses = false;
    std::optional<GivenWhole> pageSize;
    std::optional<std::string> columns, delimiter;
    bool noInstructions = false;
    std::optional<GivenReal> writes;
    std::optional<GivenWhole> maxExpanded;
    std::optional<std::string> policies; // -p's list
    // The frame counts as -f writes them, or as numbers (a range each);
    // one of them at most.
    std::optional<std::string> frames;
    std::optional<std::vector<GivenWhole>> frameCounts;
    std::optional<GivenWhole> seed;
    // --warmup: N, or P% (written the whole text, "%" too); one at most.
    std::optional<GivenWhole> warmup;
    std::optional<GivenReal> warmupPercent;
    std::optional<std::string> output;
    std::optional<std::string> plotPath, plotY, plotX;
    std::optional<std::string> writeTracePath, writeFormat;
    bool noProvenance = false, provenance = false, quiet = false;
    std::optional<std::string> steps; // table or grid
    std::optional<GivenWhole> width;
    std::optional<std::string> htmlPath;
    std::optional<std::string> range;
    std::optional<GivenReal> sample;
    std::optional<GivenWhole> sampleSize;
    bool analyze = false;
    std::optional<GivenWhole> window;
    std::optional<std::string> tlb, tlbPolicy, cost, tlbPlotPath;
    std::optional<GivenWhole> tlbWays, levels;
};

// Fails with the usage error of option (its flag) given an empty value.
[[noreturn]] void emptyArgument(const std::string &option);

// Fails with emptyArgument's usage error (prefix before the option) for an
// argument "--NAME=" before any "--": CLI11 would take the next argument as
// its value.
void refuseEmptyValues(int argc, const char *const *argv, const std::string &prefix);

// Sets s's warm-up from --warmup's text: "P%" a percentage, else a count.
void setWarmupText(Settings &s, const std::string &text);

// The options s gives, each setting checked and all of them together (which
// settings need which, which exclude each other). Fails with a usage error
// naming the command line's option and the rule.
Options optionsOf(const Settings &s);

// The references the warm-up takes of a trace of this many.
std::uint64_t warmupOf(const Options &o, std::uint64_t references);

// Whether the results are written: to a file of resultsPath always, to
// standard output unless a file output (--plot -, --write-trace -) takes it.
bool printsResults(const Options &o);

// Parses argv: its settings, collected as given, then optionsOf them.
// Returns nothing when --help or --version was answered (on standard
// output); fails with a usage error on anything else amiss.
std::optional<Options> parseCommandLine(int argc, const char *const *argv);

// "4", "1-8", "1,2,4,8", "1000-100000:1000", "1-4,8,16": the frame counts,
// ascending and without repeats. Fails with a usage error.
std::vector<std::uint64_t> parseFrameList(const std::string &text);

// The frame counts given as numbers, a count each, ascending and without
// repeats; checked, and failing, as their writtenList.
std::vector<std::uint64_t> frameListOf(const std::vector<GivenWhole> &counts);

// Numbers given as one list: as written, separated by commas.
std::string writtenList(const std::vector<GivenWhole> &numbers);

// "64", "16:4", "8-64:8", "4,8:2,16": the TLBs of --tlb, a size N or N:W
// (W ways), or a range LOW-HIGH[:STEP] as -f writes it; a size written
// without its ways takes ways (none: fully associative). Each of policies,
// policy-major in their order, then ascending by entries and ways, without
// repeats. Fails with a usage error naming the rule.
std::vector<TlbShape> parseTlbList(const std::string &text, std::optional<std::uint64_t> ways,
                                   const std::vector<TlbPolicy> &policies);

// "fifo,lru", "random(seed=7),opt", "all": the policies in the order given,
// without repeats. A parameter named seed that is not given takes seed.
// Fails with a usage error.
std::vector<PolicyChoice> parsePolicyList(const std::string &text, std::uint64_t seed = 1);
