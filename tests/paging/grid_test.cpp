// The sentences that explain a step, and the textbook grid of --steps=grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/experiment.h"
#include "cli/options.h"
#include "fixtures.h"
#include "process.h"
#include "program_run.h"
#include "render/grid.h"
#include "render/step_explain.h"

namespace {

Summary stepsOf(const Trace &trace, const std::string &policies, std::uint64_t frames)
{
    Experiment e{parsePolicyList(policies), {frames}, true, nullptr, std::nullopt, {}};
    return runExperiment(trace, e);
}

std::vector<std::string> args(const std::vector<std::uint64_t> &pages)
{
    std::vector<std::string> out;
    for (std::uint64_t p : pages)
        out.push_back(std::to_string(p));
    return out;
}

std::vector<std::string> withArgs(std::vector<std::string> head, const std::vector<std::string> &tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

} // namespace

TEST(StepExplain, NamesEachClassicRuleOnTheTextbookString)
{
    Trace trace = traceOf(TEXTBOOK_20);
    Summary s = stepsOf(trace, "fifo,lru,opt,clock", 3);
    struct Case {
        std::size_t table, step;
        const char *sentence;
    };
    const Case cases[] = {
        {0, 0, "page 7 faults; frame 0 is free"},
        {0, 4, "page 0 hits in frame 1"},
        {0, 3, "page 2 faults; frames full; FIFO evicts 7, loaded at step 1 (the oldest)"},
        {0, 5, "page 3 faults; frames full; FIFO evicts 0, loaded at step 2 (the oldest)"},
        {1, 5, "page 3 faults; frames full; LRU evicts 1, last used at step 3"},
        {1, 7, "page 4 faults; frames full; LRU evicts 2, last used at step 4"},
        {2, 3, "page 2 faults; frames full; OPT evicts 7, next used at step 18 (the farthest ahead)"},
        // After step 17 pages 7, 0 and 1 are the rest: 2 and 3 are never used again.
        {2, 17, "page 7 faults; frames full; OPT evicts 2, never used again"},
        {3, 3,
         "page 2 faults; frames full; CLOCK evicts 7 from frame 0: every reference bit was set, so the hand "
         "cleared them all and came round to frame 0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(explainStep(s, s.steps[c.table], trace, c.step), c.sentence)
            << s.policies[s.steps[c.table].policy].label << " step " << c.step + 1;
}

TEST(StepExplain, StatesHowTiesAreResolved)
{
    // With 2 frames holding 1 and 2, neither used again, OPT evicts the one
    // in frame 0; LFU's tie on counts goes to the page loaded earliest.
    Trace trace = traceOf({1, 2, 3, 4});
    Summary s = stepsOf(trace, "opt,lfu", 2);
    EXPECT_EQ(explainStep(s, s.steps[0], trace, 2),
              "page 3 faults; frames full; OPT evicts 1, never used again, like 2: of those, the one in the lowest "
              "frame goes (frame 0)");
    EXPECT_EQ(explainStep(s, s.steps[1], trace, 2),
              "page 3 faults; frames full; LFU evicts 1, used 1 time since loaded at step 1 (the fewest; as often: 2, "
              "loaded later)");
}

TEST(StepExplain, MarksWritesAndWriteBacks)
{
    Trace trace = traceOf({1, 2, 3}, {true, false, false});
    Summary s = stepsOf(trace, "fifo", 2);
    EXPECT_EQ(explainStep(s, s.steps[0], trace, 0), "page 1 (a write) faults; frame 0 is free");
    EXPECT_EQ(explainStep(s, s.steps[0], trace, 2),
              "page 3 faults; frames full; FIFO evicts 1, loaded at step 1 (the oldest); 1 is dirty: written back");
}

TEST(StepExplain, ReleasesOfTheWorkingSet)
{
    Trace trace = traceOf({1, 2, 3, 1});
    Summary s = stepsOf(trace, "ws(tau=2)", 1);
    // After step 3 page 1 (last used at step 1) leaves the window of 2.
    EXPECT_EQ(explainStep(s, s.steps[0], trace, 2),
              "page 3 faults; frame 2 is free; WS releases 1, not referenced in the last 2 references");
}

// Every policy's sentences, from its own explanation: a short string a
// policy, chosen so that what its rule weighs shows (ties where the rule has
// them, CLOCK's second chances and its coming round, ECLOCK's classes, the
// releases of WS and PFF, RANDOM's draw), and the sentence of one or two
// eviction or release steps. A policy of the registry without a row fails.
TEST(StepExplain, EveryPolicyStatesItsRule)
{
    struct Row {
        const char *policy;
        std::vector<std::uint64_t> pages;
        std::vector<bool> writes; // none: every reference reads
        std::uint64_t frames;
        std::vector<std::pair<std::size_t, const char *>> sentences; // step (from 1), sentence
    };
    const std::vector<Row> rows = {
        {"fifo",
         {1, 2, 3, 1, 4},
         {},
         3,
         {{5, "page 4 faults; frames full; FIFO evicts 1, loaded at step 1 (the oldest)"}}},
        {"lru", {1, 2, 3, 1, 4}, {}, 3, {{5, "page 4 faults; frames full; LRU evicts 2, last used at step 2"}}},
        {"opt",
         {1, 2, 3, 2, 1, 4},
         {},
         2,
         {{3, "page 3 faults; frames full; OPT evicts 1, next used at step 5 (the farthest ahead)"},
          {5, "page 1 faults; frames full; OPT evicts 3, never used again, like 2: of those, the one in the lowest "
              "frame goes (frame 0)"}}},
        {"clock",
         {1, 2, 3, 4, 2, 5},
         {},
         3,
         {{4, "page 4 faults; frames full; CLOCK evicts 1 from frame 0: every reference bit was set, so the hand "
              "cleared them all and came round to frame 0"},
          {6, "page 5 faults; frames full; CLOCK evicts 3 from frame 2: the hand was at frame 1, gave 2 a second "
              "chance (clearing the reference bit) and stopped at frame 2, whose bit was clear"}}},
        {"lfu",
         {1, 2, 3, 3, 4},
         {},
         2,
         {{3, "page 3 faults; frames full; LFU evicts 1, used 1 time since loaded at step 1 (the fewest; as often: 2, "
              "loaded later)"},
          {5, "page 4 faults; frames full; LFU evicts 2, used 1 time since loaded at step 2 (the fewest)"}}},
        {"mfu",
         {1, 2, 3, 3, 4},
         {},
         2,
         {{3, "page 3 faults; frames full; MFU evicts 1, used 1 time since loaded at step 1 (the most; as often: 2, "
              "loaded later)"},
          {5, "page 4 faults; frames full; MFU evicts 3, used 2 times since loaded at step 3 (the most)"}}},
        {"mru",
         {1, 2, 3},
         {},
         2,
         {{3, "page 3 faults; frames full; MRU evicts 2, last used at step 2 (the most recent)"}}},
        {"random(seed=3)",
         {1, 2, 3, 4},
         {},
         2,
         {{3, "page 3 faults; frames full; RANDOM evicts 1 from frame 0, the frame its seeded generator drew"},
          {4, "page 4 faults; frames full; RANDOM evicts 2 from frame 1, the frame its seeded generator drew"}}},
        {"nru",
         {1, 2, 3, 4, 5},
         {false, false, false, true, false},
         2,
         {{3, "page 3 faults; frames full; NRU evicts 1, class 2 (R=1, M=0), the lowest; 2 also in class 2: the lowest "
              "frame goes (frame 0)"},
          {5, "page 5 faults; frames full; NRU evicts 2, class 2 (R=1, M=0), the lowest"}}},
        {"eclock",
         {1, 2, 3, 4, 5, 6},
         {false, true, false, false, false, false},
         2,
         {{3, "page 3 faults; frames full; ECLOCK evicts 1 from frame 0: no frame had (R,M) = (0,0) or (0,1), so the "
              "hand cleared every R bit; then the first from the hand (at frame 0) with (R,M) = (0,0)"},
          {4, "page 4 faults; frames full; ECLOCK evicts 2 from frame 1: no frame had (R,M) = (0,0); the first from "
              "the hand (at frame 1) with (R,M) = (0,1); 2 is dirty: written back"},
          {6, "page 6 faults; frames full; ECLOCK evicts 4 from frame 1: the first from the hand (at frame 1) with "
              "(R,M) = (0,0)"}}},
        {"nfu(period=1)",
         {1, 2, 3, 3, 4},
         {},
         2,
         {{3, "page 3 faults; frames full; NFU evicts 1, reference counter 1, the smallest; 2 tied: the lowest frame "
              "goes (frame 0)"},
          {5, "page 4 faults; frames full; NFU evicts 2, reference counter 1, the smallest"}}},
        {"aging(period=2)",
         {1, 2, 3, 3, 4},
         {},
         2,
         {{3, "page 3 faults; frames full; AGING evicts 1, aging counter 128, the smallest; 2 tied: the lowest frame "
              "goes (frame 0)"},
          {5, "page 4 faults; frames full; AGING evicts 2, aging counter 64, the smallest"}}},
        {"lru-k", {1, 2, 3}, {}, 2, {{3, "page 3 faults; frames full; LRU-K evicts 1"}}},
        {"wsclock", {1, 2, 3}, {}, 2, {{3, "page 3 faults; frames full; WSCLOCK evicts 1"}}},
        {"ws(tau=2)",
         {1, 2, 3, 1},
         {},
         1,
         {{3, "page 3 faults; frame 2 is free; WS releases 1, not referenced in the last 2 references"}}},
        {"pff(threshold=2)",
         {1, 2, 3, 1, 1, 1, 4},
         {},
         1,
         {{7, "page 4 faults; frame 1 is free; PFF releases 2: more than 2 references since the fault at step 3, and "
              "not referenced since it"}}},
        {"arc", {1, 2, 3}, {}, 2, {{3, "page 3 faults; frames full; ARC evicts 1"}}},
        {"car", {1, 2, 3}, {}, 2, {{3, "page 3 faults; frames full; CAR evicts 1"}}},
        {"2q", {1, 2, 3}, {}, 2, {{3, "page 3 faults; frames full; 2Q evicts 1"}}},
        {"lirs", {1, 2, 3}, {}, 2, {{3, "page 3 faults; frames full; LIRS evicts 2"}}},
        {"clock-pro", {1, 2, 3}, {}, 2, {{3, "page 3 faults; frames full; CLOCK-PRO evicts 1"}}},
        {"slru", {1, 2, 3}, {}, 2, {{3, "page 3 faults; frames full; SLRU evicts 1"}}},
        {"s3fifo", {1, 2, 3}, {}, 2, {{3, "page 3 faults; frames full; S3FIFO evicts 1"}}},
        {"sieve",
         {1, 2, 3},
         {},
         2,
         {{3, "page 3 faults; frames full; SIEVE evicts 1, the first page from the hand not visited since the hand "
              "last passed it"}}},
        {"tinylfu", {1, 2, 3}, {}, 2, {{3, "page 3 faults; frames full; TINYLFU evicts 2"}}},
        {"lecar", {1, 2, 3}, {}, 2, {{3, "page 3 faults; frames full; LECAR evicts 1"}}},
    };
    std::vector<std::string> covered;
    for (const Row &row : rows) {
        Trace trace = traceOf(row.pages, row.writes);
        Summary s = stepsOf(trace, row.policy, row.frames);
        ASSERT_EQ(s.steps.size(), 1u) << row.policy;
        covered.push_back(s.policies[0].def->name);
        std::vector<std::string> all = explainSteps(s, s.steps[0], trace);
        for (const auto &[step, sentence] : row.sentences) {
            ASSERT_LE(step, all.size()) << row.policy;
            EXPECT_EQ(all[step - 1], sentence) << row.policy << " step " << step;
        }
    }
    for (const PolicyDef *def : allPolicies())
        EXPECT_NE(std::find(covered.begin(), covered.end(), def->name), covered.end())
            << def->name << " has no row of sentences";
}

// The one-pass sentences equal the one-step ones, and CLOCK's bits, derived
// from the records, always account for its victim.
TEST(StepExplain, OnePassAgreesWithEachStepOnRandomStrings)
{
    Rng rng = makeRng(11);
    for (int round = 0; round < 30; round++) {
        std::vector<std::uint64_t> pages = randomString(rng, 40, 7, 3, 4);
        std::vector<bool> writes = randomWrites(rng, pages.size(), 4);
        Trace trace = traceOf(pages, writes);
        std::uint64_t frames = 1 + rngBelow(rng, 4);
        Summary s = stepsOf(trace, "fifo,lru,opt,clock,lfu,mfu,mru,nru,eclock,nfu,aging,arc,ws,pff", frames);
        for (const StepTable &t : s.steps) {
            std::vector<std::string> all = explainSteps(s, t, trace);
            ASSERT_EQ(all.size(), pages.size());
            for (std::size_t i = 0; i < all.size(); i++) {
                ASSERT_EQ(all[i], explainStep(s, t, trace, i)) << s.policies[t.policy].label << " step " << i + 1;
                EXPECT_EQ(all[i].find("the first frame from the hand with its reference bit clear"), std::string::npos)
                    << all[i];
            }
        }
    }
}

TEST(GridProgram, TheTextbookStringFitsEightyColumns)
{
    RunResult r = paging(withArgs({"-f", "3", "-p", "fifo", "--steps=grid"}, args(TEXTBOOK_20)));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string grid = "fifo with 3 frames: 15 faults\n"
                             "\n"
                             "step      1  2  3  4  5  6  7  8  9 10 11 12 13 14 15 16 17 18 19 20\n"
                             "ref       7  0  1  2  0  3  0  4  2  3  0  3  2  1  2  0  1  7  0  1\n"
                             "frame 0   7  7  7  2  2  2  2  4  4  4  0  0  0  0  0  0  0  7  7  7\n"
                             "frame 1      0  0  0  0  3  3  3  2  2  2  2  2  1  1  1  1  1  0  0\n"
                             "frame 2         1  1  1  1  0  0  0  3  3  3  3  3  2  2  2  2  2  1\n"
                             "fault     F  F  F  F     F  F  F  F  F  F        F  F        F  F  F\n"
                             "out                7     0  1  2  3  0  4        2  3        0  1  2\n"
                             "\n"
                             "F: a fault, blank: a hit; frame N: the page in frame N after the step\n"
                             "out: the page evicted\n";
    ASSERT_GE(r.out.size(), grid.size());
    EXPECT_EQ(r.out.substr(r.out.size() - grid.size()), grid);
    // The step table stays what --steps alone prints.
    RunResult table = paging(withArgs({"-f", "3", "-p", "fifo", "--steps"}, args(TEXTBOOK_20)));
    EXPECT_NE(table.out.find("step  page  result"), std::string::npos);
}

TEST(GridProgram, WrapsIntoBlocksThatKeepTheirStepNumbers)
{
    RunResult r = paging(withArgs({"-f", "3", "-p", "lru,opt", "--steps=grid", "--width", "30"}, args(TEXTBOOK_20)));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = splitLines(r.out);
    std::vector<std::string> stepRows;
    for (const std::string &line : lines)
        if (line.rfind("step ", 0) == 0) {
            EXPECT_LE(line.size(), 30u) << line;
            stepRows.push_back(line);
        }
    // 7 steps of 3 columns after a label of 9 a block: 3 blocks a policy.
    ASSERT_EQ(stepRows.size(), 6u);
    EXPECT_EQ(stepRows[0], "step      1  2  3  4  5  6  7");
    EXPECT_EQ(stepRows[2], "step     15 16 17 18 19 20");
    EXPECT_EQ(stepRows[3], stepRows[0]);
    EXPECT_LT(r.out.find("lru with 3 frames: 12 faults"), r.out.find("opt with 3 frames: 9 faults"));
}

TEST(GridProgram, WritesDirtyPagesAndStringKeys)
{
    RunResult w = paging({"-f", "2", "-p", "fifo", "--steps=grid", "1w", "2", "3", "1"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.out.find("ref      1w  2  3  1\n"), std::string::npos) << w.out;
    EXPECT_NE(w.out.find("frame 0  1* 1*  3  3\n"), std::string::npos) << w.out;
    EXPECT_NE(w.out.find("out            1*  2\n"), std::string::npos) << w.out;
    EXPECT_NE(w.out.find("7w: a write to page 7"), std::string::npos);

    RunResult k = paging({"-f", "1", "-p", "lru", "--steps=grid", "--keys", "string", "a*b", "c d", "a*b"});
    ASSERT_EQ(k.status, 0) << k.err;
    EXPECT_NE(k.out.find("ref      a\\x2ab c\\x20d a\\x2ab\n"), std::string::npos) << k.out;
}

TEST(GridProgram, VariableAllocationShowsRowsUpToItsPeak)
{
    RunResult r = paging({"-p", "ws(tau=2)", "--steps=grid", "1", "2", "3", "1", "1", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("frame 2"), std::string::npos);
    EXPECT_EQ(r.out.find("frame 3"), std::string::npos);
    EXPECT_NE(r.out.find("out: the page evicted or released"), std::string::npos);
}

TEST(GridProgram, RefusesWhatItCannotShow)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{"--steps=grid", "-o", "csv", "1", "2"}, "paging: --steps=grid is a text layout: with -o csv give --steps\n"},
        {{"--steps=chart", "1", "2"}, "paging: --steps takes table or grid (--steps=grid), not \"chart\"\n"},
        {{"--width", "40", "1", "2"}, "paging: --width applies to --steps=grid\n"},
        {{"--steps=grid", "--width", "5", "1", "2"}, "paging: --width must be"},
        {{"--steps=grid", "-f", "65", "1", "2"}, "paging: --steps=grid shows at most 64 frame rows, not 65"},
    };
    for (const Case &c : cases) {
        RunResult r = paging(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        // A Windows build writes its standard error in text mode: "\r\n".
        std::string err = r.err;
        err.erase(std::remove(err.begin(), err.end(), '\r'), err.end());
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    std::vector<std::string> many = {"-p", "ws(tau=100)", "--steps=grid"};
    for (int p = 0; p < 70; p++)
        many.push_back(std::to_string(p));
    RunResult r = paging(many);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("its resident set reaches 70 pages; --steps prints the step table instead"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}
