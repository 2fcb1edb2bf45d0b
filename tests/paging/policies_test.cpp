// Every policy: published and hand-worked fault counts, the fast kernels
// against the step simulator, and the properties every run must have.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "fixtures.h"
#include "replsim.h"

namespace {

struct Golden {
    const std::vector<std::uint64_t> *pages;
    const char *policy;
    std::uint64_t frames;
    std::uint64_t faults;
};

} // namespace

TEST(Policies, GoldenTables)
{
    const std::vector<Golden> table = {
        // The textbook's 20-reference string.
        {&TEXTBOOK_20, "fifo", 3, 15},
        {&TEXTBOOK_20, "lru", 3, 12},
        {&TEXTBOOK_20, "opt", 3, 9},
        {&TEXTBOOK_20, "fifo", 4, 10},
        {&TEXTBOOK_20, "lru", 4, 8},
        {&TEXTBOOK_20, "opt", 4, 8},
        {&TEXTBOOK_20, "fifo", 1, 20},
        {&TEXTBOOK_20, "opt", 6, 6},
        {&TEXTBOOK_20, "lru", 9, 6},
        // FIFO's anomaly between 3 and 4 frames.
        {&BELADY_STRING, "fifo", 3, 9},
        {&BELADY_STRING, "fifo", 4, 10},
        {&BELADY_STRING, "lru", 3, 10},
        {&BELADY_STRING, "lru", 4, 8},
        {&BELADY_STRING, "opt", 3, 7},
        {&BELADY_STRING, "opt", 4, 6},
        // Worked by hand with 3 frames.
        {&BELADY_STRING, "clock", 3, 9},
        {&BELADY_STRING, "lfu", 3, 10},
        {&BELADY_STRING, "mfu", 3, 9},
        {&BELADY_STRING, "mru", 3, 7},
        {&BELADY_STRING, "fifo", 2, 12},
        {&BELADY_STRING, "mru", 1, 12},
    };
    for (const Golden &g : table) {
        Trace t = traceOf(*g.pages);
        SCOPED_TRACE(std::string(g.policy) + " with " + std::to_string(g.frames) + " frames");
        EXPECT_EQ(kernelFaults(choiceOf(g.policy), t, g.frames), g.faults);
        EXPECT_EQ(stepFaults(choiceOf(g.policy), t, g.frames), g.faults);
    }
}

TEST(Policies, GeneratorIsSplitMix64)
{
    // Published SplitMix64 outputs for seed 1234567.
    Rng rng = makeRng(1234567);
    const std::uint64_t expected[] = {6457827717110365317ull, 3203168211198807973ull, 9817491932198370423ull,
                                      4593380528125082431ull, 16408922859458223821ull};
    for (std::uint64_t e : expected)
        EXPECT_EQ(rngNext(rng), e);
    for (std::uint64_t bound : {1ull, 2ull, 3ull, 7ull, 1000ull, (1ull << 63) + 5}) {
        for (int i = 0; i < 1000; i++)
            ASSERT_LT(rngBelow(rng, bound), bound);
    }
}

// Every policy's kernel against its step table on random strings, some
// read-only and some with writes, at every frame count: faults, write-backs
// and, for variable allocation, the resident-set figures.
TEST(Policies, KernelsAgreeWithTheStepSimulator)
{
    Rng rng = makeRng(2024);
    for (int round = 0; round < 300; round++) {
        std::uint64_t pages = 1 + rngBelow(rng, 40);
        std::size_t n = 1 + rngBelow(rng, 400);
        std::vector<std::uint64_t> string = randomString(rng, n, pages, 3, 3);
        Trace t = round % 3 == 0 ? traceOf(string)
                                 : traceOf(string, randomWrites(rng, n, 1 + static_cast<std::uint64_t>(round % 4)));
        for (const PolicyDef *def : allPolicies()) {
            PolicyChoice c = choiceOf(def->name, 9);
            for (std::uint64_t f = 1; f <= t.pages.size() + 1; f++) {
                Counts kernel = kernelCounts(c, t, f), step = stepCounts(c, t, f);
                ASSERT_EQ(kernel.faults, step.faults) << def->name << " frames " << f << " round " << round;
                ASSERT_EQ(kernel.writebacks, step.writebacks) << def->name << " frames " << f << " round " << round;
                ASSERT_EQ(kernel.peakResident, step.peakResident) << def->name << " round " << round;
                ASSERT_DOUBLE_EQ(kernel.meanResident, step.meanResident) << def->name << " round " << round;
                if (def->variable)
                    break;
            }
        }
    }
}

// Kernels that keep a flag a page as a bit once the pages are many count
// what they count with a byte a page: the threshold set to one page here.
TEST(Policies, KernelsCountTheSameWithFlagsAsBits)
{
    Rng rng = makeRng(77);
    for (int round = 0; round < 40; round++) {
        std::uint64_t pages = 1 + rngBelow(rng, 300);
        std::size_t n = 1 + rngBelow(rng, 3000);
        std::vector<std::uint64_t> string = randomString(rng, n, pages, 3, 3);
        Trace t = round % 2 == 0 ? traceOf(string) : traceOf(string, randomWrites(rng, n, 3));
        for (const PolicyDef *def : allPolicies()) {
            PolicyChoice c = choiceOf(def->name, 9);
            for (std::uint64_t f : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{9}, pages / 2 + 1, pages + 1}) {
                Counts bytes = kernelCounts(c, t, f);
                setBitsFrom(1);
                Counts bits = kernelCounts(c, t, f);
                setBitsFrom(BITS_FROM);
                ASSERT_EQ(bits.faults, bytes.faults) << def->name << " frames " << f << " round " << round;
                ASSERT_EQ(bits.writebacks, bytes.writebacks) << def->name << " frames " << f << " round " << round;
            }
        }
    }
}

// A policy's run over batches, however the string is cut, faults as its
// kernel does over the whole string, at every frame count (a page a fault
// from distinct pages on); the pages are many enough that the per-page bits
// grow several times.
TEST(Policies, StreamKernelsMatchTheirKernels)
{
    Rng rng = makeRng(515);
    for (int round = 0; round < 60; round++) {
        std::uint64_t pages = 1 + rngBelow(rng, round % 3 == 0 ? 3000 : 60);
        std::size_t n = 1 + rngBelow(rng, 4000);
        Trace t = traceOf(randomString(rng, n, pages, 3, 3));
        for (const PolicyDef *def : allPolicies()) {
            if (!def->stream)
                continue;
            PolicyChoice c = choiceOf(def->name, 9);
            for (std::uint64_t f : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{7}, pages / 3 + 1, pages / 2 + 1,
                                    pages, pages + 2}) {
                StreamRun run;
                def->stream->start(run, static_cast<std::uint32_t>(f), c.params.data());
                for (std::size_t at = 0; at < t.refs.size();) {
                    std::size_t size = std::min<std::size_t>(t.refs.size() - at, 1 + rngBelow(rng, 700));
                    def->stream->feed(run, t.refs.data() + at, size);
                    at += size;
                }
                ASSERT_EQ(def->stream->finish(run), kernelCounts(c, t, f).faults)
                    << def->name << " frames " << f << " round " << round;
            }
        }
    }
}

// Each parameter at either end of its range (the others at their defaults):
// the kernel still agrees with the step table at every frame count, which
// also shows neither crashes on a degenerate split of the frames. Whole
// parameters without a stated bound are taken to 1,000,000.
TEST(Policies, KernelsAgreeAtTheEndsOfEveryParameter)
{
    Rng rng = makeRng(77);
    std::vector<Trace> traces;
    for (int round = 0; round < 12; round++) {
        std::uint64_t pages = 2 + rngBelow(rng, 30);
        std::size_t n = 1 + rngBelow(rng, 300);
        std::vector<std::uint64_t> string = randomString(rng, n, pages, 3, 3);
        traces.push_back(round % 2 == 0 ? traceOf(string) : traceOf(string, randomWrites(rng, n, 3)));
    }
    for (const PolicyDef *def : allPolicies()) {
        for (std::size_t k = 0; k < def->params.size(); k++) {
            const ParamDef &p = def->params[k];
            for (int end = 0; end < 2; end++) {
                PolicyChoice c = choiceOf(def->name, 5);
                if (p.kind == ParamKind::whole)
                    c.params[k].whole = end == 0 ? p.wholeLeast : std::min<std::uint64_t>(p.wholeMost, 1000000);
                else
                    c.params[k].real = end == 0 ? p.realLeast : p.realMost;
                for (const Trace &t : traces)
                    for (std::uint64_t f = 1; f <= t.pages.size() + 1; f++) {
                        Counts kernel = kernelCounts(c, t, f), step = stepCounts(c, t, f);
                        ASSERT_EQ(kernel.faults, step.faults)
                            << def->name << " " << p.name << " end " << end << " frames " << f;
                        ASSERT_EQ(kernel.writebacks, step.writebacks) << def->name << " " << p.name << " end " << end;
                        ASSERT_DOUBLE_EQ(kernel.meanResident, step.meanResident) << def->name << " " << p.name;
                        if (def->variable)
                            break;
                    }
            }
        }
    }
}

// A step table accounts for every write-back it counts: a victim evicted
// dirty, a page released dirty, or a page written back and kept.
TEST(Policies, StepTablesShowEveryWriteBack)
{
    Rng rng = makeRng(44);
    for (int round = 0; round < 60; round++) {
        std::size_t n = 1 + rngBelow(rng, 300);
        Trace t = traceOf(randomString(rng, n, 1 + rngBelow(rng, 20), 3, 4), randomWrites(rng, n, 2));
        SpillVector<std::uint32_t> next = nextUses(viewOf(t));
        for (const PolicyDef *def : allPolicies())
            for (std::uint64_t f = 1; f <= t.pages.size(); f++) {
                StepResult r = simulateSteps(choiceOf(def->name), viewOf(t, next.data()), f, true);
                std::uint64_t shown = r.cleaned.size();
                for (const StepRecord &s : r.steps)
                    shown += s.writeback;
                for (bool dirty : r.releasedDirty)
                    shown += dirty;
                ASSERT_EQ(shown, r.counts.writebacks) << def->name << " frames " << f << " round " << round;
                if (def->variable)
                    break;
            }
    }
}

// Writes make pages dirty but do not move the victims of the policies that
// ignore the modified bit; a read-only trace has no write-backs.
TEST(Policies, WritesOnlyAddWriteBacksWhereTheVictimIgnoresThem)
{
    const char *const ignoring[] = {"fifo", "lru", "opt", "clock", "lfu", "mfu", "mru", "random"};
    Rng rng = makeRng(31);
    for (int round = 0; round < 100; round++) {
        std::size_t n = 1 + rngBelow(rng, 300);
        std::vector<std::uint64_t> string = randomString(rng, n, 1 + rngBelow(rng, 30), 3, 4);
        Trace reads = traceOf(string), written = traceOf(string, randomWrites(rng, n, 2));
        for (const PolicyDef *def : allPolicies())
            for (std::uint64_t f = 1; f <= reads.pages.size(); f++)
                ASSERT_EQ(kernelCounts(choiceOf(def->name), reads, f).writebacks, 0u) << def->name;
        for (const char *name : ignoring)
            for (std::uint64_t f = 1; f <= reads.pages.size(); f++) {
                Counts r = kernelCounts(choiceOf(name), reads, f), w = kernelCounts(choiceOf(name), written, f);
                ASSERT_EQ(r.faults, w.faults) << name << " frames " << f;
                ASSERT_LE(w.writebacks, w.faults - std::min<std::uint64_t>(f, w.faults)) << name;
            }
    }
}

TEST(Policies, OptIsBestAndStackPoliciesNeverRise)
{
    Rng rng = makeRng(77);
    for (int round = 0; round < 200; round++) {
        std::size_t n = 1 + rngBelow(rng, 300);
        std::uint64_t pages = 1 + rngBelow(rng, 30);
        Trace t = traceOf(randomString(rng, n, pages, 0, 0));
        std::uint64_t lastLru = n + 1, lastOpt = n + 1;
        for (std::uint64_t f = 1; f <= pages + 1; f++) {
            std::uint64_t opt = kernelFaults(choiceOf("opt"), t, f);
            for (const PolicyDef *def : allPolicies()) {
                if (def->variable)
                    continue;
                ASSERT_LE(opt, kernelFaults(choiceOf(def->name), t, f)) << def->name << " frames " << f;
            }
            std::uint64_t lru = kernelFaults(choiceOf("lru"), t, f);
            ASSERT_LE(lru, lastLru);
            ASSERT_LE(opt, lastOpt);
            lastLru = lru;
            lastOpt = opt;
            ASSERT_GE(opt, t.pages.size());
        }
    }
}

TEST(Policies, FourFramesAgreeWithTheLabSimulator)
{
    for (unsigned seed = 1; seed <= 200; seed++) {
        std::srand(seed);
        std::vector<std::uint64_t> string(OPTION);
        if (seed % 2) {
            labAddresses(page_queue, LabStep::emitThenAdvance);
            for (int i = 0; i < OPTION; i++)
                page_num[i] = page_queue[i] / 10;
        } else {
            for (int &p : page_num)
                p = std::rand() % (5 + static_cast<int>(seed % 20));
        }
        for (int i = 0; i < OPTION; i++)
            string[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(page_num[i]);
        Trace t = traceOf(string);
        const std::pair<void (*)(), const char *> pairs[] = {{FIFO, "fifo"}, {LRU, "lru"}, {OPT, "opt"}};
        for (auto [labPolicy, policy] : pairs) {
            testing::internal::CaptureStdout();
            labPolicy();
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(kernelFaults(choiceOf(policy), t, 4), static_cast<std::uint64_t>(fault)) << policy;
        }
    }
}

TEST(Policies, StepRecordsShowVictimsAndFrames)
{
    Trace t = traceOf(TEXTBOOK_20);
    StepResult r = simulateSteps(choiceOf("fifo"), viewOf(t), 3, true);
    ASSERT_EQ(r.steps.size(), TEXTBOOK_20.size());
    // Step 4 (page 2) evicts 7 from frame 0; step 5 (page 0) is a hit in
    // frame 1; step 6 (page 3) evicts 0 from frame 1.
    EXPECT_FALSE(r.steps[3].hit);
    EXPECT_EQ(t.pages[r.steps[3].victim], 7u);
    EXPECT_EQ(r.steps[3].frame, 0u);
    EXPECT_TRUE(r.steps[4].hit);
    EXPECT_EQ(r.steps[4].frame, 1u);
    EXPECT_EQ(r.steps[4].victim, NO_ID);
    EXPECT_EQ(t.pages[r.steps[5].victim], 0u);
    EXPECT_EQ(r.steps[5].frame, 1u);
    EXPECT_EQ(r.steps[0].victim, NO_ID);
}

TEST(Policies, RandomDrawsArePinned)
{
    // Fault counts of the seeded draws: a change of generator or of the draw
    // (shared by the kernel and the step simulator) changes them.
    Rng rng = makeRng(31);
    const std::vector<std::uint64_t> long_string = randomString(rng, 2000, 60, 0, 0);
    struct Pinned {
        const std::vector<std::uint64_t> *pages;
        std::uint64_t seed;
        std::uint64_t frames;
        std::uint64_t faults;
    };
    const Pinned table[] = {
        {&TEXTBOOK_20, 1, 3, 15},  {&TEXTBOOK_20, 2, 3, 12},    {&TEXTBOOK_20, 1, 4, 11},
        {&BELADY_STRING, 7, 3, 9}, {&long_string, 1, 20, 1329}, {&long_string, 5, 20, 1337},
    };
    for (const Pinned &p : table) {
        Trace t = traceOf(*p.pages);
        SCOPED_TRACE("seed " + std::to_string(p.seed) + ", " + std::to_string(p.frames) + " frames");
        EXPECT_EQ(kernelFaults(choiceOf("random", p.seed), t, p.frames), p.faults);
        EXPECT_EQ(stepFaults(choiceOf("random", p.seed), t, p.frames), p.faults);
    }
}

TEST(Policies, RandomIsRepeatableForASeedAndVariesAcrossSeeds)
{
    Rng rng = makeRng(31);
    Trace t = traceOf(randomString(rng, 2000, 60, 0, 0));
    std::vector<std::uint64_t> faults;
    for (std::uint64_t seed = 1; seed <= 8; seed++) {
        std::uint64_t f = kernelFaults(choiceOf("random", seed), t, 20);
        EXPECT_EQ(f, kernelFaults(choiceOf("random", seed), t, 20));
        faults.push_back(f);
    }
    std::sort(faults.begin(), faults.end());
    EXPECT_NE(faults.front(), faults.back());
}

// Second chance as a FIFO queue: the page at the head goes, unless its
// reference bit is set, in which case the bit is cleared and the page moves
// to the tail. clock keeps the same queue as a ring with a hand, so the two
// give the same faults at every frame count; the help calls clock second
// chance.
TEST(Policies, ClockIsSecondChance)
{
    Rng rng = makeRng(12);
    for (int round = 0; round < 200; round++) {
        std::size_t n = 1 + rngBelow(rng, 300);
        std::vector<std::uint64_t> string = randomString(rng, n, 1 + rngBelow(rng, 25), 2, 4);
        Trace t = traceOf(string);
        for (std::uint64_t f = 1; f <= t.pages.size(); f++) {
            std::deque<std::pair<std::uint64_t, bool>> queue; // page, reference bit
            std::uint64_t faults = 0;
            for (std::uint64_t page : string) {
                auto at = std::find_if(queue.begin(), queue.end(), [&](const auto &e) { return e.first == page; });
                if (at != queue.end()) {
                    at->second = true;
                    continue;
                }
                faults++;
                if (queue.size() == f) {
                    while (queue.front().second) {
                        queue.push_back({queue.front().first, false});
                        queue.pop_front();
                    }
                    queue.pop_front();
                }
                queue.push_back({page, true});
            }
            ASSERT_EQ(kernelFaults(choiceOf("clock"), t, f), faults) << "round " << round << " frames " << f;
        }
    }
}

// clock's kernel keeps a frame number a page in 16 bits below 65,535 frames
// and in 32 from there: on either side its faults are those of its batch
// kernel, which keeps the reference bits by page instead.
TEST(Policies, ClockCountsAlikeWithFrameNumbersOfEitherWidth)
{
    Rng rng = makeRng(31);
    Trace t = traceOf(randomString(rng, 600000, 90000, 3, 3));
    const PolicyDef &clock = *policyNamed("clock");
    for (std::uint64_t f : {std::uint64_t{65534}, std::uint64_t{65535}, std::uint64_t{70001}}) {
        StreamRun run;
        clock.stream->start(run, static_cast<std::uint32_t>(f), nullptr);
        clock.stream->feed(run, t.refs.data(), t.refs.size());
        EXPECT_EQ(kernelFaults(choiceOf("clock"), t, f), clock.stream->finish(run)) << "frames " << f;
    }
}
