// paging quiz: the exercises it draws, the handouts, and the quiz itself
// through pipes and through a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/experiment.h"
#include "cli/quiz.h"
#include "process.h"
#include "program_run.h"

namespace {

// The right answer to every step of the exercise of seed: h, - or the page
// evicted, as the step table has it.
std::vector<std::string> answersOf(std::uint64_t seed, const QuizSettings &q = {})
{
    Exercise e = drawExercise(q, seed);
    Trace trace = traceOf(e.refs);
    Summary s = runExperiment(trace, Experiment{{e.policy}, {e.frames}, true, nullptr, std::nullopt, {}});
    std::vector<std::string> answers;
    for (const StepRecord &r : s.steps[0].result.steps)
        answers.push_back(r.hit ? "h" : r.victim == NO_ID ? "-" : std::to_string(trace.pages[r.victim]));
    return answers;
}

std::string lines(const std::vector<std::string> &answers)
{
    std::string text;
    for (const std::string &a : answers)
        text += a + "\n";
    return text;
}

std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

} // namespace

TEST(QuizExercise, DrawsSensibleStringsTheSameEverywhere)
{
    std::set<std::string> policies;
    for (std::uint64_t seed = 0; seed < 300; seed++) {
        QuizSettings q;
        q.length = 8 + seed % 10;
        q.pages = 3 + seed % 5;
        q.frames = 1 + seed % (q.pages - 1);
        Exercise e = drawExercise(q, seed);
        ASSERT_EQ(e.refs.size(), q.length);
        std::set<std::uint64_t> distinct(e.refs.begin(), e.refs.end());
        EXPECT_EQ(distinct.size(), q.pages) << "seed " << seed;
        EXPECT_LT(*distinct.rbegin(), q.pages);
        for (std::size_t i = 1; i < e.refs.size(); i++)
            EXPECT_NE(e.refs[i], e.refs[i - 1]) << "seed " << seed;
        policies.insert(e.policy.label);
        EXPECT_EQ(e.refs, drawExercise(q, seed).refs);
    }
    EXPECT_EQ(policies, (std::set<std::string>{"fifo", "lru", "opt"}));
    // Fewer references than pages: still more distinct pages than frames.
    QuizSettings shortOne;
    shortOne.length = 4;
    shortOne.pages = 10;
    shortOne.frames = 3;
    for (std::uint64_t seed = 0; seed < 50; seed++) {
        std::vector<std::uint64_t> refs = drawExercise(shortOne, seed).refs;
        EXPECT_EQ(std::set<std::uint64_t>(refs.begin(), refs.end()).size(), 4u);
    }
    // The project's generator alone decides: this exercise is pinned.
    Exercise pinned = drawExercise({}, 7);
    EXPECT_EQ(pinned.policy.label, "lru");
    EXPECT_EQ(pinned.refs, (std::vector<std::uint64_t>{0, 5, 2, 3, 1, 3, 1, 0, 3, 0, 5, 4}));
}

TEST(QuizProgram, HandoutsAreTheSameForTheSameSeedAndLabelled)
{
    RunResult a = paging({"quiz", "--seed", "40", "--count", "3", "--print"});
    RunResult b = paging({"quiz", "--seed", "40", "--count", "3", "--print"});
    ASSERT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out, b.out);
    for (const char *label : {"Exercise (seed 40)", "Exercise (seed 41)", "Exercise (seed 42)"})
        EXPECT_EQ(count(a.out, label), 1u) << label;
    EXPECT_EQ(count(a.out, "Exercise (seed"), 3u);
    // A handout shows no answer.
    EXPECT_EQ(a.out.find("faults:"), std::string::npos);
    for (const std::string &line : splitLines(a.out)) {
        if (line.rfind("fault ", 0) == 0 || line.rfind("out ", 0) == 0) {
            EXPECT_EQ(line.find_first_not_of("_ ", 5), std::string::npos) << line;
        }
    }
}

TEST(QuizProgram, SolutionFaultsAreThoseOfTheRun)
{
    for (const char *policy : {"fifo", "lru", "opt", "clock", "random"}) {
        RunResult s = paging({"quiz", "--seed", "5", "--policy", policy, "--frames", "4", "--pages", "7", "--length",
                              "16", "--solution"});
        ASSERT_EQ(s.status, 0) << s.err;
        QuizSettings q;
        q.frames = 4;
        q.pages = 7;
        q.length = 16;
        q.policies = {parsePolicyChoice(policy)};
        Exercise e = drawExercise(q, 5);
        std::vector<std::string> argv = {"-p", e.policy.label, "-f", "4", "--seed", "5", "-q"};
        for (std::uint64_t p : e.refs)
            argv.push_back(std::to_string(p));
        RunResult run = paging(argv);
        ASSERT_EQ(run.status, 0) << run.err;
        std::istringstream last(splitLines(run.out).back());
        std::uint64_t frames = 0, faults = 0;
        last >> frames >> faults;
        EXPECT_NE(s.out.find("\n" + std::to_string(faults) + " page faults in 16 references.\n"), std::string::npos)
            << policy << "\n"
            << s.out << run.out;
        EXPECT_NE(s.out.find("  16  page "), std::string::npos) << s.out;
    }
}

TEST(QuizProgram, AllRightThroughAPipe)
{
    RunResult r = paging({"quiz", "--seed", "7"}, lines(answersOf(7)));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.out, "  right\n"), 12u);
    EXPECT_NE(r.out.find("step 4 of 12: page 3, frames [0 5 2]: 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The worked grid:"), std::string::npos);
    const std::string end = "\nScore: 12 of 12 steps right.\n";
    ASSERT_GT(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end) << r.out;
}

TEST(QuizProgram, AWrongAnswerIsExplainedAndTheQuizGoesOn)
{
    std::vector<std::string> answers = answersOf(7);
    ASSERT_EQ(answers[3], "0");
    answers[3] = "2";   // LRU evicts 0 at step 4
    answers[5] = "-";   // a hit
    answers[0] = "f";   // the other spelling of a free frame: right
    answers[1] = "HIT"; // wrong, read whatever the case
    RunResult r = paging({"quiz", "--seed", "7"}, lines(answers));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("  no: page 3 faults; frames full; LRU evicts 0, last used at step 1\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  no: page 3 hits in frame 0\n"), std::string::npos);
    EXPECT_NE(r.out.find("  no: page 5 faults; frame 1 is free\n"), std::string::npos);
    // Step 5 is asked from the true frames, whatever was answered at step 4.
    EXPECT_NE(r.out.find("step 5 of 12: page 1, frames [3 5 2]: "), std::string::npos);
    EXPECT_NE(r.out.find("Score: 9 of 12 steps right.\n"), std::string::npos);
}

TEST(QuizProgram, EndOfInputEndsWithTheScoreSoFar)
{
    std::vector<std::string> answers = answersOf(7);
    answers.resize(4);
    answers[2] = "h";
    RunResult r = paging({"quiz", "--seed", "7"}, lines(answers));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Stopped at step 5 of 12. Score so far: 3 of 4 steps right.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("The worked grid"), std::string::npos);

    RunResult none = paging({"quiz", "--seed", "7"}, "");
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.out.find("Stopped at step 1 of 12. Score so far: 0 of 0 steps right.\n"), std::string::npos);
    // A last answer without its newline still counts.
    RunResult last = paging({"quiz", "--seed", "7"}, lines(answersOf(7)).substr(0, lines(answersOf(7)).size() - 1));
    EXPECT_NE(last.out.find("Score: 12 of 12 steps right.\n"), std::string::npos);
}

TEST(QuizProgram, GarbageIsAskedAgainButNotForever)
{
    const std::string help = "  answer h (a hit), - (a fault into a free frame) or a page number\n";
    RunResult twice = paging({"quiz", "--seed", "7"}, "x\n\n" + lines(answersOf(7)));
    EXPECT_EQ(twice.status, 0);
    EXPECT_EQ(count(twice.out, help), 2u);
    EXPECT_NE(twice.out.find("Score: 12 of 12 steps right.\n"), std::string::npos) << twice.out;
    // A third unreadable answer gives the step up as wrong.
    std::vector<std::string> rest = answersOf(7);
    rest.erase(rest.begin());
    RunResult thrice = paging({"quiz", "--seed", "7"}, "x\n?\n0x1\n" + lines(rest));
    EXPECT_EQ(count(thrice.out, help), 3u);
    EXPECT_NE(thrice.out.find(help + "  no: page 0 faults; frame 0 is free\n"), std::string::npos) << thrice.out;
    EXPECT_NE(thrice.out.find("Score: 11 of 12 steps right.\n"), std::string::npos);

    std::string garbage;
    for (int k = 0; k < 100000; k++)
        garbage += "garbage\n";
    garbage += std::string(1 << 20, 'z'); // one long line without an end
    RunResult g = paging({"quiz", "--seed", "7"}, garbage);
    EXPECT_EQ(g.status, 0);
    EXPECT_NE(g.out.find("Score: 0 of 12 steps right.\n"), std::string::npos);
    EXPECT_LT(g.out.size(), 20000u);
}

TEST(QuizProgram, AsksForTheTotal)
{
    std::vector<std::string> answers = answersOf(7);
    std::size_t faults = answers.size() - static_cast<std::size_t>(std::count(answers.begin(), answers.end(), "h"));
    RunResult right = paging({"quiz", "--seed", "7", "--ask", "total"}, std::to_string(faults) + "\n");
    EXPECT_EQ(right.status, 0);
    EXPECT_NE(right.out.find("  right: " + std::to_string(faults) + " faults\n"), std::string::npos) << right.out;
    EXPECT_NE(right.out.find("Score: 1 of 1 answer right.\n"), std::string::npos);
    RunResult wrong = paging({"quiz", "--seed", "7", "--ask", "total"}, "many\n" + std::to_string(faults + 1) + "\n");
    EXPECT_NE(wrong.out.find("  answer with a number of faults\n"), std::string::npos);
    EXPECT_NE(wrong.out.find("  no: LRU faults " + std::to_string(faults) + " times\n"), std::string::npos);
    EXPECT_NE(wrong.out.find("Score: 0 of 1 answer right.\n"), std::string::npos);
}

TEST(QuizProgram, ASeedFromTheClockIsPrintedAndRedrawsTheExercise)
{
    RunResult r = paging({"quiz"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    std::size_t at = r.out.find("(paging quiz --seed ");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string seed = r.out.substr(at + 20, r.out.find(' ', at + 20) - at - 20);
    RunResult again = paging({"quiz", "--seed", seed}, "");
    std::string refs = r.out.substr(r.out.find("References:"));
    EXPECT_EQ(again.out.substr(again.out.find("References:")), refs);
}

TEST(QuizProgram, RefusesBadSettings)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{"--frames", "6"}, "paging: quiz: --frames 6 must be fewer than --pages 6, or nothing is ever evicted\n"},
        {{"--length", "3", "--frames", "3"}, "paging: quiz: --frames 3 must be fewer than --length 3"},
        {{"--policy", "ws"}, "paging: quiz: ws allocates frames as it goes"},
        {{"--policy", "lru,pff(threshold=3)"}, "paging: quiz: pff allocates frames as it goes"},
        {{"--policy", "nosuch"}, "paging: quiz: unknown policy \"nosuch\" (known: fifo, lru, opt, clock, "},
        {{"--policy", "fifo,"}, "paging: quiz: unknown policy \"\" (known: fifo, "},
        {{"--policy", "all,lru"}, "paging: bad policy list \"all,lru\": all stands alone"},
        {{"--count", "3"}, "paging: quiz: --count applies to --print and --solution\n"},
        {{"--print", "--count", "2", "--seed", "18446744073709551615"}, "paging: quiz: seeds 18446744073709551615"},
        {{"--length", "1000"}, "paging: --length must be a whole number from 2 to 100"},
        {{"--ask", "some"}, "paging: quiz: --ask: "},
        {{"extra"}, "paging: quiz: "},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {"quiz"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = paging(argv, "");
        EXPECT_EQ(r.status, 2) << c.message;
        // A Windows build writes its standard error in text mode: "\r\n".
        std::string err = r.err;
        err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// --policy takes a list, or all, and the seed picks each exercise's policy
// among them; an unknown name is told the policies an exercise can have.
TEST(QuizProgram, PolicyListsAndAll)
{
    const struct {
        const char *policy;
        std::set<std::string> allowed;
        std::size_t least; // distinct headings among 200 exercises
    } cases[] = {
        {"fifo,lru", {"FIFO", "LRU"}, 2},
        {"clock,aging(bits=1-3)",
         {"CLOCK", "AGING (aging(bits=1))", "AGING (aging(bits=2))", "AGING (aging(bits=3))"},
         4},
        {"opt", {"OPT"}, 1},
        {"all", {}, 15},
    };
    for (const auto &c : cases) {
        RunResult r =
            paging({"quiz", "--seed", "1", "--count", "200", "--print", "--ask", "total", "--policy", c.policy});
        ASSERT_EQ(r.status, 0) << c.policy << ": " << r.err;
        std::set<std::string> seen;
        for (const std::string &line : splitLines(r.out))
            if (line.rfind("Exercise (seed ", 0) == 0)
                seen.insert(line.substr(line.find("): ") + 3, line.find(" with ") - line.find("): ") - 3));
        EXPECT_GE(seen.size(), c.least) << c.policy;
        for (const std::string &name : seen) {
            EXPECT_TRUE(c.allowed.empty() || c.allowed.count(name)) << c.policy << ": " << name;
            EXPECT_NE(name, "WS");
            EXPECT_NE(name, "PFF");
        }
    }
    // One policy given draws the strings it drew alone, list or not.
    EXPECT_EQ(paging({"quiz", "--seed", "3", "--count", "20", "--print", "--policy", "lru"}).out,
              paging({"quiz", "--seed", "3", "--count", "20", "--print", "--policy", "lru,lru"}).out);
    // The names offered are those an exercise can have.
    RunResult unknown = paging({"quiz", "--policy", "fifo,nosuch"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err.find(" ws,"), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.err.find(" pff,"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find(", lecar, all)"), std::string::npos) << unknown.err;
}

// Answers far longer than any answer: unreadable, as other unreadable
// answers are.
TEST(QuizProgram, OverlongAnswersAreUnreadable)
{
    const std::string help = "  answer h (a hit), - (a fault into a free frame) or a page number\n";
    // A right answer padded past MAX_ANSWER_BYTES is no answer; the line is
    // dropped to its end, and the next line answers the same step.
    std::vector<std::string> answers = answersOf(7);
    RunResult padded =
        paging({"quiz", "--seed", "7"}, answers[0] + std::string(MAX_ANSWER_BYTES, ' ') + "\n" + lines(answers));
    EXPECT_EQ(count(padded.out, help), 1u) << padded.out;
    EXPECT_NE(padded.out.find("Score: 12 of 12 steps right.\n"), std::string::npos) << padded.out;
    // At MAX_ANSWER_BYTES it is still read.
    RunResult fits =
        paging({"quiz", "--seed", "7"}, answers[0] + std::string(MAX_ANSWER_BYTES - 1, ' ') + "\n" + lines(answers));
    EXPECT_EQ(count(fits.out, help), 0u);
    // A line longer than MAX_ANSWER_LINE is read as lines of that length.
    RunResult huge = paging({"quiz", "--seed", "7"}, std::string(MAX_ANSWER_LINE + 5, 'x') + "\n" + lines(answers));
    EXPECT_EQ(count(huge.out, help), 2u);
    EXPECT_NE(huge.out.find("Score: 12 of 12 steps right.\n"), std::string::npos) << huge.out;
}

// Endless input without a line end, and an input that cannot be read.
TEST(QuizProgram, EndlessAndUnreadableInput)
{
    if (runsThroughRunner())
        GTEST_SKIP() << "needs this platform's devices and shell";
    // Every answer is unreadable, and the quiz ends.
    const std::string help = "  answer h (a hit), - (a fault into a free frame) or a page number\n";
    RunResult zero = runProgram({"/bin/sh", "-c", programShellCommand("paging") + " quiz --seed 7 < /dev/zero"});
    EXPECT_EQ(zero.status, 0) << zero.err;
    EXPECT_EQ(count(zero.out, help), 36u);
    EXPECT_NE(zero.out.find("Score: 0 of 12 steps right.\n"), std::string::npos);
    EXPECT_LT(zero.out.size(), 20000u);
    RunResult total =
        runProgram({"/bin/sh", "-c", programShellCommand("paging") + " quiz --seed 7 --ask total < /dev/zero"});
    EXPECT_EQ(total.status, 0) << total.err;
    EXPECT_NE(total.out.find("Score: 0 of 1 answer right.\n"), std::string::npos) << total.out;
    // A closed standard input is a failure, not the end of the quiz.
    RunResult closed = runProgram({"/bin/sh", "-c", programShellCommand("paging") + " quiz --seed 7 <&-"});
    EXPECT_EQ(closed.status, 1);
    EXPECT_NE(closed.err.find("paging: cannot read standard input: "), std::string::npos) << closed.err;
    EXPECT_EQ(closed.out.find("Stopped"), std::string::npos) << closed.out;
}

// The quiz on a pseudo-terminal: the prompts appear before any answer is
// typed, and the terminal echoes what is typed (the quiz itself does not).
TEST(QuizTerminal, PromptsAndEchoesOnAPseudoTerminal)
{
    if (runsThroughRunner())
        GTEST_SKIP() << "the programs run through a runner: no terminal of this platform";
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal in this environment";
    std::string slave = ptsname(master);
    std::vector<std::string> command = programCommand("paging", {"quiz", "--seed", "7"});
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0)
            _exit(127);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char *> argv;
        for (std::string &a : command)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string seen;
    auto readUntilText = [&](const std::string &marker) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        return seen.find(marker) != std::string::npos;
    };
    EXPECT_TRUE(readUntilText("step 1 of 12: page 0, frames [- - -]: ")) << seen;
    ASSERT_EQ(write(master, "-\n", 2), 2);
    EXPECT_TRUE(readUntilText("step 2 of 12")) << seen;
    // The terminal echoed the answer once (a terminal's newline is \r\n).
    EXPECT_NE(seen.find("frames [- - -]: -\r\n  right\r\n"), std::string::npos) << seen;
    ASSERT_EQ(write(master, "q\n", 2), 2);
    EXPECT_TRUE(readUntilText("Score so far: 1 of 1 step right.")) << seen;
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
