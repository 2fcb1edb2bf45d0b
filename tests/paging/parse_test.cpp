// Reading what the user gives: frame and policy lists, text and oracle
// traces, generator specs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <limits>
#include <map>
#include <unistd.h>

#include "cli/options.h"
#include "core/error.h"
#include "core/portable_math.h"
#include "core/text.h"
#include "fixtures.h"
#include "io/generators.h"
#include "io/readers.h"

namespace {

using Frames = std::vector<std::uint64_t>;

int statusOf(void (*f)(const std::string &), const std::string &arg, std::string *message = nullptr)
{
    try {
        f(arg);
    } catch (const PagingError &e) {
        if (message)
            *message = e.what();
        return e.status;
    }
    return 0;
}

std::vector<std::uint64_t> textPages(const std::vector<std::string> &pieces, std::uint64_t divisor = 1)
{
    TextTraceParser p = makeTextParser("t.txt", divisor);
    for (const std::string &piece : pieces)
        feedText(p, piece.data(), piece.size());
    return pagesOf(finishText(p));
}

std::string textError(const std::string &text)
{
    try {
        textPages({text});
    } catch (const PagingError &e) {
        EXPECT_EQ(e.status, EXIT_INPUT);
        return e.what();
    }
    return "";
}

std::string tempPath(const std::string &name)
{
    return testing::TempDir() + "paging_parse_" + std::to_string(getpid()) + "_" + name;
}

} // namespace

TEST(FrameList, ExpandsCountsRangesAndSteps)
{
    const std::vector<std::pair<std::string, Frames>> cases = {
        {"4", {4}},
        {"1-8", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1,2,4,8", {1, 2, 4, 8}},
        {"1-4,8,16", {1, 2, 3, 4, 8, 16}},
        {"1000-5000:1000", {1000, 2000, 3000, 4000, 5000}},
        {"10-35:10", {10, 20, 30}},
        {"8,4,4,1-2", {1, 2, 4, 8}},
        {"7-7", {7}},
        {"4294967280", {4294967280u}},
    };
    for (const auto &[text, frames] : cases)
        EXPECT_EQ(parseFrameList(text), frames) << text;
}

TEST(FrameList, RejectsBadListsAsUsageErrors)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "bad frame list \"\": empty"},
        {"0", "zero frames in \"0\""},
        {"0-3", "zero frames in \"0-3\""},
        {"3-1", "range \"3-1\" runs backwards"},
        {"a", "\"a\" is not a frame count or range"},
        {"1,,2", "\"\" is not a frame count or range"},
        {"1-", "\"1-\" is not a frame count or range"},
        {"-3", "\"-3\" is not a frame count or range"},
        {"1-5:0", "range \"1-5:0\" has step 0"},
        {"1-5:", "\"1-5:\" has no whole step after ':'"},
        {"5:2", "a step belongs to a range"},
        {"1-2-3", "\"1-2-3\" is not a frame count or range"},
        {"4x", "\"4x\" is not a frame count or range"},
        {"99999999999999999999999", "is not a frame count or range"},
        {"1-200000", "more than 100000 frame counts"},
        {"4294967281", "more than 4294967280 frames"},
        {"1\x1b", "\"1\\x1b\" is not a frame count"},
    };
    for (const auto &[text, expected] : cases) {
        std::string message;
        EXPECT_EQ(statusOf([](const std::string &t) { parseFrameList(t); }, text, &message), EXIT_USAGE) << text;
        EXPECT_NE(message.find(expected), std::string::npos) << text << ": " << message;
    }
}

namespace {

std::vector<std::string> labels(const std::vector<PolicyChoice> &choices)
{
    std::vector<std::string> out;
    for (const PolicyChoice &c : choices)
        out.push_back(c.label);
    return out;
}

} // namespace

TEST(PolicyList, NamesParametersAndAll)
{
    using L = std::vector<std::string>;
    EXPECT_EQ(parsePolicyList("all").size(), allPolicies().size());
    EXPECT_EQ(labels(parsePolicyList("opt,fifo,opt")), (L{"opt", "fifo"}));
    EXPECT_EQ(labels(parsePolicyList("random(seed=7),lru,random")), (L{"random(seed=7)", "lru", "random"}));
    // A seed not given takes --seed; one given keeps its own.
    std::vector<PolicyChoice> seeded = parsePolicyList("random,random(seed=3)", 42);
    EXPECT_EQ(seeded[0].params[0].whole, 42u);
    EXPECT_EQ(seeded[1].params[0].whole, 3u);
    EXPECT_EQ(parsePolicyList("random(seed=18446744073709551615)")[0].params[0].whole, UINT64_MAX);
    // Names are read whatever their case, and labelled as written in lower case.
    EXPECT_EQ(labels(parsePolicyList("LRU,Fifo,lru,LRU-K(k=3),Aging(bits=1-2)")),
              (L{"lru", "fifo", "lru-k(k=3)", "aging(bits=1)", "aging(bits=2)"}));
    EXPECT_EQ(parsePolicyList("ALL").size(), allPolicies().size());
}

TEST(PolicyList, BadListsAreUsageErrorsThatNameTheFault)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fifo,lfru", "unknown policy \"lfru\""},
        {"fifo,LFRU", "unknown policy \"LFRU\""},
        {"LRU,All", "all stands alone"},
        {"fifo,", "unknown policy \"\""},
        {"", "unknown policy \"\""},
        {"fifo(x=1)", "policy fifo takes no parameters"},
        {"random(sed=1)", "policy random has no parameter \"sed\" (it has: seed)"},
        {"random(seed=1,seed=2)", "is given seed twice"},
        {"random(seed=-1)", "random parameter seed must be a whole number from 0 to 18446744073709551615, not \"-1\""},
        {"random(seed=18446744073709551616)", "not \"18446744073709551616\""},
        {"random(seed=)", "not \"\""},
        {"random(seed=1", "bad policy"},
        {"random()", "bad policy"},
        {"random(seed)", "bad policy"},
        {"random(seed=1)x", "bad policy"},
    };
    for (const auto &[text, expected] : cases) {
        std::string message;
        EXPECT_EQ(statusOf([](const std::string &t) { parsePolicyList(t); }, text, &message), EXIT_USAGE) << text;
        EXPECT_NE(message.find(expected), std::string::npos) << text << ": " << message;
    }
}

TEST(Numbers, OneRuleForWholeAndRealNumbers)
{
    std::uint64_t whole = 0;
    for (const char *bad :
         {"", "-1", "+1", " 1", "1 ", "0x10", "1e3", "18446744073709551616", "99999999999999999999999"})
        EXPECT_FALSE(parseDecimal(bad, &whole)) << bad;
    EXPECT_TRUE(parseDecimal("18446744073709551615", &whole));
    EXPECT_EQ(whole, UINT64_MAX);
    EXPECT_TRUE(parseDecimal("007", &whole));
    EXPECT_EQ(whole, 7u);

    double real = 0;
    for (const char *bad :
         {"", " 1.0", "1.0 ", "0x1p3", "inf", "nan", "-1", "+1", ".", "e5", "1e", "1e+", "1,5", "1e999"})
        EXPECT_FALSE(parseReal(bad, &real)) << bad;
    const std::pair<const char *, double> good[] = {{"1", 1.0},  {"0.5", 0.5},   {".5", 0.5},
                                                    {"5.", 5.0}, {"1e-3", 1e-3}, {"2.5E+2", 250.0}};
    for (auto [text, value] : good) {
        EXPECT_TRUE(parseReal(text, &real)) << text;
        EXPECT_EQ(real, value) << text;
    }
    for (const char *bad : {"", "k", "1.5k", "16kb", "16 k", "-1k", "1t", "17179869184g", "0x10"})
        EXPECT_FALSE(parseByteSize(bad, &whole)) << bad;
    const std::pair<const char *, std::uint64_t> sizes[] = {{"4096", 4096},
                                                            {"16k", 16384},
                                                            {"16K", 16384},
                                                            {"64KiB", 65536},
                                                            {"1m", 1u << 20},
                                                            {"4g", 4ull << 30},
                                                            {"17179869183g", 17179869183ull << 30}};
    for (auto [text, value] : sizes) {
        EXPECT_TRUE(parseByteSize(text, &whole)) << text;
        EXPECT_EQ(whole, value) << text;
    }
    EXPECT_EQ(formatReal(0.1), "0.1");
    EXPECT_EQ(quoteBytes(std::string("a\"b\\\x00\x1b\xff", 7)), "\"a\\\"b\\\\\\x00\\x1b\\xff\"");
}

TEST(Numbers, ARealGivenAsAValueHasOneWhereItsTextWouldRead)
{
    const std::pair<double, const char *> cases[] = {
        {0.5, "0.5"},
        {0.0, "0.0"},
        {1e300, "1e+300"},
        {-0.0, "-0.0"},
        {-0.5, "-0.5"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {1e-320, "1e-320"},
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
    };
    for (auto [value, text] : cases) {
        double read = 0;
        const bool reads = parseReal(text, &read);
        GivenReal given = givenReal(value, text);
        EXPECT_EQ(given.value.has_value(), reads) << text;
        if (reads) {
            EXPECT_EQ(*given.value, read) << text;
        }
        EXPECT_EQ(given.written, text);
    }
}

namespace {

// The usage error optionsOf fails with for s, or "" where it does not fail.
std::string optionsError(const Settings &s)
{
    try {
        optionsOf(s);
    } catch (const PagingError &e) {
        EXPECT_EQ(e.status, EXIT_USAGE);
        return e.what();
    }
    return "";
}

// The usage error the command line "paging -q ARGS" fails with.
std::string commandLineError(const std::vector<const char *> &args)
{
    std::vector<const char *> argv = {"paging", "-q"};
    for (const char *a : args)
        argv.push_back(a);
    try {
        parseCommandLine(static_cast<int>(argv.size()), argv.data());
    } catch (const PagingError &e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(Options, NumbersGivenAsValuesFailAsTheirTextOnTheCommandLine)
{
    // Each case's settings over a trace of the caller's, and the command
    // line that gives them as text.
    std::deque<std::pair<Settings, std::vector<const char *>>> cases;
    auto given = [&](std::vector<const char *> args) -> Settings & {
        cases.emplace_back(Settings{}, std::move(args));
        cases.back().first.ownTrace = true;
        return cases.back().first;
    };
    using Wholes = std::vector<GivenWhole>;
    given({"-f", "1,0,3", "1"}).frameCounts = Wholes{{1, "1"}, {0, "0"}, {3, "3"}};
    given({"--frames=2,-2", "1"}).frameCounts = Wholes{{2, "2"}, {std::nullopt, "-2"}};
    given({"-f", "5000000000", "1"}).frameCounts = Wholes{{5000000000, "5000000000"}};
    given({"-f", "", "1"}).frameCounts = Wholes{};
    given({"--seed=-1", "1"}).seed = GivenWhole{std::nullopt, "-1"};
    given({"--warmup", "7.5", "1"}).warmup = GivenWhole{std::nullopt, "7.5"};
    given({"--warmup", "100%", "1"}).warmupPercent = givenReal(100.0, "100%");
    given({"--sample", "nan", "1"}).sample = givenReal(std::numeric_limits<double>::quiet_NaN(), "nan");
    given({"--sample", "0", "1"}).sample = givenReal(0.0, "0");
    given({"--sample-size", "0", "1"}).sampleSize = GivenWhole{0, "0"};
    given({"--window", "5", "1"}).window = GivenWhole{5, "5"};
    Settings &window = given({"--analyze", "--window", "0", "1"});
    window.analyze = true;
    window.window = GivenWhole{0, "0"};
    Settings &steps = given({"--steps", "-f", "20000", "1"});
    steps.steps = "table";
    steps.frameCounts = Wholes{{20000, "20000"}};
    given({"1", "-g", "lab"}).pageArgs = {"1"};
    given({"--format", "x", "1"}).format = "x";
    given({"--format", "x\ny", "1"}).format = "x\ny";
    Settings &provenance = given({"--provenance", "--no-provenance", "1"});
    provenance.provenance = provenance.noProvenance = true;
    for (const auto &[settings, args] : cases) {
        const std::string expected = commandLineError(args);
        EXPECT_FALSE(expected.empty()) << args[0];
        EXPECT_EQ(optionsError(settings), expected);
    }
}

TEST(Options, FrameCountsGivenAsNumbersAreSortedWithoutRepeats)
{
    Settings s;
    s.ownTrace = true;
    s.frameCounts = {{8, "8"}, {2, "2"}, {8, "8"}, {4, "4"}};
    EXPECT_EQ(optionsOf(s).frames, (Frames{2, 4, 8}));
    s.analyze = true;
    EXPECT_EQ(optionsOf(s).frames, (Frames{2, 4, 8}));
    s.frameCounts.reset();
    EXPECT_TRUE(optionsOf(s).frames.empty());
}

TEST(TextTrace, ReadsNumbersCommentsAndWhiteSpace)
{
    using P = std::vector<std::uint64_t>;
    EXPECT_EQ(textPages({"7 0 1\n2\t0\r\n3"}), (P{7, 0, 1, 2, 0, 3}));
    EXPECT_EQ(textPages({"# heading\n1 # one\n#\n2#two\n 3"}), (P{1, 2, 3}));
    EXPECT_EQ(textPages({"18446744073709551615 0"}), (P{18446744073709551615ull, 0}));
    // Tokens split across pieces.
    EXPECT_EQ(textPages({"12", "34 5", "", "6\n# co", "mment 9\n7"}), (P{1234, 56, 7}));
    EXPECT_EQ(textPages({"0 9 10 19 20 137"}, 10), (P{0, 0, 1, 1, 2, 13}));
    // A number too long for the fast path, ended by a comment.
    EXPECT_EQ(textPages({"00000000000000000000007# 5 6\n8"}), (P{7, 8}));
}

TEST(TextTrace, ErrorsNameTheLineAndToken)
{
    EXPECT_EQ(textError("1 2\n3 7x 4\n"), "t.txt:2: not a page number: \"7x\"");
    EXPECT_EQ(textError("\n\n\n-1"), "t.txt:4: not a page number: \"-1\"");
    EXPECT_EQ(textError("18446744073709551616"), "t.txt:1: page number too large: \"18446744073709551616\"");
    EXPECT_EQ(textError("# only a comment\n \n"), "t.txt: no references");
    EXPECT_EQ(textError(""), "t.txt: no references");
    EXPECT_EQ(textError("1 0x10"), "t.txt:1: not a page number: \"0x10\"");
    // A bad token is reported alone, not run together with the next one.
    EXPECT_EQ(textError("\xff\xff"
                        "12 34 18446744073709551616"),
              "t.txt:1: not a page number: \"\\xff\\xff12\"");
    // Bytes that cannot be shown are escaped; a token fails at its first bad
    // byte, so an endless one (a device of zeros) ends the parse at once.
    EXPECT_EQ(textError(std::string("12\0\0", 4)), "t.txt:1: not a page number: \"12\\x00\\x00\"");
    EXPECT_EQ(textError("5 \x1b[31m"), "t.txt:1: not a page number: \"\\x1b[31m\"");
    EXPECT_EQ(textError("1\n#x\nab\n5"), "t.txt:3: not a page number: \"ab\"");
    std::string longToken(100, 'z');
    EXPECT_EQ(textError(longToken), "t.txt:1: not a page number: \"" + std::string(40, 'z') + "...\"");
}

TEST(TextTrace, ReadsFilesAndReportsMissingOnes)
{
    std::string path = tempPath("trace_ok.txt");
    std::ofstream(path) << "5 6 5\n";
    EXPECT_EQ(pagesOf(readTextTrace(path, 1)), (std::vector<std::uint64_t>{5, 6, 5}));
    try {
        readTextTrace(tempPath("no_such_trace.txt"), 1);
        FAIL();
    } catch (const PagingError &e) {
        EXPECT_EQ(e.status, EXIT_INPUT);
        EXPECT_NE(std::string(e.what()).find("cannot read"), std::string::npos);
    }
}

namespace {

void writeOracle(const std::string &path, const std::vector<std::uint64_t> &ids, std::size_t extraBytes = 0)
{
    std::ofstream(path, std::ios::binary) << oracleRecords(ids) << std::string(extraBytes, '\0');
}

} // namespace

TEST(OracleTrace, ReadsIdsAndNamesATruncatedRecord)
{
    std::string path = tempPath("oracle.bin");
    std::vector<std::uint64_t> ids = {3, 0x0102030405060708ull, 3, UINT64_MAX};
    writeOracle(path, ids);
    EXPECT_EQ(pagesOf(readOracleTrace(path, 1)), ids);
    writeOracle(path, ids, 7);
    try {
        readOracleTrace(path, 1);
        FAIL();
    } catch (const PagingError &e) {
        EXPECT_EQ(e.status, EXIT_INPUT);
        EXPECT_NE(std::string(e.what()).find("byte offset 96"), std::string::npos) << e.what();
    }
    writeOracle(path, {});
    EXPECT_THROW(readOracleTrace(path, 1), PagingError);
}

TEST(Generators, AreReproducibleAndShaped)
{
    std::optional<std::uint64_t> seed;
    EXPECT_EQ(pagesOf(generateTrace("uniform:1000:50:3", &seed)), pagesOf(generateTrace("uniform:1000:50:3", &seed)));
    EXPECT_NE(pagesOf(generateTrace("uniform:1000:50:3", &seed)), pagesOf(generateTrace("uniform:1000:50:4", &seed)));
    EXPECT_EQ(pagesOf(generateTrace("uniform:1000:50", &seed)), pagesOf(generateTrace("uniform:1000:50:1", &seed)));
    Trace uniform = generateTrace("uniform:20000:50", &seed);
    EXPECT_EQ(uniform.pages.size(), 50u);
    EXPECT_FALSE(seed.has_value());

    Trace zipf = generateTrace("zipf:200000:1000:1.0:5", &seed);
    EXPECT_EQ(pagesOf(zipf), pagesOf(generateTrace("zipf:200000:1000:1.0:5", &seed)));
    std::map<std::uint64_t, std::uint64_t> counts;
    for (std::uint64_t p : pagesOf(zipf)) {
        ASSERT_LT(p, 1000u);
        counts[p]++;
    }
    std::vector<std::uint64_t> byCount;
    for (auto [page, count] : counts)
        byCount.push_back(count);
    std::sort(byCount.rbegin(), byCount.rend());
    // Harmonic weights: rank 1 takes 1/H(1000) = 13.4 % of the references,
    // rank 2 half of that.
    EXPECT_NEAR(static_cast<double>(byCount[0]) / 200000, 0.1336, 0.005);
    EXPECT_NEAR(static_cast<double>(byCount[1]) / static_cast<double>(byCount[0]), 0.5, 0.05);
    // The most popular page is not simply page 0.
    std::uint64_t top = 0;
    for (auto [page, count] : counts)
        if (count == byCount[0])
            top = page;
    EXPECT_NE(top, 0u);

    for (double x : {1.0, 2.0, 3.0, 10.0, 12345.0, 999999.0})
        for (double a : {0.5, 0.8, 1.0, 1.2, 2.5})
            EXPECT_NEAR(portablePowNeg(x, a) / std::pow(x, -a), 1.0, 1e-13) << x << " " << a;
}

TEST(Generators, PortableMathFollowsTheLibraryAndKeepsToItsRange)
{
    for (double t :
         {-0.999, -0.6, -0.25, -0.1, -1e-6, -1e-300, 1e-300, 1e-9, 0.01, 0.2499, 0.25, 0.5, 3.0, 1e6, 1e300}) {
        EXPECT_NEAR(portableLog1pOver(t) / (std::log1p(t) / t), 1.0, 1e-14) << t;
        if (std::fabs(t) < 700) {
            EXPECT_NEAR(portableExpm1Over(t) / (std::expm1(t) / t), 1.0, 1e-14) << t;
        }
    }
    EXPECT_EQ(portableLog1pOver(0), 1.0);
    EXPECT_EQ(portableExpm1Over(0), 1.0);
    EXPECT_EQ(portableLog1pOver(-1), HUGE_VAL);
    EXPECT_EQ(portableLog1pOver(HUGE_VAL), 0.0);
    EXPECT_EQ(portableExpm1Over(-HUGE_VAL), 0.0);
    // Far outside the doubles' range the exponent is not taken as an int.
    for (double y : {1e300, 1e4, HUGE_VAL})
        EXPECT_EQ(portableExp(y), HUGE_VAL) << y;
    for (double y : {-1e300, -1e4, -HUGE_VAL})
        EXPECT_EQ(portableExp(y), 0.0) << y;
    EXPECT_TRUE(std::isnan(portableExp(std::nan(""))));
}

TEST(Generators, LabSeedGivesTheLabString)
{
    std::optional<std::uint64_t> seed;
    Trace t = generateTrace("lab:1700000000", &seed);
    EXPECT_FALSE(seed.has_value());
    ASSERT_EQ(t.refs.size(), 320u);
    EXPECT_EQ(pagesOf(t), pagesOf(labTrace(1700000000)));
    generateTrace("lab", &seed);
    EXPECT_TRUE(seed.has_value());
}

TEST(Generators, BadSpecsAreUsageErrors)
{
    for (const char *spec : {"",
                             "lab:",
                             "lab:x",
                             "lab:1:2",
                             "uniform",
                             "uniform:10",
                             "uniform:0:5",
                             "uniform:10:0",
                             "uniform:10:5:1:2",
                             "zipf:10:5",
                             "zipf:10:5:0",
                             "zipf:10:5:-1",
                             "zipf:10:5:abc",
                             "zipf:10:5:inf",
                             "zipf:10:5:nan",
                             "normal:10:5",
                             "uniform:99999999999:5",
                             "zipf:10:5: 1.0",
                             "zipf:10:5:0x1p0",
                             "zipf:10:5:1e999",
                             "uniform:10:5:-1",
                             "uniform:10:5:18446744073709551616",
                             "lab:-1",
                             "uniform:-10:5"}) {
        std::string message;
        EXPECT_EQ(statusOf(
                      [](const std::string &s) {
                          std::optional<std::uint64_t> seed;
                          generateTrace(s, &seed);
                      },
                      spec, &message),
                  EXIT_USAGE)
            << spec;
        EXPECT_EQ(message.rfind("bad generator", 0), 0u) << message;
    }
}

namespace {

std::vector<bool> writesOf(const Trace &t)
{
    std::vector<bool> writes(t.refs.size(), false);
    for (std::size_t i = 0; i < t.refs.size(); i++)
        writes[i] = hasWrites(t) && isWrite(t.writes.data(), i);
    return writes;
}

std::string written(const std::string &name, const std::string &text)
{
    std::string path = tempPath(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// A reader's error message, or "" when it reads the trace.
template <class Read> std::string readError(Read read)
{
    try {
        read();
    } catch (const PagingError &e) {
        EXPECT_EQ(e.status, EXIT_INPUT);
        return e.what();
    }
    return "";
}

} // namespace

// A record is a write exactly when its time is its position in the file
// with bit 31 flipped, so that records timed by their position alone (all of
// them before writes were kept) and other tools' times read as reads: read
// whole, and fed a byte at a time.
TEST(OracleTrace, TellsAWriteByItsTime)
{
    struct Case {
        std::uint32_t time; // of the record at the case's index
        bool write;
    };
    const Case cases[] = {
        {0x80000000u, true},  // position 0, bit 31 flipped
        {1, false},           // its position
        {0x80000002u, true},  //
        {0x80000000u, false}, // bit 31 set, of another position
        {0xFFFFFFFFu, false}, //
        {0x00000000u, false}, // another tool's times
        {1700000000u, false}, //
        {0x80000007u, true},  //
        {0x00000007u, false}, // 8: its neighbour's
        {0x80000009u, true},  //
    };
    std::string records;
    std::vector<std::uint64_t> ids;
    std::vector<bool> want;
    for (const Case &c : cases) {
        ids.push_back(ids.size() % 3);
        records += oracleRecord(ids.back(), c.time, 1);
        want.push_back(c.write);
    }
    Trace whole = readOracleTrace(written("oracle_writes.bin", records), 1);
    EXPECT_EQ(pagesOf(whole), ids);
    EXPECT_EQ(writesOf(whole), want);
    OracleReader r = makeOracleReader("o.bin", 1);
    for (char byte : records)
        feedOracle(r, reinterpret_cast<const unsigned char *>(&byte), 1);
    Trace bytewise = finishOracle(r);
    EXPECT_EQ(pagesOf(bytewise), ids);
    EXPECT_EQ(writesOf(bytewise), want);
}

TEST(TextTrace, SuffixesMarkWritesInEveryPieceSplit)
{
    using P = std::vector<std::uint64_t>;
    using W = std::vector<bool>;
    const std::string text = "1w 2 3r\n4W 5w 6R#7w\n8w";
    // Whole, and cut at every byte: the fast path and the state machine agree.
    for (std::size_t cut = 0; cut <= text.size(); cut++) {
        TextTraceParser p = makeTextParser("t.txt", 1);
        feedText(p, text.data(), cut);
        feedText(p, text.data() + cut, text.size() - cut);
        Trace t = finishText(p);
        ASSERT_EQ(pagesOf(t), (P{1, 2, 3, 4, 5, 6, 8})) << cut;
        ASSERT_EQ(writesOf(t), (W{true, false, false, true, true, false, true})) << cut;
    }
    EXPECT_FALSE(hasWrites(traceOf({1, 2})));
    TextTraceParser reads = makeTextParser("t.txt", 1);
    feedText(reads, "1r 2R", 5);
    EXPECT_FALSE(hasWrites(finishText(reads)));
    for (const char *bad : {"1ww", "w", "1w2", "w1", "1x", "1rw"})
        EXPECT_EQ(textError(bad), std::string("t.txt:1: not a page number: \"") + bad + "\"") << bad;

    Trace args = tracePageArguments({"7", "0w", "1r", "0W"}, 1);
    EXPECT_EQ(pagesOf(args), (P{7, 0, 1, 0}));
    EXPECT_EQ(writesOf(args), (W{false, true, false, true}));
    for (const char *bad : {"w", "7ww", "x7"})
        EXPECT_EQ(statusOf([](const std::string &a) { tracePageArguments({a}, 1); }, bad), EXIT_USAGE) << bad;
}

// A textbook's string pasted as it is printed: commas between the pages,
// in one argument or cut at its spaces; messages count arguments, not pages.
TEST(TextTrace, PageArgumentsHoldCommaSeparatedLists)
{
    using P = std::vector<std::uint64_t>;
    using W = std::vector<bool>;
    const P want = {7, 0, 1, 2, 0};
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {"7,0,1,2,0"}, {"7, 0, 1, 2, 0"}, {"7,", "0,", "1,", "2,", "0"}, {"7", "0,1", "2 0"}, {",7,0,1,2,0,"}})
        EXPECT_EQ(pagesOf(tracePageArguments(args, 1)), want) << args[0];
    Trace marked = tracePageArguments({"7", "0w,1", "2W"}, 1);
    EXPECT_EQ(pagesOf(marked), (P{7, 0, 1, 2}));
    EXPECT_EQ(writesOf(marked), (W{false, true, false, true}));
    EXPECT_EQ(pagesOf(tracePageArguments({"70,15"}, 10)), (P{7, 1}));

    const struct {
        std::vector<std::string> args;
        const char *message;
    } bad[] = {
        {{"1", "2", "-3"}, "argument 3: not a page number: \"-3\""},
        {{"1", "7,x,2"}, "argument 2: not a page number: \"x\" (in \"7,x,2\")"},
        {{"7,,2"}, "argument 1: no page between two commas in \"7,,2\""},
        {{"1", ", "}, "argument 2: no page in \", \""},
        {{""}, "argument 1: no page in \"\""},
    };
    for (const auto &c : bad) {
        try {
            tracePageArguments(c.args, 1);
            ADD_FAILURE() << c.message;
        } catch (const PagingError &e) {
            EXPECT_EQ(e.status, EXIT_USAGE);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(TextTrace, NumbersOfEveryLengthReadAlikeWherePiecesAreCut)
{
    // Numbers of 1 to 20 digits with each kind of ending: read a word at a
    // time where 16 bytes are left in the piece, digit by digit elsewhere.
    using P = std::vector<std::uint64_t>;
    using W = std::vector<bool>;
    Rng rng = makeRng(3);
    const std::string ends[] = {" ", "\n", "#c\n", "w ", "\t", "R\r\n"};
    std::string text;
    P pages;
    W writes;
    for (std::size_t length = 1; length <= 20; length++)
        for (std::size_t k = 0; k < std::size(ends); k++) {
            std::string digits;
            for (std::size_t i = 0; i < length; i++)
                digits += static_cast<char>('0' + rngBelow(rng, 10));
            if (k == 0)
                digits[0] = '0';
            if (length == 20)
                digits = k % 2 ? "18446744073709551615" : "00000000000000000042";
            text += digits + ends[k];
            pages.push_back(std::stoull(digits));
            writes.push_back(k == 3);
        }
    for (std::size_t cut = 0; cut <= text.size(); cut++) {
        TextTraceParser p = makeTextParser("t.txt", 1);
        feedText(p, text.data(), cut);
        feedText(p, text.data() + cut, text.size() - cut);
        Trace t = finishText(p);
        ASSERT_EQ(pagesOf(t), pages) << cut;
        ASSERT_EQ(writesOf(t), writes) << cut;
    }
    // A number that runs into a bad byte fails whether or not the word holds
    // the whole token.
    for (const char *bad : {"12345678x 0000000000000000", "1234567812345x 000000000000", "1234567-000000000000000"})
        EXPECT_EQ(textError(bad).substr(0, 26), "t.txt:1: not a page number") << bad;
}

TEST(LineTraces, ReadAccessesAndNameTheBadLine)
{
    using P = std::vector<std::uint64_t>;
    using W = std::vector<bool>;
    Trace rw = readRwTrace(written("t.rw", "# teaching form\n0x1000 R\n4096 w\n\n  0X2fff\tW  # x\r\n8192 r"), 4096);
    EXPECT_EQ(pagesOf(rw), (P{1, 1, 2, 2}));
    EXPECT_EQ(writesOf(rw), (W{false, true, true, false}));
    const std::pair<const char *, const char *> badRw[] = {
        {"0x10 R\n7\n", "t.rw:2: expected ADDRESS R or ADDRESS W: \"7\""},
        {"0x10 X\n", "t.rw:1: expected R or W after the address: \"0x10 X\""},
        {"0x10 R W\n", "t.rw:1: expected R or W after the address: \"0x10 R W\""},
        {"0xg R\n", "t.rw:1: not an address: \"0xg R\""},
        {"-5 R\n", "t.rw:1: not an address: \"-5 R\""},
        {"0x10000000000000000 R", "t.rw:1: not an address"},
        {"# nothing\n", "t.rw: no references"},
    };
    for (const auto &[text, expected] : badRw) {
        std::string path = written("t.rw", text);
        EXPECT_EQ(readError([&] { readRwTrace(path, 1); }).rfind(tempPath(expected), 0), 0u) << text;
    }

    // Lackey: an access over a page boundary touches both pages; M reads
    // them and then writes them; size 0 touches its own page; other lines
    // are valgrind's or the program's and are skipped.
    const std::string lackey = "==1== Lackey\nI  00001ffe,4\n S 00003000,8\n M 00004ffc,8\n L 00006000,0\n"
                               "Loading...\nI am the program\n--1-- note\n";
    Trace all = readLackeyTrace(written("t.lackey", lackey), 4096, true);
    EXPECT_EQ(pagesOf(all), (P{1, 2, 3, 4, 5, 4, 5, 6}));
    EXPECT_EQ(writesOf(all), (W{false, false, true, false, false, true, true, false}));
    Trace data = readLackeyTrace(tempPath("t.lackey"), 4096, false);
    EXPECT_EQ(pagesOf(data), (P{3, 4, 5, 4, 5, 6}));
    const std::pair<const char *, const char *> badLackey[] = {
        {" S 0000zz00,8\n", "t.lackey:1: not a lackey access"},
        {"I  00001000\n", "t.lackey:1: not a lackey access"},
        {" L 00001000,-1\n", "t.lackey:1: not a lackey access"},
        {" L ffffffffffffffff,2\n", "t.lackey:1: access runs past the end of the address space"},
        {" L 00001000,99999999\n", "t.lackey:1: access larger than 1048576 bytes"},
        {"==1== only\n", "t.lackey: no references"},
    };
    for (const auto &[text, expected] : badLackey) {
        std::string path = written("t.lackey", text);
        EXPECT_EQ(readError([&] { readLackeyTrace(path, 4096, true); }).rfind(tempPath(expected), 0), 0u) << text;
    }
    EXPECT_NE(readError([&] {
                  readRwTrace(written("t.rw", std::string(5000, '1') + " R\n"), 1);
              }).find(":1: line longer than 4096 bytes"),
              std::string::npos);
}

// The accesses of a lackey trace touch no more pages, all told, than the
// limit allows through the end of each line, which counts valgrind's lines
// too; a modify counts its pages twice, a fetch left out not at all.
TEST(LineTraces, LackeyAccessesTouchNoMorePagesThanTheLimit)
{
    const ExpansionLimit perByte{0, 1}, ten{10, 0};
    const struct {
        const char *text;
        ExpansionLimit limit;
        bool instructions;
        std::string error; // empty: read whole
    } cases[] = {
        {" L 0,7\n", perByte, true, ""},
        {" L 0,8\n", perByte, true,
         "t.lackey:1: the lines so far split into 8 references, more than the 7 allowed (0, and 1 for each of the 7 "
         "bytes read); --max-expanded N allows N"},
        {"==1== x\n L 0,15\n", perByte, true, ""},
        {" M 0,3\n", perByte, true, ""},
        {" M 0,4\n", perByte, true, "t.lackey:1: the lines so far split into 8 references, more than the 7 "},
        {"I  0,99\n L 0,8\n", perByte, false, ""},
        {"I  0,99\n L 0,8\n", perByte, true, "t.lackey:1: the lines so far split into 99 references, more than the 8 "},
        {" L 0,7\n L 0,3", ten, true, ""},
        {" L 0,7\n L 0,4", ten, true,
         "t.lackey:2: the lines so far split into 11 references, more than the 10 that --max-expanded allows"},
    };
    // The usage error of the read, or "" when it reads the trace.
    auto limitError = [](const std::string &text, bool instructions, const ExpansionLimit &limit) {
        try {
            readLackeyTrace(written("t.lackey", text), 1, instructions, {}, limit);
        } catch (const PagingError &e) {
            EXPECT_EQ(e.status, EXIT_USAGE);
            return std::string(e.what());
        }
        return std::string();
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string error = limitError(c.text, c.instructions, c.limit);
        EXPECT_EQ(error.substr(0, tempPath(c.error).size()), c.error.empty() ? "" : tempPath(c.error));
        EXPECT_EQ(error.empty(), c.error.empty()) << error;
    }
    // By default any trace holds a modify of the largest access at
    // --page-size 1, which reads and writes 2^20 pages; what the bytes read
    // allow beyond it is 16 a byte.
    EXPECT_EQ(readLackeyTrace(written("t.lackey", " M 0,1048576\n"), 1, true).refs.size(), EXPANDED_ALLOWANCE);
    EXPECT_NE(limitError(" M 0,1048576\n L 0,2000\n", true, {})
                  .find("t.lackey:2: the lines so far split into 2099152 references, more than the 2097520 "),
              std::string::npos);
}

TEST(PolicyList, RangedParametersSweep)
{
    using L = std::vector<std::string>;
    EXPECT_EQ(labels(parsePolicyList("ws(tau=1-5:2),lru")), (L{"ws(tau=1)", "ws(tau=3)", "ws(tau=5)", "lru"}));
    EXPECT_EQ(labels(parsePolicyList("pff(threshold=4-4)")), (L{"pff(threshold=4)"}));
    EXPECT_EQ(parsePolicyList("aging(period=1-2,bits=3-4)").size(), 4u);
    const std::pair<const char *, const char *> bad[] = {
        {"ws(tau=5-1)", "range \"5-1\" runs backwards"},
        {"ws(tau=0-2)", "ws parameter tau must be a whole number from 1"},
        {"ws(tau=1-3:0)", "has step 0"},
        {"ws(tau=1-20000)", "sweeps more than 10000 choices"},
        {"fifo(tau=1-2)", "policy fifo takes no parameters"},
    };
    for (const auto &[text, expected] : bad) {
        std::string message;
        EXPECT_EQ(statusOf([](const std::string &t) { parsePolicyList(t); }, text, &message), EXIT_USAGE) << text;
        EXPECT_NE(message.find(expected), std::string::npos) << text << ": " << message;
    }
}

TEST(Generators, DrawnWritesAreReproducible)
{
    Trace a = uniformTrace(10000, 50, 3), b = uniformTrace(10000, 50, 3);
    drawWrites(a, 0.25, 9);
    drawWrites(b, 0.25, 9);
    EXPECT_EQ(writesOf(a), writesOf(b));
    std::vector<bool> w = writesOf(a);
    auto count = static_cast<double>(std::count(w.begin(), w.end(), true));
    EXPECT_NEAR(count / 10000, 0.25, 0.02);
    drawWrites(b, 0.25, 10);
    EXPECT_NE(writesOf(a), writesOf(b));
    drawWrites(b, 0, 9);
    EXPECT_FALSE(hasWrites(b));
    drawWrites(b, 1, 9);
    w = writesOf(b);
    EXPECT_EQ(std::count(w.begin(), w.end(), true), 10000);
}

// Json strings are always UTF-8: well-formed sequences pass, and every byte
// of an ill-formed one (a lone continuation, an overlong form, a surrogate,
// a sequence cut short, a value past U+10FFFF) is shown as the text \xNN.
TEST(Text, JsonStringsAreValidUtf8)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"tab\there\n", "\"tab\\u0009here\\u000a\""},
        {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80\""},
        {"n\xff", "\"n\\\\xff\""},
        {"\xc0\xaf", "\"\\\\xc0\\\\xaf\""},
        {"\xed\xa0\x80", "\"\\\\xed\\\\xa0\\\\x80\""},
        {"\xe4\xb8", "\"\\\\xe4\\\\xb8\""},
        {"\xf4\x90\x80\x80", "\"\\\\xf4\\\\x90\\\\x80\\\\x80\""},
    };
    for (const auto &[text, json] : cases)
        EXPECT_EQ(jsonString(text), json) << text;
}
