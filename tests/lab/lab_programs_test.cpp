// replsim, addrgen and pagemap run as a user runs them: the real binaries,
// scripted standard input, every byte of standard output checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "expected_rate.h"
#include "process.h"
#include "replsim.h"

namespace {

const std::string menu = "------------------------------------------------\n"
                         "------------------页面置换算法------------------\n"
                         "------------------------------------------------\n"
                         "[1] FIFO 算法\n"
                         "[2] LRU 算法\n"
                         "[3] OPT 算法\n"
                         "[0] 退出程序\n"
                         "请输入你要进行的操作：\n";
const std::string wrong = "操作错误请重新输入\n";

// One replsim run taken apart: the two listings and what followed them.
struct Session {
    std::vector<int> sorted;
    std::vector<int> addresses;
    std::vector<int> pages;
    std::string rest; // UTF-8, from the first menu on
    int status;
};

Session runReplsim(const std::string &input)
{
    RunResult r = runProgram(programCommand("replsim"), input);
    std::string text = gbkToUtf8(r.out);
    std::vector<std::string> lines = splitLines(text);
    Session s;
    s.status = r.status;
    EXPECT_GE(lines.size(), 640u);
    if (lines.size() < 640)
        return s;
    const std::regex number("(0|[1-9][0-9]*)");
    const std::regex trace("第([0-9]+)条指令：指令号为([0-9]+),页号是([0-9]+)");
    size_t offset = 0;
    for (int i = 0; i < 640; i++) {
        const std::string &line = lines[static_cast<size_t>(i)];
        offset += line.size() + 1;
        std::smatch m;
        if (i < 320) {
            EXPECT_TRUE(std::regex_match(line, number)) << line;
            s.sorted.push_back(std::stoi(line));
        } else {
            EXPECT_TRUE(std::regex_match(line, m, trace)) << line;
            if (m.empty())
                continue;
            EXPECT_EQ(std::stoi(m[1]), i - 320);
            s.addresses.push_back(std::stoi(m[2]));
            s.pages.push_back(std::stoi(m[3]));
        }
    }
    s.rest = text.substr(offset);
    return s;
}

// The rate line that the given policy prints for the trace of s, from the
// simulator's own policy code.
std::string rateOf(const Session &s, void (*policy)())
{
    std::copy(s.pages.begin(), s.pages.end(), page_num);
    testing::internal::CaptureStdout();
    policy();
    return gbkToUtf8(testing::internal::GetCapturedStdout());
}

std::string repeat(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; i++)
        out += text;
    return out;
}

} // namespace

TEST(Replsim, ListingsAreConsistent)
{
    Session s = runReplsim("0\n");
    ASSERT_EQ(s.addresses.size(), 320u);
    EXPECT_TRUE(std::is_sorted(s.sorted.begin(), s.sorted.end()));
    std::vector<int> sortedTrace = s.addresses;
    std::sort(sortedTrace.begin(), sortedTrace.end());
    EXPECT_EQ(s.sorted, sortedTrace);
    for (size_t i = 0; i < 320; i++) {
        EXPECT_EQ(s.pages[i], s.addresses[i] / 10);
        EXPECT_LE(s.addresses[i], 958);
    }
    EXPECT_EQ(s.rest, menu);
    EXPECT_EQ(s.status, 0);
}

TEST(Replsim, MenuScripts)
{
    struct Script {
        std::string input;
        std::vector<void (*)()> runs; // policies, in order; nullptr for the error line
        int menus;
    };
    const std::vector<Script> scripts = {
        {"7\n-1\n4\n0\n", {nullptr, nullptr, nullptr}, 4},
        {"1 2 3 0\n", {FIFO, LRU, OPT}, 4},
        {"3\n1\n1\n0\n", {OPT, FIFO, FIFO}, 4},
        {"2 2", {LRU, LRU}, 3}, // end of input ends the program
        {"abc 1\n99999999999 -99999999999\n2\n", {nullptr, nullptr, nullptr, LRU}, 5},
        {"", {}, 1},
        {"1 0 1\n", {FIFO}, 2},          // nothing runs after 0
        {"1x\n0\n", {FIFO, nullptr}, 3}, // 1 runs, then x discards its line
    };
    for (const Script &sc : scripts) {
        SCOPED_TRACE("input: " + sc.input);
        Session s = runReplsim(sc.input);
        ASSERT_EQ(s.pages.size(), 320u);
        std::string expected;
        for (void (*policy)() : sc.runs)
            expected += menu + (policy ? rateOf(s, policy) : wrong);
        expected += repeat(menu, sc.menus - static_cast<int>(sc.runs.size()));
        EXPECT_EQ(s.rest, expected);
        EXPECT_EQ(s.status, 0);
    }
}

TEST(Replsim, OptPrintsNoMoreFaultsThanFifoOrLru)
{
    Session s = runReplsim("1 2 3 0");
    ASSERT_EQ(s.pages.size(), 320u);
    std::vector<double> rates;
    const std::regex rate("(FIFO|LRU|OPT)算法缺页率为：([01]\\.[0-9][0-9])\n");
    for (std::sregex_iterator it(s.rest.begin(), s.rest.end(), rate), end; it != end; ++it)
        rates.push_back(std::stod((*it)[2]));
    ASSERT_EQ(rates.size(), 3u);
    EXPECT_LE(rates[2], rates[0]);
    EXPECT_LE(rates[2], rates[1]);
}

TEST(Replsim, EachMenuReachesAPipeBeforeTheRead)
{
    const std::string prompt =
        "\xC7\xEB\xCA\xE4\xC8\xEB\xC4\xE3\xD2\xAA\xBD\xF8\xD0\xD0\xB5\xC4\xB2\xD9\xD7\xF7\xA3\xBA\n";
    ASSERT_EQ(gbkToUtf8(prompt), "请输入你要进行的操作：\n");
    Child child = startChild(programCommand("replsim"));
    std::string first = readUntil(child, prompt);
    EXPECT_EQ(splitLines(first).size(), 648u);
    for (const char *choice : {"1\n", "9\n", "3\n"}) {
        sendToChild(child, choice);
        std::string answer = gbkToUtf8(readUntil(child, prompt));
        EXPECT_EQ(splitLines(answer).size(), 9u);
    }
    sendToChild(child, "0\n");
    EXPECT_EQ(finishChild(child), 0);
}

namespace {

// Runs program twice within one second (trying again when a pair straddles
// a second boundary) and expects the same output. A program's clock (Wine's,
// for a Windows build) may tick a little apart from this process's, so a
// pair that differs is tried again too; a program whose runs differ within
// a second differs in every pair.
void expectSameOutputInOneSecond(const std::string &program, const std::string &input)
{
    std::optional<std::pair<std::string, std::string>> fitted; // the last pair within one second
    for (int attempt = 0; attempt < 8; attempt++) {
        std::time_t before = std::time(nullptr);
        RunResult a = runProgram(programCommand(program), input);
        RunResult b = runProgram(programCommand(program), input);
        if (std::time(nullptr) != before)
            continue;
        if (a.out == b.out)
            return;
        fitted = std::pair{a.out, b.out};
    }
    ASSERT_TRUE(fitted) << "no two runs fitted in one second";
    EXPECT_EQ(fitted->first, fitted->second);
}

} // namespace

TEST(Replsim, SameSecondSameListings)
{
    expectSameOutputInOneSecond("replsim", "0\n");
}

TEST(Addrgen, PrintsThreeHundredTwentyNumberedAddresses)
{
    RunResult r = runProgram(programCommand("addrgen"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    std::string text = gbkToUtf8(r.out);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> lines = splitLines(text);
    ASSERT_EQ(lines.size(), 320u);
    const std::regex line("执行第([0-9]+)条指令————([0-9]+)");
    for (size_t i = 0; i < lines.size(); i++) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
        EXPECT_EQ(std::stoul(m[1]), i + 1);
        int address = std::stoi(m[2]);
        EXPECT_GE(address, 0);
        EXPECT_LE(address, 958);
    }
}

TEST(Addrgen, SameSecondSameSequence)
{
    expectSameOutputInOneSecond("addrgen", "");
}

TEST(Pagemap, PrintsTheFixedLayout)
{
    RunResult r = runProgram(programCommand("pagemap"));
    EXPECT_EQ(r.status, 0);
    std::string expected;
    for (int i = 0; i < 320; i++)
        expected += "第" + std::to_string(i) + "条指令位于第" + std::to_string(i / 10) + "页\n";
    EXPECT_EQ(gbkToUtf8(r.out), expected);
    EXPECT_EQ(splitLines(gbkToUtf8(r.out)).front(), "第0条指令位于第0页");
    EXPECT_EQ(splitLines(gbkToUtf8(r.out)).back(), "第319条指令位于第31页");
}

TEST(LabPrograms, ALostWriteIsReportedWithStatusOne)
{
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    struct Run {
        const char *program;
        std::string input;
    };
    // replsim finds its first menu lost before it reads a choice, so it must
    // leave all of its input unread, even choices that never quit.
    const std::vector<Run> runs = {
        {"replsim", "1\n0\n"},
        {"replsim", repeat("1\n", 100000)},
        {"addrgen", ""},
        {"pagemap", ""},
    };
    struct Output {
        const char *redirect;
        int error; // errno of the failed write
    };
    const std::vector<Output> outputs = {
        {" > /dev/full", ENOSPC}, {" >&-", EBADF}, // closed
    };
    for (const Run &run : runs) {
        for (const Output &output : outputs) {
            SCOPED_TRACE(std::string(run.program) + output.redirect + ", input of " + std::to_string(run.input.size()) +
                         " bytes");
            // The shell's standard output, not the program's, gets the count
            // of input bytes the program left unread.
            std::string line = programShellCommand(run.program) + output.redirect + "; status=$?; wc -c; exit $status";
            RunResult r = runProgram({"/bin/sh", "-c", line}, run.input);
            EXPECT_EQ(r.status, 1);
            // A Windows build's standard error is in text mode.
            if (r.err.size() >= 2 && r.err.compare(r.err.size() - 2, 2, "\r\n") == 0)
                r.err.erase(r.err.size() - 2, 1);
            EXPECT_EQ(r.err, std::string(run.program) +
                                 ": cannot write standard output: " + std::strerror(output.error) + "\n");
            EXPECT_EQ(r.out, std::to_string(run.input.size()) + "\n");
        }
    }
}

TEST(Replsim, ReadableThroughLuitInAUtf8Terminal)
{
    if (runsThroughRunner())
        GTEST_SKIP() << "luit drives a program of this platform";
    // The README's way to read the GBK text in a UTF-8 terminal:
    //   luit -encoding GBK replsim
    // luit wants a terminal, which script(1) gives it; the choices are typed
    // once luit is up, as a person would type them.
    if (runProgram({"/bin/sh", "-c", "command -v luit && command -v script"}).status != 0)
        GTEST_SKIP() << "luit or script is not installed";
    std::string luit = "luit -encoding GBK " + programShellCommand("replsim");
    RunResult r =
        runProgram({"/bin/sh", "-c",
                    "(sleep 2; printf '1\\n'; sleep 0.5; printf '0\\n') | script -qfec \"" + luit + "\" /dev/null"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("页面置换算法"), std::string::npos);
    EXPECT_NE(r.out.find("FIFO算法缺页率为："), std::string::npos)
        << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
}

TEST(Replsim, TheStartScriptConvertsForATerminalOnly)
{
    // The README's first command starts replsim through scripts/replsim.sh:
    // on a UTF-8 terminal it reads as UTF-8; piped, its bytes stay GBK.
    if (runsThroughRunner())
        GTEST_SKIP() << "luit drives a program of this platform";
    if (runProgram({"/bin/sh", "-c", "command -v luit && command -v script"}).status != 0)
        GTEST_SKIP() << "luit or script is not installed";
    const std::string start = "REPLSIM=" + programShellCommand("replsim") + " " SOURCE_DIR "/scripts/replsim.sh";
    for (const char *locale : {"C.UTF-8", "C"}) {
        RunResult onTerminal = runProgram({"/usr/bin/env", std::string("LC_ALL=") + locale, "/bin/sh", "-c",
                                           "(sleep 2; printf '0\\n') | script -qfec \"" + start + "\" /dev/null"});
        EXPECT_EQ(onTerminal.status, 0) << locale;
        EXPECT_NE(onTerminal.out.find("页面置换算法"), std::string::npos) << locale << ": " << onTerminal.out;
    }
    RunResult piped = runProgram({"/bin/sh", "-c", "echo 0 | " + start});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out.find("页面置换算法"), std::string::npos);
    EXPECT_NE(piped.out.find("\xD2\xB3\xC3\xE6\xD6\xC3\xBB\xBB"), std::string::npos); // 页面置换 in GBK
}

TEST(ReplsimReport, TheBuiltProgramRoundsEveryCount)
{
    // Through a program built for the target platform, whose C runtime may
    // round differently from this one.
    RunResult r = runProgram(programCommand("rate_table"));
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 321u);
    for (int count = 0; count <= OPTION; count++)
        EXPECT_EQ(lines[static_cast<std::size_t>(count)], expectedRate(count)) << count << " faults";
}
