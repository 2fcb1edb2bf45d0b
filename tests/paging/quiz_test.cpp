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
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/experiment.h"
#include "cli/quiz.h"
#include "process.h"
#include "program_run.h"
#include "render/step_explain.h"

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
    for (const char *policy : {"fifo", "lru", "opt", "clock", "nru"}) {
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
        {{"--policy", "WS"}, "paging: quiz: ws allocates frames as it goes"},
        {{"--policy", "random"},
         "paging: quiz: random draws its victims at random; an exercise needs a policy whose victims can be worked "
         "out by hand\n"},
        {{"--policy", "lru,LeCaR(seed=2)"}, "paging: quiz: lecar draws its victims at random"},
        {{"--policy", "NoSuch"}, "paging: quiz: unknown policy \"NoSuch\" (known: fifo, "},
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
    EXPECT_NE(unknown.err.find(", tinylfu, all)"), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.err.find(" random,"), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.err.find(" lecar,"), std::string::npos) << unknown.err;
    // all offers no policy that draws at random.
    RunResult all = paging({"quiz", "--seed", "0", "--count", "100", "--print", "--ask", "total", "--policy", "all"});
    EXPECT_EQ(all.out.find("RANDOM"), std::string::npos);
    EXPECT_EQ(all.out.find("LECAR"), std::string::npos);
    // Names are read whatever their case.
    EXPECT_EQ(
        unixLines(paging({"quiz", "--seed", "3", "--count", "4", "--print", "--policy", "LRU,Opt,aging(BITS=2)"}).err),
        "paging: policy aging has no parameter \"BITS\" (it has: period, bits)\n");
    RunResult capitals = paging({"quiz", "--seed", "3", "--count", "4", "--print", "--policy", "LRU,Opt"});
    EXPECT_EQ(capitals.status, 0) << capitals.err;
    EXPECT_EQ(capitals.out, paging({"quiz", "--seed", "3", "--count", "4", "--print", "--policy", "lru,opt"}).out);
}

// Seeds take the policies in turn: a handout of K exercises has each of n
// policies K/n times, rounded up or down, and the exercise of a seed is
// the same in any handout.
TEST(QuizExercise, SeedsTakeThePoliciesInTurn)
{
    const struct {
        std::vector<std::string> policies;
        std::uint64_t first, count;
    } cases[] = {
        {{}, 100, 10},
        {{}, 0, 3},
        {{"fifo", "lru", "clock", "nru"}, 17, 9},
        {{"opt", "lfu"}, 5, 2},
    };
    for (const auto &c : cases) {
        QuizSettings q;
        for (const std::string &p : c.policies)
            q.policies.push_back(parsePolicyChoice(p));
        std::map<std::string, std::uint64_t> drawn;
        for (std::uint64_t seed = c.first; seed < c.first + c.count; seed++)
            drawn[drawExercise(q, seed).policy.label]++;
        const std::uint64_t n = c.policies.empty() ? 3 : c.policies.size();
        EXPECT_EQ(drawn.size(), std::min(n, c.count)) << c.first;
        for (const auto &[label, times] : drawn) {
            EXPECT_GE(times, c.count / n) << label;
            EXPECT_LE(times, (c.count + n - 1) / n) << label;
        }
    }
    // The handout of the README: every classic policy, LRU included.
    RunResult r = paging({"quiz", "--seed", "100", "--count", "10", "--print"});
    for (const char *heading : {"): FIFO with", "): LRU with", "): OPT with"})
        EXPECT_GE(count(r.out, heading), 3u) << heading;
}

// Where the rule ties pages, any of them is right; the quiz goes on from the
// solution's frames, and the solution names the others.
TEST(QuizProgram, EveryVictimTheRuleAllowsIsRight)
{
    // Seed 101: at step 10 pages 0 and 2 are never used again, and OPT takes
    // the one in the lowest frame, 0.
    std::vector<std::string> answers = answersOf(101);
    ASSERT_EQ(answers[9], "0");
    answers[9] = "2";
    RunResult r = paging({"quiz", "--seed", "101"}, lines(answers));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("step 10 of 12: page 1, frames [0 2 5]: 2\n  right: 2 may go as well; the solution "
                         "evicts 0 and goes on from there\nstep 11 of 12: page 5, frames [1 2 5]: "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Score: 12 of 12 steps right.\n"), std::string::npos) << r.out;
    // A page the rule does not allow is still wrong: 5 is used at step 11.
    answers[9] = "5";
    EXPECT_NE(paging({"quiz", "--seed", "101"}, lines(answers)).out.find("Score: 11 of 12 steps right.\n"),
              std::string::npos);
    RunResult solution = paging({"quiz", "--seed", "101", "--solution"});
    EXPECT_NE(solution.out.find("  10  page 1 faults; frames full; OPT evicts 0, never used again, like 2: of those, "
                                "the one in the lowest frame goes (frame 0); evicting 2 is right too\n"),
              std::string::npos)
        << solution.out;

    // Under every rule that can tie, answering the other tied pages is right
    // throughout; under OPT they are truly never used again.
    for (const char *policy : {"opt", "lfu", "mfu", "nru(period=3)", "nfu(period=2)", "aging(period=2,bits=2)"}) {
        QuizSettings q;
        q.policies = {parsePolicyChoice(policy)};
        bool tied = false;
        for (std::uint64_t seed = 0; seed < 40 && !tied; seed++) {
            Exercise e = drawExercise(q, seed);
            Trace trace = traceOf(e.refs);
            Summary s = runExperiment(trace, Experiment{{e.policy}, {e.frames}, true, nullptr, std::nullopt, {}});
            std::vector<std::vector<std::uint32_t>> ties = tiedVictims(s, s.steps[0], trace);
            std::vector<std::string> others = answersOf(seed, q);
            for (std::size_t i = 0; i < ties.size(); i++) {
                if (ties[i].empty())
                    continue;
                tied = true;
                others[i] = std::to_string(trace.pages[ties[i].back()]);
                if (std::string(policy) != "opt")
                    continue;
                for (std::uint32_t id : ties[i]) {
                    auto after = e.refs.begin() + static_cast<std::ptrdiff_t>(i) + 1;
                    EXPECT_EQ(std::find(after, e.refs.end(), trace.pages[id]), e.refs.end()) << seed;
                }
            }
            if (!tied)
                continue;
            RunResult run = paging({"quiz", "--seed", std::to_string(seed), "--policy", policy}, lines(others));
            EXPECT_NE(run.out.find("Score: 12 of 12 steps right.\n"), std::string::npos) << policy << run.out;
            EXPECT_NE(run.out.find(" may go as well; the solution evicts "), std::string::npos) << policy;
        }
        EXPECT_TRUE(tied) << policy << ": no exercise with a tie";
    }
}

// Each policy the quiz offers states its rule in words, with its
// parameters' values, wrapped to fit a terminal: a row for every one.
TEST(QuizProgram, EveryRuleIsASentenceWithItsParameters)
{
    const std::map<std::string, std::vector<std::string>> cases = {
        {"fifo", {"FIFO evicts the page loaded earliest."}},
        {"lru", {"LRU evicts the page referenced least recently."}},
        {"mru", {"MRU evicts the page referenced most recently."}},
        {"opt", {"a page never referenced again goes first", "(the solution takes the one in the lowest frame)"}},
        {"lfu", {"the fewest times since it was loaded", "(the solution takes the one loaded earliest)"}},
        {"mfu", {"the most times since it was loaded", "(the solution takes the one loaded earliest)"}},
        {"clock", {"CLOCK (second chance) has a hand, at frame 0", "first frame whose bit is clear."}},
        {"eclock", {"(enhanced second chance)", "(R,M) = (0,0)", "clearing R in every frame it passes"}},
        {"nru(period=4)", {"tick after each step whose number is a multiple of 4 clears every R", "class 2R+M"}},
        {"nfu(period=5)", {"multiple of 5 adds each R to its counter", "the smallest counter"}},
        {"aging(period=6,bits=3)", {"a counter of 3 bits", "a multiple of 6 shifts each counter"}},
        {"lru-k(k=3)", {"k-th most recent reference, k = 3,", "fewer than 3 times goes first"}},
        {"wsclock(tau=7)", {"unused for more than 7 references", "an old dirty frame is written back"}},
        {"arc", {"T1's target size p, which starts at 0", "else T2's least recent page."}},
        {"car", {"two clocks", "max(1, p)"}},
        {"2q(kin=0.5,kout=0.75)", {"kout = 0.75 of the frames", "more than kin = 0.5 of the frames"}},
        {"lirs(hir=0.25,ghosts=2)", {"hir = 0.25 of the frames", "ghosts = 2 times the frames", "Q's front page"}},
        {"clock-pro", {"hot and cold pages", "test period"}},
        {"slru(segments=3,probation=0.5)", {"in 3 LRU segments", "probation = 0.5 of the frames"}},
        {"s3fifo(small=0.25,ghost=2,cap=2,move=0)",
         {"S of small = 0.25 of the frames", "ghost = 2 times", "up to 2.", "above 0 moves"}},
        {"sieve", {"a visited bit for each", "the first page whose bit is clear"}},
        {"tinylfu(window=0.5,protected=0.6,sample=4)",
         {"window = 0.5 of the frames", "protected = 0.6 of it", "every 4 times the frames"}},
    };
    std::set<std::string> offered;
    for (const PolicyDef *def : allPolicies())
        if (def->rule)
            offered.insert(def->name);
    std::set<std::string> covered;
    for (const auto &[policy, fragments] : cases) {
        covered.insert(policy.substr(0, policy.find('(')));
        RunResult r = paging({"quiz", "--seed", "1", "--print", "--ask", "total", "--policy", policy});
        ASSERT_EQ(r.status, 0) << policy << ": " << r.err;
        std::string rule;
        bool in = false;
        for (const std::string &line : splitLines(r.out)) {
            in = in || line.rfind("Once the frames are full, ", 0) == 0;
            if (line.rfind("How many", 0) == 0)
                break;
            if (in) {
                EXPECT_LE(line.size(), 79u) << line;
                rule += (rule.empty() ? "" : " ") + line;
            }
        }
        for (const std::string &fragment : fragments)
            EXPECT_NE(rule.find(fragment), std::string::npos) << policy << ": " << fragment << "\n" << rule;
        EXPECT_EQ(rule.find('{'), std::string::npos) << rule;
        EXPECT_EQ(rule.back(), '.') << rule;
    }
    EXPECT_EQ(covered, offered);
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

// A translation handout of many large exercises is written one exercise at
// a time: 30 of them, of 128 pages of 4 KiB each and their solutions, are
// over 100 MB of text, and are written under a limit of as much memory.
TEST(QuizProgram, ATranslateHandoutHoldsOneExerciseAtATime)
{
    if (UNDER_ASAN || runsThroughRunner())
        GTEST_SKIP() << "a memory limit needs this platform's paging without AddressSanitizer";
    const std::string file = temp("handout.txt");
    RunResult r = runProgram({"/bin/sh", "-c",
                              "ulimit -v 100000; exec " + programShellCommand("paging") +
                                  " quiz --topic translate --seed 1 --count 30 --print --solution --levels 2 "
                                  "--page-size 4096 --bits 30 -n 1000 > '" +
                                  file + "'"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string text = slurp(file);
    EXPECT_GT(text.size(), std::size_t{100000000});
    EXPECT_EQ(count(text, "ARG seed "), 60u);
    EXPECT_EQ(count(text, "ARG seed 30\n"), 2u);
    std::remove(file.c_str());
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
