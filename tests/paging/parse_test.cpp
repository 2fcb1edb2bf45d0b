// Reading what the user gives: frame and policy lists, text and oracle
// traces, generator specs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include "cli.h"
#include "error.h"
#include "generators.h"
#include "sources.h"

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
    TextTraceParser p = makeTextParser("t.txt", ValueMap{divisor});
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
    return testing::TempDir() + name;
}

}  // namespace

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
    for (const char *text : {"", "0", "0-3", "3-1", "a", "1,,2", "1-", "-3", "1-5:0", "1-5:", "5:2", "1-2-3", "4x",
                             "99999999999999999999999", "1-200000", "4294967281"}) {
        std::string message;
        EXPECT_EQ(statusOf([](const std::string &t) { parseFrameList(t); }, text, &message), EXIT_USAGE) << text;
        EXPECT_NE(message.find(text), std::string::npos) << message;
    }
}

TEST(PolicyList, NamesAllAndErrors)
{
    EXPECT_EQ(parsePolicyList("all").size(), 8u);
    EXPECT_EQ(parsePolicyList("opt,fifo,opt"), (std::vector<Policy>{Policy::opt, Policy::fifo}));
    std::string message;
    EXPECT_EQ(statusOf([](const std::string &t) { parsePolicyList(t); }, "fifo,lfru", &message), EXIT_USAGE);
    EXPECT_NE(message.find("\"lfru\""), std::string::npos);
    EXPECT_EQ(statusOf([](const std::string &t) { parsePolicyList(t); }, "fifo,"), EXIT_USAGE);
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
    EXPECT_EQ(textError("\xff\xff" "12 34 18446744073709551616"), "t.txt:1: not a page number: \"\xff\xff" "12\"");
    EXPECT_EQ(textError("1\n#x\nab\n5"), "t.txt:3: not a page number: \"ab\"");
    std::string longToken(100, 'z');
    EXPECT_EQ(textError(longToken), "t.txt:1: not a page number: \"" + std::string(40, 'z') + "...\"");
}

TEST(TextTrace, ReadsFilesAndReportsMissingOnes)
{
    std::string path = tempPath("trace_ok.txt");
    std::ofstream(path) << "5 6 5\n";
    EXPECT_EQ(pagesOf(readTextTrace(path, {})), (std::vector<std::uint64_t>{5, 6, 5}));
    try {
        readTextTrace(tempPath("no_such_trace.txt"), {});
        FAIL();
    } catch (const PagingError &e) {
        EXPECT_EQ(e.status, EXIT_INPUT);
        EXPECT_NE(std::string(e.what()).find("cannot read"), std::string::npos);
    }
}

namespace {

void writeOracle(const std::string &path, const std::vector<std::uint64_t> &ids, std::size_t extraBytes = 0)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    for (std::size_t i = 0; i < ids.size(); i++) {
        unsigned char rec[24] = {};
        for (int b = 0; b < 4; b++)
            rec[b] = static_cast<unsigned char>(i >> (8 * b));
        for (int b = 0; b < 8; b++)
            rec[4 + b] = static_cast<unsigned char>(ids[i] >> (8 * b));
        rec[12] = 1;
        for (int b = 16; b < 24; b++)
            rec[b] = 0xFF;  // next access -1
        std::fwrite(rec, 1, sizeof rec, f);
    }
    for (std::size_t i = 0; i < extraBytes; i++)
        std::fputc(0, f);
    std::fclose(f);
}

}  // namespace

TEST(OracleTrace, ReadsIdsAndNamesATruncatedRecord)
{
    std::string path = tempPath("oracle.bin");
    std::vector<std::uint64_t> ids = {3, 0x0102030405060708ull, 3, UINT64_MAX};
    writeOracle(path, ids);
    EXPECT_EQ(pagesOf(readOracleTrace(path, {})), ids);
    writeOracle(path, ids, 7);
    try {
        readOracleTrace(path, {});
        FAIL();
    } catch (const PagingError &e) {
        EXPECT_EQ(e.status, EXIT_INPUT);
        EXPECT_NE(std::string(e.what()).find("byte offset 96"), std::string::npos) << e.what();
    }
    writeOracle(path, {});
    EXPECT_THROW(readOracleTrace(path, {}), PagingError);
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
    for (const char *spec : {"", "lab:", "lab:x", "lab:1:2", "uniform", "uniform:10", "uniform:0:5", "uniform:10:0",
                             "uniform:10:5:1:2", "zipf:10:5", "zipf:10:5:0", "zipf:10:5:-1", "zipf:10:5:abc",
                             "zipf:10:5:inf", "zipf:10:5:nan", "normal:10:5", "uniform:99999999999:5"}) {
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
