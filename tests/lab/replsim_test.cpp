// The policies of replsim on chosen page strings: fault counts and the frame
// table they leave, the rate line for every possible fault count, and the
// menu choice reader.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "expected_rate.h"
#include "process.h"
#include "replsim.h"

namespace {

// Fills page_num with prefix, then repeats fill up to the last reference,
// which is last when given.
void setString(const std::vector<int> &prefix, int fill, int last = -1)
{
    for (int i = 0; i < OPTION; i++)
        page_num[i] = i < static_cast<int>(prefix.size()) ? prefix[static_cast<size_t>(i)] : fill;
    if (last >= 0)
        page_num[OPTION - 1] = last;
}

std::vector<int> framePages()
{
    std::vector<int> pages;
    for (const Block &b : blocks)
        pages.push_back(b.page);
    return pages;
}

std::string runQuietly(void (*policy)())
{
    testing::internal::CaptureStdout();
    policy();
    return testing::internal::GetCapturedStdout();
}

struct PolicyCase {
    const char *what;
    void (*policy)();
    std::vector<int> prefix;
    int fill;
    int last;
    int faults;
    std::vector<int> frames; // after the run; EMPTY for frames never filled
};

const std::vector<PolicyCase> &policyCases()
{
    static const std::vector<PolicyCase> cases = {
        {"FIFO one page", FIFO, {}, 6, -1, 1, {6, EMPTY, EMPTY, EMPTY}},
        {"FIFO page 0 first is a fault", FIFO, {}, 0, -1, 1, {0, EMPTY, EMPTY, EMPTY}},
        {"FIFO three distinct pages", FIFO, {1, 2, 3, 1, 2, 3}, 2, -1, 3, {1, 2, 3, EMPTY}},
        {"FIFO evicts frame 0 then frame 1", FIFO, {1, 2, 3, 4, 1, 5, 1}, 1, -1, 6, {5, 1, 3, 4}},
        {"FIFO hits keep the order", FIFO, {1, 2, 3, 4, 1, 1, 5, 6}, 6, -1, 6, {5, 6, 3, 4}},
        {"LRU one page", LRU, {}, 0, -1, 1, {0, EMPTY, EMPTY, EMPTY}},
        {"LRU four distinct pages", LRU, {4, 3, 2, 1, 4, 3}, 3, -1, 4, {2, 1, 4, 3}},
        {"LRU evicts the least recent", LRU, {1, 2, 3, 4, 1, 5}, 5, -1, 5, {3, 4, 1, 5}},
        {"LRU hit on frame 0 moves it up", LRU, {1, 2, 3, 4, 1, 6, 7}, 7, -1, 6, {4, 1, 6, 7}},
        {"LRU hit on top keeps the order", LRU, {1, 2, 3, 4, 4, 4}, 4, -1, 4, {1, 2, 3, 4}},
        {"OPT one page", OPT, {}, 0, -1, 1, {0, EMPTY, EMPTY, EMPTY}},
        {"OPT evicts the farthest next use", OPT, {1, 2, 3, 4, 5, 1, 2, 3, 4}, 4, -1, 6, {4, 2, 3, 5}},
        {"OPT repeat at the start is a hit", OPT, {7, 7, 8, 9, 10}, 10, -1, 4, {7, 8, 9, 10}},
        {"OPT fault at the last reference", OPT, {1, 2, 3, 4}, 4, 9, 5, {9, 2, 3, 4}},
        {"OPT never-used-again ties go to the lowest frame", OPT, {1, 2, 3, 4, 5, 6}, 1, -1, 6, {1, 6, 3, 4}},
    };
    return cases;
}

} // namespace

TEST(ReplsimPolicy, GoldenStrings)
{
    for (const PolicyCase &c : policyCases()) {
        SCOPED_TRACE(c.what);
        setString(c.prefix, c.fill, c.last);
        runQuietly(c.policy);
        EXPECT_EQ(fault, c.faults);
        EXPECT_EQ(framePages(), c.frames);
    }
}

TEST(ReplsimPolicy, FramesOfAnEarlierRunNeverMatch)
{
    setString({0, 1, 2, 3}, 3);
    runQuietly(FIFO);
    // The frames now hold 0..3; a fresh run must fault on each of them again.
    for (void (*policy)() : {FIFO, LRU, OPT}) {
        setString({3, 2, 1, 0}, 0);
        runQuietly(policy);
        EXPECT_EQ(fault, 4);
    }
}

TEST(ReplsimPolicy, RunsAreRepeatableAndIndependent)
{
    std::srand(7);
    labAddresses(page_queue, LabStep::emitThenAdvance);
    for (int i = 0; i < OPTION; i++)
        page_num[i] = page_queue[i] / 10;
    std::string fifo = runQuietly(FIFO);
    EXPECT_EQ(runQuietly(FIFO), fifo);
    runQuietly(OPT);
    runQuietly(LRU);
    EXPECT_EQ(runQuietly(FIFO), fifo);
    EXPECT_EQ(fifo.rfind("FIFO", 0), 0u);
}

TEST(ReplsimPolicy, OptNeverWorseThanFifoOrLru)
{
    for (unsigned seed = 1; seed <= 300; seed++) {
        std::srand(seed);
        if (seed % 2 == 0) {
            labAddresses(page_queue, LabStep::emitThenAdvance);
            for (int i = 0; i < OPTION; i++)
                page_num[i] = page_queue[i] / 10;
        } else {
            int pages = 5 + static_cast<int>(seed % 12);
            for (int &p : page_num)
                p = std::rand() % pages;
        }
        runQuietly(FIFO);
        int fifoFaults = fault;
        runQuietly(LRU);
        int lruFaults = fault;
        runQuietly(OPT);
        ASSERT_LE(fault, fifoFaults) << "seed " << seed;
        ASSERT_LE(fault, lruFaults) << "seed " << seed;
    }
}

TEST(ReplsimReport, EveryFaultCountPrintsItsRate)
{
    for (int count = 0; count <= OPTION; count++) {
        fault = count;
        testing::internal::CaptureStdout();
        report("LRU");
        std::string line = testing::internal::GetCapturedStdout();
        ASSERT_EQ(line.substr(0, 3), "LRU");
        size_t tail = line.size() - 5; // "d.dd\n"
        EXPECT_EQ(line.substr(tail, 4), expectedRate(count)) << count << " faults";
        EXPECT_EQ(radio, static_cast<float>(count) / 320.0f);
    }
    // Exact halves go to even; these eight differ from a double quotient.
    const std::pair<int, const char *> known[] = {{40, "0.12"},  {120, "0.38"}, {200, "0.62"}, {280, "0.88"},
                                                  {24, "0.08"},  {72, "0.22"},  {104, "0.32"}, {136, "0.43"},
                                                  {168, "0.52"}, {232, "0.73"}, {248, "0.77"}, {312, "0.98"},
                                                  {0, "0.00"},   {8, "0.03"},   {160, "0.50"}, {320, "1.00"}};
    for (auto [count, text] : known)
        EXPECT_EQ(expectedRate(count), text) << count;
}

namespace {

// Runs readChoice over input until EOF; each result is the choice read, or
// "?" for a token that was not a number.
std::vector<std::string> readAll(const std::string &input)
{
    FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    if (input.empty())
        in = std::tmpfile();
    std::vector<std::string> got;
    int choice = 0;
    for (int calls = 0; calls < 100; calls++) {
        int rc = readChoice(in, &choice);
        if (rc == EOF)
            break;
        got.push_back(rc == 1 ? std::to_string(choice) : "?");
    }
    std::fclose(in);
    return got;
}

} // namespace

TEST(ReplsimChoice, ReadsLikeScanfAndSurvivesJunk)
{
    using V = std::vector<std::string>;
    const std::string imax = std::to_string(INT_MAX), imin = std::to_string(INT_MIN);
    const std::vector<std::pair<std::string, V>> cases = {
        {"", {}},
        {"  \n\t \n", {}},
        {"1 2 3 0", {"1", "2", "3", "0"}},
        {"\n\n 7\n", {"7"}},
        {"-1 +4 004", {"-1", "4", "4"}},
        {"x 1\n2", {"?", "2"}},
        {"12abc 5\n3", {"12", "?", "3"}},
        {"-\n+\n- 3\n6", {"?", "?", "?", "6"}},
        {"2147483647 -2147483648", {imax, imin}},
        {"2147483648 -2147483649", {imax, imin}},
        {"99999999999999999999999 -99999999999999999999999 1", {imax, imin, "1"}},
        {"\xff\xfe\n0", {"?", "0"}},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(readAll(input), expected) << "input: " << input;
}
