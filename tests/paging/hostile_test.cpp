// paging used the way that breaks programs: malformed and shrinking inputs,
// unwritable and closed standard streams, special output paths, signals
// while a file is written, numbers out of range, tight memory limits.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "fixtures.h"
#include "process.h"
#include "program_run.h"

namespace {

// ulimit -v counts the shadow memory of AddressSanitizer.
#define SKIP_UNDER_ASAN()                                                                                              \
    do {                                                                                                               \
        if (UNDER_ASAN)                                                                                                \
            GTEST_SKIP() << "a memory limit means nothing under AddressSanitizer";                                     \
    } while (0)

// These tests drive this platform's files, devices, signals and shell.
class Hostile : public testing::Test {
protected:
    void SetUp() override
    {
        if (runsThroughRunner())
            GTEST_SKIP() << "needs this platform's own paging";
    }
};

std::string shown(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &a : args) {
        if (!text.empty())
            text.push_back(' ');
        text.append(shellWord(a));
    }
    return text;
}

// A folder of the test's own, empty, removed with everything in it when
// the test ends; named apart for each process, so that runs from other
// builds at the same time keep to theirs.
struct Scratch {
    std::string path;
    explicit Scratch(const std::string &name)
        : path(testing::TempDir() + "paging_hostile_" + name + "_" + std::to_string(getpid()))
    {
        clear();
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    }
    ~Scratch() { clear(); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

private:
    void clear() const { sh("chmod -R u+w " + shellWord(path) + " 2>/dev/null; rm -rf " + shellWord(path)); }
};

std::vector<std::string> namesIn(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> temporariesIn(const std::string &dir)
{
    std::vector<std::string> found;
    for (const std::string &name : namesIn(dir))
        if (name.rfind(".paging-", 0) == 0)
            found.push_back(name);
    return found;
}

mode_t modeOf(const std::string &path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode;
}

// The usual shape of a failure: one line on standard error starting
// "paging: ", nothing on standard output.
void expectOneErrorLine(const RunResult &r)
{
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(splitLines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("paging: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
}

void writeBig(const std::string &path, const std::string &block, std::size_t times)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    for (std::size_t k = 0; k < times; k++)
        ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// A paging run in the background, its standard output and error going to
// files, with the default action for every signal the test sends.
struct Background {
    int pid = -1;
    std::string outPath, errPath;
};

Background startPaging(const std::vector<std::string> &args, const std::string &dir)
{
    Background b{-1, dir + "/.out", dir + "/.err"};
    std::vector<std::string> argv = programCommand("paging", args);
    int pid = fork();
    if (pid == 0) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            signal(sig, SIG_DFL);
        int out = open(b.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(b.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> raw;
        for (std::string &a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    b.pid = pid;
    return b;
}

int waitRaw(int pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Waits, at most about limitMs, for done() to hold.
template <class Done> bool pollFor(Done done, int limitMs = 60000)
{
    for (int waited = 0; waited < limitMs; waited++) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Whether pid has not yet ended; it is left to waitRaw to collect.
bool stillRunning(int pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Whether process pid holds path open.
bool holdsOpen(int pid, const std::string &path)
{
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    char resolved[PATH_MAX];
    if (!realpath(path.c_str(), resolved))
        return false;
    for (const std::string &fd : namesIn(fds)) {
        char target[PATH_MAX];
        ssize_t len = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, static_cast<std::size_t>(len)) == resolved)
            return true;
    }
    return false;
}

// A character device to write to: as root, a node of the device in dir, so
// that a program that replaced it would not replace the system's; else the
// system's own, which only root could replace.
std::string deviceNode(const std::string &dir, const std::string &name, unsigned minor)
{
    std::string node = dir + "/" + name;
    if (geteuid() == 0 && mknod(node.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0)
        return node;
    return "/dev/" + name;
}

bool zstdAvailable()
{
    return sh("command -v zstd >/dev/null").status == 0 &&
           paging({"--help"}).out.find("reads no zstd") == std::string::npos;
}

using PagingHostileInput = Hostile;
using PagingHostileMemory = Hostile;
using PagingHostileOutput = Hostile;
using PagingHostileStreams = Hostile;
using PagingHostileUsage = Hostile;

} // namespace

TEST_F(PagingHostileInput, AMalformedEndFailsCleanlyWhileTheLruCurveIsComputed)
{
    // The LRU curve is computed on its own thread while the trace is read;
    // the error at the end unwinds past it.
    Scratch scratch("malformed_end");
    const std::string dir = scratch.path;
    std::string text = dir + "/t.txt", oracle = dir + "/o.bin";
    std::string lines;
    std::vector<std::uint64_t> pages;
    for (std::uint64_t i = 0; i < 1000000; i++) {
        lines += std::to_string(i * 7919 % 5000) + "\n";
        pages.push_back(i * 7919 % 5000);
    }
    spit(text, lines + "x\n");
    spit(oracle, oracleRecords(pages) + "abc");
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {text, "paging: " + text + ":1000001: not a page number: \"x\"\n"},
        {oracle, "paging: " + oracle +
                     ": truncated record at byte offset 24000000: the length 24000003 is not a multiple of 24\n"},
    };
    for (const Case &c : cases)
        for (const char *frames : {"1-5", "10-1000:10", "1,2,3"})
            for (const char *policies : {"lru", "fifo,lru,opt"}) {
                std::vector<std::string> args = {"-t", c.path, "-p", policies, "-f", frames};
                if (c.path == oracle)
                    args.insert(args.end(), {"--format", "oracle"});
                SCOPED_TRACE(shown(args));
                RunResult r = paging(args);
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(r.err, c.message);
            }
}

TEST_F(PagingHostileInput, ATraceThatShrinksWhileReadEndsCleanly)
{
    Scratch scratch("shrinks");
    const std::string dir = scratch.path;
    std::string path = dir + "/big";
    // About 200 MB: in text, a page a line behind a long comment; as
    // oracle records, one page after another.
    std::string textBlock;
    for (int k = 0; textBlock.size() < (1u << 20); k++)
        textBlock += std::to_string(k % 977) + " # " + std::string(90, '.') + "\n";
    std::vector<std::uint64_t> ids;
    for (std::uint64_t k = 0; k < (1u << 20) / 24; k++)
        ids.push_back(k % 977);
    std::string oracleBlock = oracleRecords(ids);
    struct Case {
        bool oracle;
        off_t shrinkTo;
    };
    for (const Case &c :
         std::vector<Case>{{false, 0}, {false, 1000}, {false, 50 << 20}, {true, 0}, {true, 1001}, {true, 48 << 20}}) {
        SCOPED_TRACE(std::string(c.oracle ? "oracle" : "text") + " cut to " + std::to_string(c.shrinkTo));
        writeBig(path, c.oracle ? oracleBlock : textBlock, 200);
        std::vector<std::string> args = {"-t", path, "-p", "fifo,lru", "-f", "1-4", "-q"};
        if (c.oracle)
            args.insert(args.end(), {"--format", "oracle"});
        Background run = startPaging(args, dir);
        // The cut comes once paging has the file open, while it reads.
        pollFor([&] { return holdsOpen(run.pid, path) || !stillRunning(run.pid); }, 20000);
        ASSERT_EQ(truncate(path.c_str(), c.shrinkTo), 0);
        int status = waitRaw(run.pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << slurp(run.errPath);
        int code = WEXITSTATUS(status);
        std::string err = slurp(run.errPath);
        EXPECT_TRUE(code == 0 || code == 1) << code;
        if (code == 0) {
            EXPECT_EQ(err, "");
            EXPECT_NE(slurp(run.outPath).find(" references, "), std::string::npos);
        } else {
            EXPECT_EQ(slurp(run.outPath), "");
            EXPECT_EQ(splitLines(err).size(), 1u) << err;
            EXPECT_EQ(err.rfind("paging: " + path, 0), 0u) << err;
        }
    }
}

TEST_F(PagingHostileInput, BadBytesFailAtOnceAndAreShownEscaped)
{
    Scratch scratch("bad_bytes");
    const std::string dir = scratch.path;
    // A sparse file of NUL bytes, 1 GB long.
    std::string zeros = dir + "/zeros.txt";
    spit(zeros, "");
    ASSERT_EQ(truncate(zeros.c_str(), off_t{1} << 30), 0);
    std::string escape = dir + "/escape.txt";
    spit(escape, "1 2\n3 \x1b[31m 4\n");
    std::string controls = dir + "/controls.txt";
    spit(controls, "5\n\x01\x7f\xff\n");
    std::string nuls; // the first forty bytes of the token, escaped
    for (int k = 0; k < 40; k++)
        nuls += "\\x00";
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/dev/zero", "paging: /dev/zero:1: not a page number: \"" + nuls + "...\"\n"},
        {zeros, "paging: " + zeros + ":1: not a page number: \"" + nuls + "...\"\n"},
        {escape, "paging: " + escape + ":2: not a page number: \"\\x1b[31m\"\n"},
        {controls, "paging: " + controls + ":2: not a page number: \"\\x01\\x7f\\xff\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        RunResult r = sh("timeout 20 " + pagingLine({"-t", c.path}));
        ASSERT_NE(r.status, 124) << "still reading after 20 s";
        EXPECT_EQ(r.status, 1);
        expectOneErrorLine(r);
        EXPECT_EQ(r.err, c.message);
        for (std::size_t i = 0; i + 1 < r.err.size(); i++)
            EXPECT_GE(static_cast<unsigned char>(r.err[i]), 0x20) << "raw byte at " << i;
    }
}

TEST_F(PagingHostileInput, CompressedTracesAreDecompressed)
{
    if (!zstdAvailable())
        GTEST_SKIP() << "no zstd command, or a build without zstd";
    Scratch scratch("zstd");
    const std::string dir = scratch.path;
    std::vector<std::uint64_t> pages;
    std::string text = "# a comment\n";
    Rng rng = makeRng(3);
    for (int k = 0; k < 50000; k++) {
        pages.push_back(rngBelow(rng, 300));
        text += std::to_string(pages.back()) + (k % 10 == 9 ? "\n" : " ");
    }
    spit(dir + "/t.txt", text);
    spit(dir + "/o.bin", oracleRecords(pages));
    ASSERT_EQ(sh("cd " + shellWord(dir) + " && zstd -q t.txt o.bin").status, 0);
    std::vector<std::string> run = {"-p", "all", "-f", "5-100:5", "-o", "csv", "--no-provenance"};
    RunResult plain = paging(with({"-t", dir + "/t.txt"}, run));
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (std::vector<std::string> source : {std::vector<std::string>{"-t", dir + "/t.txt.zst"},
                                            std::vector<std::string>{"-t", dir + "/o.bin.zst", "--format", "oracle"},
                                            std::vector<std::string>{"-t", dir + "/o.bin", "--format", "oracle"}}) {
        SCOPED_TRACE(shown(source));
        RunResult r = paging(with(source, run));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, plain.out);
    }

    // A damaged stream, one cut short, and one with text after it.
    std::string packed = slurp(dir + "/t.txt.zst");
    std::string damaged = packed;
    for (std::size_t i = 20; i < 40; i++)
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    spit(dir + "/damaged.txt.zst", damaged);
    spit(dir + "/short.txt.zst", packed.substr(0, packed.size() / 2));
    spit(dir + "/trailing.txt.zst", packed + "1 2 3\n");
    for (const char *name : {"damaged.txt.zst", "short.txt.zst", "trailing.txt.zst"}) {
        SCOPED_TRACE(name);
        std::string path = dir + "/" + name;
        RunResult r = paging({"-t", path});
        EXPECT_EQ(r.status, 1);
        expectOneErrorLine(r);
        EXPECT_EQ(r.err.rfind("paging: " + path + ": ", 0), 0u) << r.err;
    }
}

// An oracle trace read as text is named for what it looks like, plain or
// compressed, by name or by a link; a file that is not whole records, a
// FIFO and standard input (which cannot be read again) get no guess.
TEST_F(PagingHostileInput, AnOracleTraceReadAsTextIsNamed)
{
    Scratch scratch("oracle_as_text");
    const std::string dir = scratch.path;
    std::vector<std::uint64_t> ids;
    for (std::uint64_t k = 0; k < 500; k++)
        ids.push_back(k % 37);
    const std::string records = oracleRecords(ids);
    spit(dir + "/o.bin", records);
    spit(dir + "/cut.bin", records.substr(0, records.size() - 5));
    spit(dir + "/t.txt", "1 2 x\n");
    ASSERT_EQ(symlink((dir + "/o.bin").c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    const std::string hint = "; looks like an oracle trace: --format oracle\n";
    struct Case {
        std::string line; // after the program, for sh -c
        bool hinted;
    };
    std::vector<Case> cases = {
        {"-t " + shellWord(dir + "/o.bin"), true},
        {"-t " + shellWord(dir + "/link"), true},
        {"-t " + shellWord(dir + "/cut.bin"), false},
        {"-t " + shellWord(dir + "/t.txt"), false},
        {"-t - < " + shellWord(dir + "/o.bin"), false},
        {"-t " + shellWord(dir + "/fifo") + " & cat " + shellWord(dir + "/o.bin") + " > " + shellWord(dir + "/fifo") +
             "; wait $!",
         false},
    };
    if (zstdAvailable()) {
        ASSERT_EQ(sh("cd " + shellWord(dir) + " && zstd -q o.bin && cp o.bin.zst packed").status, 0);
        cases.push_back({"-t " + shellWord(dir + "/o.bin.zst"), true});
        cases.push_back({"-t " + shellWord(dir + "/packed"), true});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        RunResult r = sh("timeout 20 " + programShellCommand("paging") + " " + c.line);
        EXPECT_EQ(r.status, 1);
        expectOneErrorLine(r);
        EXPECT_EQ(r.err.size() > hint.size() && r.err.substr(r.err.size() - hint.size()) == hint, c.hinted) << r.err;
    }
    RunResult read = paging({"-t", dir + "/o.bin", "--format", "oracle", "-q"});
    EXPECT_EQ(read.status, 0) << read.err;
}

TEST_F(PagingHostileInput, SpecialAndUnusableInputs)
{
    Scratch scratch("special_inputs");
    const std::string dir = scratch.path;
    struct Case {
        std::string line; // after the program, for sh -c
        std::string message;
    };
    const std::vector<Case> cases = {
        {"-t - <&-", "paging: cannot read standard input: "},
        {"-t - --format oracle <&-", "paging: cannot read standard input: "},
        {"-t - < " + shellWord(dir), "paging: cannot read standard input: "},
        {"-t " + shellWord(dir), "paging: cannot read " + dir + ": "},
        {"-t " + shellWord(dir) + " --format oracle", "paging: cannot read " + dir + ": "},
        {"-t - < /dev/null", "paging: standard input: no references"},
        {"-t /dev/null", "paging: /dev/null: no references"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        RunResult r = sh("timeout 20 " + programShellCommand("paging") + " " + c.line);
        EXPECT_EQ(r.status, 1);
        expectOneErrorLine(r);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
}

TEST_F(PagingHostileUsage, NumbersFollowOneRule)
{
    // Decimal digits only, no sign, space or base; within range. A bad one
    // is a usage error naming its option or field.
    struct Case {
        std::vector<std::string> args;
        std::string named; // in the message; empty when the run succeeds
    };
    const std::vector<Case> cases = {
        {{"--addresses", "--page-size", "-1", "1"}, "--page-size"},
        {{"--addresses", "--page-size", "0", "1"}, "--page-size"},
        {{"--addresses", "--page-size", "99999999999999999999", "1"}, "--page-size"},
        {{"--addresses", "--page-size", " 10", "1"}, "--page-size"},
        {{"--addresses", "--page-size", "0x10", "1"}, "--page-size"},
        {{"--seed", "-1", "1"}, "--seed"},
        {{"--seed", "+1", "1"}, "--seed"},
        {{"--seed", "18446744073709551616", "1"}, "--seed"},
        {{"--seed", "1 ", "1"}, "--seed"},
        {{"-g", "uniform:10:5:18446744073709551616"}, "SEED"},
        {{"-g", "uniform:-10:5"}, "N"},
        {{"-g", "uniform:10: 5"}, "PAGES"},
        {{"-g", "lab:-1"}, "SEED"},
        {{"-g", "zipf:10:5: 1.0"}, "ALPHA"},
        {{"-g", "zipf:10:5:1.0 "}, "ALPHA"},
        {{"-g", "zipf:10:5:0x1p0"}, "ALPHA"},
        {{"-g", "zipf:10:5:-1"}, "ALPHA"},
        {{"-g", "zipf:10:5:inf"}, "ALPHA"},
        {{"-g", "zipf:10:5:nan"}, "ALPHA"},
        {{"-g", "zipf:10:5:1e999"}, "ALPHA"},
        {{"-g", "zipf:10:5:1:1e3"}, "SEED"},
        {{"-p", "random(seed=-1)", "1"}, "seed"},
        {{"-p", "random(seed=18446744073709551616)", "1"}, "seed"},
        {{"-f", "+3", "1"}, "frame list"},
        // An empty argument is no value at all.
        {{"-g", ""}, "--generate"},
        {{"-t", ""}, "--trace"},
        {{"--plot", "", "-f", "1,2", "1"}, "--plot"},
        {{"--write-trace", "", "1"}, "--write-trace"},
        // The largest values are values.
        {{"--seed", "18446744073709551615", "1"}, ""},
        {{"-g", "uniform:10:18446744073709551615:18446744073709551615"}, ""},
        {{"-g", "zipf:10:5:.5:0"}, ""},
        {{"-p", "random(seed=18446744073709551615)", "1"}, ""},
        {{"--addresses", "--page-size", "18446744073709551615", "18446744073709551615"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(shown(c.args));
        RunResult r = paging(c.args);
        if (c.named.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 2);
        expectOneErrorLine(r);
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    }
}

TEST_F(PagingHostileOutput, NeverHoldsNanOrInf)
{
    const std::vector<std::vector<std::string>> runs = {
        {"5"},
        {"-f", "1,2,4294967280", "-p", "all", "5"},
        {"-f", "1-3", "-p", "all", "-s", "1", "2", "1"},
        {"-g", "lab:7", "-f", "1-32"},
        {"-g", "zipf:2000:50:0.0001", "-f", "1-100:7"},
        {"-g", "zipf:2000:50:300", "-f", "1-100:7"},
        {"-g", "uniform:1:1", "-f", "1,2"},
    };
    const std::regex bad(R"((^|[^a-z])(nan|inf)([^a-z]|$))", std::regex::icase);
    for (const std::vector<std::string> &run : runs)
        for (const std::vector<std::string> &how :
             {std::vector<std::string>{"-o", "text"}, std::vector<std::string>{"-o", "csv"},
              std::vector<std::string>{"-o", "json"}, std::vector<std::string>{"--plot", "-"}}) {
            std::vector<std::string> args = with(run, how);
            if (how[0] == "--plot" && std::find(args.begin(), args.end(), "-f") == args.end())
                continue;
            SCOPED_TRACE(shown(args));
            RunResult r = paging(args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(std::regex_search(r.out, bad)) << r.out.substr(0, 2000);
            if (how[1] == "json") {
                EXPECT_TRUE(nlohmann::json::accept(r.out));
            }
        }
}

TEST_F(PagingHostileStreams, StatusHoldsWhenStandardErrorIsLost)
{
    struct Case {
        std::string line;
        int status;
    };
    const std::vector<Case> cases = {
        {"-x", 2},           {"-g ''", 2},
        {"-f 0 1", 2},       {"-t /nonexistent", 1},
        {"-t /dev/zero", 1}, {"--write-trace /nonexistent/t.txt 1 2", 1},
    };
    for (const Case &c : cases)
        for (const char *lost : {"2>/dev/full", "2>&-", "2>&- >&-"}) {
            std::string line = "timeout 20 " + programShellCommand("paging") + " " + c.line + " " + lost;
            SCOPED_TRACE(line);
            RunResult r = sh(line);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
        }
}

TEST_F(PagingHostileStreams, ALostStandardOutputIsAnError)
{
    const std::vector<std::string> runs = {
        "--help",       "--version",    "1 2 3",       "-o json 1 2 3", "--write-trace - 1 2", "-f 1,2 --plot - 1 2",
        "sweep --help", "merge --help", "quiz --help",
    };
    for (const std::string &run : runs)
        for (const char *lost : {">/dev/full", ">&-"}) {
            std::string line = programShellCommand("paging") + " " + run + " " + lost;
            SCOPED_TRACE(line);
            RunResult r = sh(line);
            EXPECT_EQ(r.status, 1);
            expectOneErrorLine(r);
            EXPECT_EQ(r.err.rfind("paging: cannot write standard output: ", 0), 0u) << r.err;
        }
}

TEST_F(PagingHostileOutput, ReplacedFilesKeepTheirModeAndNewOnesFollowTheUmask)
{
    Scratch scratch("modes");
    const std::string dir = scratch.path;
    struct Case {
        std::string option;
        mode_t existing; // 0: no file yet
        const char *umask;
        mode_t expected;
    };
    const std::vector<Case> cases = {
        {"--plot", 0600, "022", 0600},        {"--plot", 0640, "077", 0640}, {"--write-trace", 0600, "022", 0600},
        {"--write-trace", 0444, "022", 0444}, {"--plot", 0, "027", 0640},    {"--write-trace", 0, "002", 0664},
        {"--write-trace", 0, "022", 0644},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string path = dir + "/out" + std::to_string(n++);
        if (c.existing) {
            spit(path, "old\n");
            ASSERT_EQ(chmod(path.c_str(), c.existing), 0);
        }
        std::string line =
            std::string("umask ") + c.umask + "; " + pagingLine({"-f", "1,2", c.option, path, "3", "1", "4"});
        SCOPED_TRACE(line);
        RunResult r = sh(line);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(S_ISREG(modeOf(path)));
        EXPECT_EQ(modeOf(path) & 07777, c.expected);
        std::string written = slurp(path);
        if (c.option == "--plot")
            EXPECT_EQ(written.rfind("<?xml", 0), 0u) << written;
        else
            EXPECT_EQ(written, "3\n1\n4\n");
    }
    EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
}

TEST_F(PagingHostileOutput, DevicesAndFifosAreWrittenThrough)
{
    Scratch scratch("devices");
    const std::string dir = scratch.path;
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (const char *option : {"--write-trace", "--plot"}) {
        SCOPED_TRACE(option);
        std::string got = dir + "/got";
        RunResult r = sh("timeout 20 cat " + shellWord(fifo) + " > " + shellWord(got) + " & " +
                         pagingLine({"-q", "-f", "1,2", option, fifo, "5", "6", "7"}) + "; s=$?; wait; exit $s");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("3 references"), std::string::npos);
        EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
        std::string read = slurp(got);
        if (std::string(option) == "--write-trace")
            EXPECT_EQ(read, "5\n6\n7\n");
        else
            EXPECT_NE(read.find("</svg>"), std::string::npos) << read;
    }
    // With no reader a FIFO is an error after a while, not a wait without end.
    RunResult lonely = sh("PAGING_FIFO_WAIT_MS=200 timeout 60 " +
                          pagingLine({"-q", "-f", "1,2", "--write-trace", fifo, "5", "6", "7"}));
    EXPECT_EQ(lonely.status, 1) << lonely.err;
    EXPECT_NE(lonely.err.find("no reader opened the FIFO within 200 milliseconds"), std::string::npos) << lonely.err;
    EXPECT_EQ(sh("PAGING_FIFO_WAIT_MS=-1 " + pagingLine({"1"})).status, 2);
    std::string null = deviceNode(dir, "null", 3), full = deviceNode(dir, "full", 7);
    for (const char *option : {"--write-trace", "--plot"}) {
        SCOPED_TRACE(option);
        RunResult r = paging({"-q", "-f", "1,2", option, null, "5", "6", "7"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(S_ISCHR(modeOf(null)));
        RunResult lost = paging({"-q", "-f", "1,2", option, full, "5", "6", "7"});
        EXPECT_EQ(lost.status, 1);
        expectOneErrorLine(lost);
        EXPECT_EQ(lost.err.rfind("paging: cannot write " + full + ": ", 0), 0u) << lost.err;
        EXPECT_TRUE(S_ISCHR(modeOf(full)));
    }
    EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
}

TEST_F(PagingHostileOutput, SymlinksAreFollowedAndStayLinks)
{
    Scratch scratch("symlinks");
    const std::string dir = scratch.path;
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    spit(dir + "/sub/real.svg", "old\n");
    ASSERT_EQ(chmod((dir + "/sub/real.svg").c_str(), 0640), 0);
    ASSERT_EQ(symlink("sub/real.svg", (dir + "/link.svg").c_str()), 0);
    ASSERT_EQ(symlink("sub/new.svg", (dir + "/dangling.svg").c_str()), 0);
    ASSERT_EQ(symlink("link.svg", (dir + "/chain.txt").c_str()), 0);
    for (const char *name : {"link.svg", "dangling.svg"}) {
        SCOPED_TRACE(name);
        RunResult r = paging({"-q", "-f", "1,2", "--plot", dir + "/" + name, "5", "6"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(S_ISLNK(modeOf(dir + "/" + name)));
    }
    EXPECT_EQ(slurp(dir + "/sub/real.svg").rfind("<?xml", 0), 0u);
    EXPECT_EQ(modeOf(dir + "/sub/real.svg") & 07777, 0640u);
    EXPECT_EQ(slurp(dir + "/sub/new.svg").rfind("<?xml", 0), 0u);
    // Through a chain of two links.
    RunResult chain = paging({"-q", "--write-trace", dir + "/chain.txt", "8", "9"});
    EXPECT_EQ(chain.status, 0) << chain.err;
    EXPECT_TRUE(S_ISLNK(modeOf(dir + "/chain.txt")));
    EXPECT_TRUE(S_ISLNK(modeOf(dir + "/link.svg")));
    EXPECT_EQ(slurp(dir + "/sub/real.svg"), "8\n9\n");
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"chain.txt", "dangling.svg", "link.svg", "sub"}));
    EXPECT_EQ(namesIn(dir + "/sub"), (std::vector<std::string>{"new.svg", "real.svg"}));
}

TEST_F(PagingHostileOutput, LongFileNamesWork)
{
    Scratch scratch("long_names");
    const std::string dir = scratch.path;
    for (std::size_t length : {254u, 255u})
        for (const char *option : {"--plot", "--write-trace"}) {
            std::string name = std::string(length - 4, option[2]) + ".out";
            SCOPED_TRACE(std::string(option) + " " + std::to_string(length));
            RunResult r = paging({"-q", "-f", "1,2", option, dir + "/" + name, "5", "6"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(exists(dir + "/" + name));
        }
    EXPECT_EQ(namesIn(dir).size(), 4u);
    EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
}

TEST_F(PagingHostileOutput, DashIsStandardOutputInsteadOfTheResults)
{
    RunResult trace = paging({"--write-trace", "-", "-f", "1,2", "3", "1", "4", "1"});
    EXPECT_EQ(trace.status, 0) << trace.err;
    EXPECT_EQ(trace.out, "3\n1\n4\n1\n");
    RunResult plot = paging({"--plot", "-", "-f", "1,2", "-o", "csv", "3", "1", "4", "1"});
    EXPECT_EQ(plot.status, 0) << plot.err;
    EXPECT_EQ(plot.out.rfind("<?xml", 0), 0u);
    EXPECT_EQ(plot.out.find("policy,frames"), std::string::npos);
    EXPECT_EQ(plot.out.substr(plot.out.size() - 7), "</svg>\n");
    // One standard output cannot take both.
    RunResult both = paging({"--plot", "-", "--write-trace", "-", "-f", "1,2", "3", "1"});
    EXPECT_EQ(both.status, 2);
    expectOneErrorLine(both);
}

TEST_F(PagingHostileOutput, OneFileNamedTwiceIsAUsageError)
{
    Scratch scratch("named_twice");
    const std::string dir = scratch.path;
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("x.out", (dir + "/link").c_str()), 0);
    struct Case {
        std::string line; // run in dir, after the program
    };
    const std::vector<Case> cases = {
        {"--plot x.out --write-trace x.out"},
        {"--plot x.out --write-trace ./x.out"},
        {"--plot ./x.out --write-trace x.out"},
        {"--plot sub/../x.out --write-trace x.out"},
        {"--plot " + shellWord(dir) + "/x.out --write-trace x.out"},
        {"--plot link --write-trace x.out"},
        {"--plot - --write-trace -"},
        // A file that standard output already goes to would be replaced
        // under it.
        {"--plot x.out > x.out"},
        {"--write-trace x.out >> x.out"},
        {"--plot - --write-trace x.out > x.out"},
    };
    for (const Case &c : cases) {
        std::remove((dir + "/x.out").c_str());
        std::string line =
            "cd " + shellWord(dir) + " && " + programShellCommand("paging") + " -f 1,2 " + c.line + " 1 2 3";
        SCOPED_TRACE(line);
        RunResult r = sh(line);
        EXPECT_EQ(r.status, 2);
        expectOneErrorLine(r);
        std::string left = slurp(dir + "/x.out");
        EXPECT_EQ(left, "");
    }
    // An output that names the trace being read would replace it.
    for (const std::string &line : {std::string("--write-trace t.txt"), std::string("--plot ./t.txt"),
                                    std::string("--write-trace link-t --write-format oracle")}) {
        SCOPED_TRACE(line);
        spit(dir + "/t.txt", "1 2 3 1\n");
        std::remove((dir + "/link-t").c_str());
        ASSERT_EQ(symlink("t.txt", (dir + "/link-t").c_str()), 0);
        RunResult r = sh("cd " + shellWord(dir) + " && " + programShellCommand("paging") + " -f 1,2 -t t.txt " + line);
        EXPECT_EQ(r.status, 2);
        expectOneErrorLine(r);
        EXPECT_NE(r.err.find("names the trace being read"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(dir + "/t.txt"), "1 2 3 1\n");
    }
    // Different files, and the same device twice, are fine.
    std::string null = deviceNode(dir, "null", 3);
    for (const std::string &line : {std::string("--plot x.out --write-trace sub/x.out"),
                                    "--plot - --write-trace " + shellWord(null) + " > " + shellWord(null)}) {
        SCOPED_TRACE(line);
        RunResult r =
            sh("cd " + shellWord(dir) + " && " + programShellCommand("paging") + " -f 1,2 " + line + " 1 2 3");
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
}

TEST_F(PagingHostileOutput, FailuresLeaveNoTemporaryFiles)
{
    Scratch scratch("no_temporaries");
    const std::string dir = scratch.path;
    std::string bad = dir + "/bad.txt";
    spit(bad, "1 2 3\n4 five\n");
    // A folder the run may not write to.
    std::string locked = dir + "/locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    std::string unprivileged;
    if (geteuid() == 0) {
        if (sh("command -v setpriv >/dev/null").status != 0)
            GTEST_SKIP() << "running as root without setpriv";
        unprivileged = "setpriv --reuid=65534 --regid=65534 --clear-groups -- ";
    }
    for (const char *option : {"--plot", "--write-trace"}) {
        SCOPED_TRACE(option);
        std::string target = locked + "/out";
        RunResult r = sh(unprivileged + pagingLine({"-q", "-f", "1,2", option, target, "1", "2"}));
        EXPECT_EQ(r.status, 1);
        expectOneErrorLine(r);
        EXPECT_EQ(r.err.rfind("paging: cannot write " + target + ": ", 0), 0u) << r.err;
        EXPECT_EQ(namesIn(locked), std::vector<std::string>{});

        // A bad trace fails before anything is written.
        RunResult input = paging({"-t", bad, "-f", "1,2", option, dir + "/out"});
        EXPECT_EQ(input.status, 1);
        EXPECT_FALSE(exists(dir + "/out"));

        // Past a file size limit of one block the write fails.
        RunResult big =
            sh("ulimit -f 1; " + pagingLine({"-q", "-g", "uniform:100000:100", "-f", "1,2", option, dir + "/out"}));
        EXPECT_EQ(big.status, 1);
        expectOneErrorLine(big);
        EXPECT_EQ(big.err.rfind("paging: cannot write " + dir + "/out: ", 0), 0u) << big.err;
        EXPECT_FALSE(exists(dir + "/out"));
    }
    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"bad.txt", "locked"}));
}

TEST_F(PagingHostileOutput, RunsWritingOneFileAtOnceEachLeaveItWhole)
{
    Scratch scratch("at_once");
    const std::string dir = scratch.path;
    std::string target = dir + "/trace.txt";
    std::vector<std::string> expected;
    std::vector<std::future<RunResult>> runs;
    for (int seed = 1; seed <= 4; seed++) {
        std::string spec = "uniform:" + std::to_string(400000 + seed) + ":100000:" + std::to_string(seed);
        expected.push_back(paging({"-g", spec, "-p", "fifo", "-f", "1", "--write-trace", "-"}).out);
        runs.push_back(std::async(std::launch::async, [spec, target] {
            return paging({"-q", "-g", spec, "-p", "fifo", "-f", "1", "--write-trace", target});
        }));
    }
    for (std::future<RunResult> &run : runs) {
        RunResult r = run.get();
        EXPECT_EQ(r.status, 0) << r.err;
    }
    std::string written = slurp(target);
    EXPECT_NE(std::find(expected.begin(), expected.end(), written), expected.end())
        << "a file of " << written.size() << " bytes is none of the runs' traces";
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"trace.txt"});
}

TEST_F(PagingHostileOutput, ASignalWhileWritingRemovesTheTemporary)
{
    Scratch scratch("signals");
    const std::string dir = scratch.path;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        std::string target = dir + "/big.txt";
        Background run =
            startPaging({"-q", "-g", "uniform:5000000:1000", "-p", "fifo", "-f", "1", "--write-trace", target}, dir);
        bool seen = pollFor([&] { return !temporariesIn(dir).empty() || !stillRunning(run.pid); });
        kill(run.pid, seen ? sig : SIGKILL);
        int status = waitRaw(run.pid);
        ASSERT_TRUE(seen) << "no temporary file appeared";
        ASSERT_TRUE(WIFSIGNALED(status)) << "ended before the signal, status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_EQ(slurp(run.errPath), "");
        EXPECT_EQ(temporariesIn(dir), std::vector<std::string>{});
        EXPECT_FALSE(exists(target));
    }
}

// A sweep task's run writes its results to a scratch file of the results
// folder, which the task then copies into its result: a signal while that
// file exists must take it away too.
TEST_F(PagingHostileOutput, ASignalDuringASweepTaskLeavesNoScratchFile)
{
    Scratch scratch("sweep_signals");
    const std::string dir = scratch.path;
    spit(dir + "/t.txt", "1 2 3 4 5 6 7 8 9 10 1 2 3\n");
    spit(dir + "/s.json", R"({"traces":["t.txt"],"policies":"all","frames":"1-20000","output":"out"})");
    const std::string out = dir + "/out";
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        Background run = startPaging({"sweep", "-q", dir + "/s.json", "--task", "0"}, dir);
        bool seen = pollFor([&] {
            for (const std::string &name : namesIn(out))
                if (name.rfind(".task-", 0) == 0)
                    return true;
            return !stillRunning(run.pid);
        });
        kill(run.pid, seen ? sig : SIGKILL);
        int status = waitRaw(run.pid);
        ASSERT_TRUE(seen) << "no scratch file appeared";
        ASSERT_TRUE(WIFSIGNALED(status)) << "ended before the signal, status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        std::vector<std::string> left = namesIn(out);
        left.erase(std::remove(left.begin(), left.end(), "task-0.json"), left.end());
        EXPECT_EQ(left, std::vector<std::string>{});
        std::remove((out + "/task-0.json").c_str());
    }
}

namespace {

// Counts what a step table json holds without keeping the document.
struct StepCounter : nlohmann::json_sax<nlohmann::json> {
    std::size_t depth = 0;
    std::size_t tables = 0; // objects with a "steps" array inside the top one
    std::size_t steps = 0;  // objects with a "step" key
    std::uint64_t references = 0;
    std::string lastKey;
    std::string error;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t v) override
    {
        if (depth == 1 && lastKey == "references")
            references = v;
        return true;
    }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override
    {
        depth++;
        return true;
    }
    bool key(string_t &k) override
    {
        lastKey = k;
        if (k == "step")
            steps++;
        if (k == "steps" && depth == 2)
            tables++;
        return true;
    }
    bool end_object() override
    {
        depth--;
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t at, const std::string &, const nlohmann::detail::exception &e) override
    {
        error = "at byte " + std::to_string(at) + ": " + e.what();
        return false;
    }
};

} // namespace

TEST_F(PagingHostileMemory, JsonStepTablesStreamUnderAMemoryLimit)
{
    SKIP_UNDER_ASAN();
    // About 44 MB of json from a run that needs a few: the step tables
    // must not be held whole, as text or as a document.
    const std::uint64_t n = 1500;
    Scratch scratch("json_stream");
    const std::string errPath = scratch.path + "/err";
    std::string line = "ulimit -v 24000; exec " +
                       pagingLine({"-q", "-g", "uniform:" + std::to_string(n) + ":5000", "-p", "fifo,lru", "-f",
                                   "1000,2000", "--steps", "-o", "json"}) +
                       " 2>" + shellWord(errPath);
    std::FILE *out = popen(line.c_str(), "r");
    ASSERT_NE(out, nullptr);
    StepCounter counter;
    bool parsed = nlohmann::json::sax_parse(out, &counter);
    int status = pclose(out);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(errPath);
    EXPECT_TRUE(parsed) << counter.error;
    EXPECT_EQ(counter.references, n);
    EXPECT_EQ(counter.tables, 4u);
    EXPECT_EQ(counter.steps, 4 * n);
}

TEST_F(PagingHostileMemory, AHugeTraceOfFewReferencesNeedsLittleMemory)
{
    SKIP_UNDER_ASAN();
    Scratch scratch("huge_sparse");
    const std::string dir = scratch.path;
    std::string path = dir + "/t.txt";
    std::string blank = "#" + std::string(1022, ' ') + "\n";
    std::string spaces = std::string(1023, ' ') + "\n";
    struct Case {
        std::string head; // then 600 MB of blank lines
        const std::string *fill;
        std::uint64_t references;
    };
    std::string dense;
    for (int k = 0; k < 500000; k++)
        dense += std::to_string(k % 3) + "\n";
    const std::vector<Case> cases = {
        {"1 2 3 4\n", &blank, 4},
        // A first megabyte dense with references says little of the rest.
        {dense, &spaces, 500000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.references);
        spit(path, c.head);
        std::FILE *f = std::fopen(path.c_str(), "ab");
        ASSERT_NE(f, nullptr);
        for (int k = 0; k < 600 * 1024; k++)
            ASSERT_EQ(std::fwrite(c.fill->data(), 1, c.fill->size(), f), c.fill->size());
        ASSERT_EQ(std::fclose(f), 0);
        RunResult r = sh("ulimit -v 1100000; " + pagingLine({"-q", "-t", path, "-f", "1-3", "-o", "json"}));
        std::remove(path.c_str());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["references"], c.references);
    }
}

// A generator's PAGES says how far its pages may reach, not how many it
// draws: ten references over billions of pages need a few megabytes.
TEST_F(PagingHostileMemory, FewGeneratedReferencesOverManyPagesNeedLittleMemory)
{
    SKIP_UNDER_ASAN();
    for (const char *spec :
         {"zipf:10:100000000:1.0", "zipf:10:200000000:1.0", "zipf:10:4294967280:1.0", "zipf:10:4294967280:0.0001:3",
          "zipf:10:4294967280:1e300", "uniform:10:18446744073709551615"}) {
        SCOPED_TRACE(spec);
        RunResult r = sh("ulimit -v 512000; " + pagingLine({"-q", "-g", spec, "-p", "fifo", "-f", "2", "-o", "json"}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["references"], 10);
    }
}

// A few bytes of block requests or lackey accesses, each of a million pages,
// stop at the limit on what they split into: quickly and in little memory,
// from a file, standard input, a FIFO and a zstd stream alike, with a usage
// error naming the line and --max-expanded, which raises the limit.
TEST_F(PagingHostileMemory, TinyTracesOfHugeRequestsStopAtTheExpansionLimit)
{
    Scratch scratch("expand");
    const std::string dir = scratch.path;
    std::string msr, three;
    for (std::uint64_t k = 0; k < 50; k++) {
        msr += "0,h,0,Read," + std::to_string(k << 32) + ",4294967296,0\n";
        if (k == 2)
            three = msr;
    }
    ASSERT_EQ(msr.size(), 1814u);
    spit(dir + "/t.msr", msr);
    spit(dir + "/three.msr", three);
    spit(dir + "/t.lackey", " L 0,1048576\n");
    ASSERT_EQ(sh("mkfifo " + shellWord(dir + "/fifo")).status, 0);
    const bool zstd = zstdAvailable() && sh("zstd -q " + shellWord(dir + "/t.msr")).status == 0;
    const std::string limit = UNDER_ASAN ? "" : "ulimit -v 400000; ";
    // Line 3 ends at byte 96.
    const std::string why = ":3: the lines so far split into 3145728 references, more than the 2098688 allowed "
                            "(2097152, and 16 for each of the 96 bytes read); --max-expanded N allows N\n";
    struct Case {
        std::string line; // after the program, for sh -c in dir
        int status;
        std::string text; // what the error says after "paging: ", or what the results start with
    };
    std::vector<Case> cases = {
        {"-t t.msr --format msr", 2, "t.msr" + why},
        {"-t - --format msr < t.msr", 2, "standard input" + why},
        {"-t fifo --format msr & timeout 20 sh -c 'cat t.msr > fifo'; wait $!", 2, "fifo" + why},
        {"-t three.msr --format msr", 2, "three.msr" + why},
        {"-t three.msr --format msr --max-expanded 3145728", 0, "3145728 references, 3145728 distinct pages\n"},
        {"-t t.lackey --format lackey --page-size 1", 0, "1048576 references, 1048576 distinct pages\n"},
        {"-t t.lackey --format lackey --page-size 1 --max-expanded 1048575", 2,
         "t.lackey:1: the lines so far split into 1048576 references, more than the 1048575 that --max-expanded "
         "allows\n"},
    };
    if (zstd)
        cases.push_back({"-t t.msr.zst --format msr", 2, "t.msr.zst" + why});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        RunResult r = sh("cd " + shellWord(dir) + " || exit 9; " + limit + "timeout 60 " +
                         programShellCommand("paging") + " -q -p fifo -f 10 " + c.line);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.out.rfind(c.text, 0), 0u) << r.out;
        } else {
            expectOneErrorLine(r);
            EXPECT_EQ(r.err.rfind("paging: " + c.text, 0), 0u) << r.err;
        }
    }
}

// Few threads to be had (a per-user limit, which root is not held to: the
// runs are made as nobody): a read in chunks, read ahead or decompressed
// ahead, and runs side by side, do with the threads there are and give the
// results of a run without the limit.
TEST_F(PagingHostileMemory, FewThreadsToBeHadGiveTheSameResults)
{
    if (geteuid() != 0 || sh("command -v su && id nobody").status != 0)
        GTEST_SKIP() << "needs root, su and the user nobody";
    Scratch dir("threads");
    chmod(dir.path.c_str(), 0755);
    const std::string text = dir.path + "/t.txt", packed = dir.path + "/t.oracle.zst";
    ASSERT_EQ(
        sh(pagingLine({"-q", "-g", "zipf:3000000:100000:1.0", "-p", "fifo", "-f", "1", "--write-trace", text})).status,
        0);
    ASSERT_EQ(
        sh(pagingLine({"-q", "-t", text, "-p", "fifo", "-f", "1", "--write-format", "oracle", "--write-trace", packed}))
            .status,
        0);
    for (const std::vector<std::string> &input :
         std::vector<std::vector<std::string>>{{"-t", text}, {"-t", packed, "--format", "oracle"}}) {
        const std::vector<std::string> args =
            with(with({"-q"}, input), {"-p", "fifo,lru,arc", "-f", "1000,2000", "-o", "csv", "--no-provenance"});
        RunResult free = sh(pagingLine(args));
        ASSERT_EQ(free.status, 0) << free.err;
        for (const char *limit : {"1", "3", "8"}) {
            const std::string line = "ulimit -u " + std::string(limit) + "; " + pagingLine(args);
            SCOPED_TRACE(line);
            RunResult r = sh("su nobody -s /bin/sh -c " + shellWord(line));
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, free.out);
        }
    }
}

TEST_F(PagingHostileMemory, TooLittleMemoryIsAnErrorNotACrash)
{
    SKIP_UNDER_ASAN();
    // Below some limit not even the worker threads start; the run then does
    // with fewer, or fails with a message.
    const std::vector<std::vector<std::string>> runs = {
        {"-g", "uniform:200000:5000", "-p", "all", "-f", "1-20"},
        {"-g", "uniform:200000:5000", "-p", "lru,fifo", "-f", "1000,2000"},
        {"-g", "uniform:500:5000", "-p", "fifo,lru", "-f", "1000,2000", "-s", "-o", "json"},
    };
    for (const std::vector<std::string> &run : runs)
        for (const char *limit : {"8000", "15000", "20000", "30000", "45000"}) {
            std::string line = std::string("ulimit -v ") + limit + "; " + pagingLine(with({"-q"}, run)) + " >/dev/null";
            SCOPED_TRACE(line);
            RunResult r = sh(line);
            // The least limits leave no room to map the shared libraries:
            // the program never starts, which the loader reports itself.
            if (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos &&
                std::string(limit) == "8000")
                continue;
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << " " << r.err;
            if (r.status == 1)
                EXPECT_EQ(r.err, "paging: out of memory\n");
            else
                EXPECT_EQ(r.err, "");
        }
}
