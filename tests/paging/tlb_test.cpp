// The TLB: hand-worked strings, its fast and recorded forms against each
// other, against the LRU policy, with the policy's evictions; the access
// time worked by hand; the options as a user gives them; and a real
// program's trace through a sweep, counted here.
#include <gtest/gtest.h>

#include <list>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "cli/options.h"
#include "cli/tlb_run.h"
#include "fixtures.h"
#include "lackey_log.h"
#include "program_run.h"
#include "vm/tlb.h"

namespace {

TlbCounts countsOf(const std::vector<std::uint64_t> &pages, const TlbShape &shape, std::uint64_t seed = 1)
{
    Trace t = traceOf(pages);
    return runTlb(shape, t.refs.data(), t.refs.size(), t.pages.data(), static_cast<std::uint32_t>(t.pages.size()),
                  seed);
}

struct Golden {
    std::vector<std::uint64_t> pages;
    std::uint64_t entries, ways;
    TlbPolicy policy;
    std::uint64_t hits, misses;
};

} // namespace

// Worked by hand: a set is VPN mod (entries / ways); within it the lowest
// free way fills, then lru evicts the least recently used, fifo the first
// filled.
TEST(Tlb, HandWorkedStrings)
{
    const Golden cases[] = {
        {{1, 2, 3, 1, 2, 3, 1}, 2, 2, TlbPolicy::lru, 0, 7},
        {{1, 2, 3, 1, 2, 3, 1}, 3, 3, TlbPolicy::lru, 4, 3},
        {{1, 2, 1, 3, 1}, 2, 2, TlbPolicy::lru, 2, 3},    // 3 evicts 2, the older use
        {{1, 2, 1, 3, 1}, 2, 2, TlbPolicy::fifo, 1, 4},   // 3 evicts 1, the first in
        {{0, 2, 0, 1, 3, 1}, 2, 1, TlbPolicy::lru, 0, 6}, // direct-mapped: 0 and 2 share set 0
        {{0, 2, 0, 1, 3, 1}, 2, 2, TlbPolicy::lru, 2, 4},
        {{0, 2, 0, 4, 0}, 4, 2, TlbPolicy::lru, 2, 3},     // set 0 of 2: 4 evicts 2
        {{0, 2, 0, 4, 0}, 4, 2, TlbPolicy::fifo, 1, 4},    // 4 evicts 0
        {{0, 1, 0, 1, 0, 1}, 4, 2, TlbPolicy::fifo, 4, 2}, // 0 and 1 in sets of their own
        {{0, 3, 6, 0}, 6, 2, TlbPolicy::lru, 0, 4},        // three sets: 0, 3, 6 all in set 0
        {{0, 3, 6, 0}, 6, 3, TlbPolicy::lru, 1, 3},        // two sets: 0, 6 in set 0, 3 in set 1
        {{5, 5, 5}, 1, 1, TlbPolicy::random, 2, 1},
    };
    for (const Golden &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.entries << ":" << c.ways << " " << tlbPolicyName(c.policy)
                                          << " string of " << c.pages.size());
        TlbCounts got = countsOf(c.pages, {c.entries, c.ways, c.policy});
        EXPECT_EQ(got.hits, c.hits);
        EXPECT_EQ(got.misses, c.misses);
        TlbSteps steps = recordTlb({c.entries, c.ways, c.policy}, traceOf(c.pages).refs.data(), c.pages.size(),
                                   traceOf(c.pages).pages.data(), 1);
        EXPECT_EQ(steps.counts.hits, c.hits);
        EXPECT_EQ(steps.counts.misses, c.misses);
    }
}

// The fast form and the recorded one, entry for entry after every step, on
// random strings with random invalidations, for every policy and shape.
TEST(Tlb, FastFormMatchesTheRecordedOne)
{
    const std::pair<std::uint64_t, std::uint64_t> shapes[] = {{1, 1}, {4, 1}, {4, 2},  {4, 4},
                                                              {6, 2}, {6, 3}, {16, 4}, {64, 64}};
    Rng rng = makeRng(11);
    for (TlbPolicy policy : {TlbPolicy::lru, TlbPolicy::fifo, TlbPolicy::random})
        for (const auto &[entries, ways] : shapes)
            for (int trial = 0; trial < 5; trial++) {
                SCOPED_TRACE(::testing::Message()
                             << entries << ":" << ways << " " << tlbPolicyName(policy) << " trial " << trial);
                Trace t = traceOf(randomString(rng, 400, 3 + rngBelow(rng, 80), 3, 8));
                const auto distinct = static_cast<std::uint32_t>(t.pages.size());
                TlbShape shape{entries, ways, policy};
                Tlb fast = makeTlb(shape, t.pages.data(), distinct, 5);
                TlbRecorder slow = makeTlbRecorder(shape, t.pages.data(), 5, t.refs.size());
                // An entry dropped before a lookup, or after it (a release
                // after the reference), is gone from that step's contents.
                auto dropSome = [&](std::size_t i) {
                    if (rngBelow(rng, 6) == 0) {
                        auto gone = static_cast<std::uint32_t>(rngBelow(rng, distinct));
                        tlbInvalidate(fast, gone);
                        recordTlbInvalidate(slow, i, gone);
                    }
                };
                for (std::size_t i = 0; i < t.refs.size(); i++) {
                    dropSome(i);
                    std::uint64_t misses = fast.misses;
                    bool hit = tlbAccess(fast, t.refs[i]);
                    recordTlbAccess(slow, t.refs[i]);
                    ASSERT_EQ(hit, slow.result.steps[i].hit) << "step " << i;
                    ASSERT_EQ(fast.misses - misses, hit ? 0u : 1u);
                    dropSome(i);
                    // A fully associative TLB keeps no slot beyond the ids.
                    for (std::uint64_t slot = 0; slot < entries; slot++)
                        ASSERT_EQ(slot < fast.held.size() ? fast.held[slot] : NO_SLOT,
                                  slow.result.contents[i * entries + slot])
                            << "step " << i << " slot " << slot;
                }
                EXPECT_EQ(fast.hits, slow.result.counts.hits);
            }
}

// A fully associative LRU TLB of E entries misses where LRU with E frames
// faults; its hits come after the warm-up only.
TEST(Tlb, FullyAssociativeLruIsTheLruPolicy)
{
    Rng rng = makeRng(3);
    for (std::uint64_t entries : {1u, 2u, 7u, 32u}) {
        Trace t = traceOf(randomString(rng, 3000, 100, 2, 40));
        Counts lru = runCounts(choiceOf("lru"), viewOf(t), entries);
        TlbCounts c = countsOf(pagesOf(t), {entries, entries, TlbPolicy::lru});
        EXPECT_EQ(c.misses, lru.faults) << entries;
        Trace warm = sliceOf(t, 0, 1000);
        Counts after = runCountsAfter(choiceOf("lru"), viewOf(t), viewOf(warm), entries);
        TlbCounts counted = runTlb({entries, entries, TlbPolicy::lru}, t.refs.data(), t.refs.size(), t.pages.data(),
                                   static_cast<std::uint32_t>(t.pages.size()), 1, 1000);
        EXPECT_EQ(counted.hits + counted.misses, 2000u);
        EXPECT_EQ(counted.misses, after.faults) << entries;
    }
}

// With the policy beside it, a page that leaves memory loses its entry: no
// stale translation hits, so every fault is a TLB miss.
TEST(Tlb, AnEvictedPageMissesInTheTlb)
{
    Trace t = traceOf({1, 2, 1});
    Summary s;
    s.references = 3;
    s.policies = {choiceOf("lru")};
    s.frames = {1};
    s.faults = {{3}};
    TlbReport r = runTlbReport(t, s, {{{2, 2, TlbPolicy::lru}}, AccessCosts{true, 1, 100, 1000, 1}, 1});
    EXPECT_EQ(r.tlbs[0].counts.hits, 1u); // alone, every page resident: 1 hits
    ASSERT_EQ(r.times.size(), 1u);
    EXPECT_EQ(r.times[0].tlbMisses, 3u); // 1 was evicted at the second reference
    EXPECT_EQ(r.times[0].faults, 3u);

    Rng rng = makeRng(8);
    for (const char *policy : {"fifo", "lru", "opt", "clock", "random", "ws"}) {
        Trace random = traceOf(randomString(rng, 2000, 60, 2, 20));
        Summary sr;
        sr.references = random.refs.size();
        sr.policies = {choiceOf(policy)};
        sr.frames = {5, 20};
        sr.faults = {{0, 0}};
        sr.variable = {Counts{}};
        TlbReport rr = runTlbReport(
            random, sr, {{{8, 2, TlbPolicy::lru}, {32, 32, TlbPolicy::fifo}}, AccessCosts{true, 1, 100, 1000, 1}, 1});
        for (const AccessTime &a : rr.times) {
            EXPECT_GE(a.tlbMisses, a.faults) << policy << " at " << a.frames;
            if (!sr.policies[0].def->variable) {
                SpillVector<std::uint32_t> next = nextUses(viewOf(random));
                EXPECT_EQ(a.faults, runCounts(choiceOf(policy), viewOf(random, next.data()), a.frames).faults)
                    << policy;
            }
        }
    }
}

// The access time of the model, worked by hand: each access costs the
// lookup and the access, a TLB miss a walk of --levels references, a
// fault the service.
TEST(Tlb, AccessTimeWorkedByHand)
{
    struct Case {
        std::vector<std::string> args;
        double ns;
    };
    // 1 2 3 1 2 3 1 with LRU in 2 frames faults at every reference; a TLB of
    // 2 misses at each, and 3 entries could hit but for the evictions.
    const Case cases[] = {
        {{"--tlb", "2", "--cost", "tlb=1ns,memory=100ns,fault=8ms"}, 1 + 100 + 100 + 8e6},
        {{"--tlb", "2", "--cost", "tlb=1ns,memory=0.1us,fault=0.008s", "--levels", "4"}, 1 + 100 + 400 + 8e6},
        {{"--tlb", "3", "--cost", "fault=8ms,memory=100ns,tlb=1ns"}, 1 + 100 + 100 + 8e6},
        {{"--cost", "memory=100ns,fault=8ms"}, 100 + 8e6},
        {{"--cost", "memory=100ns,fault=1e3ns", "--warmup", "3"}, 100 + 1000},
    };
    for (const Case &c : cases) {
        RunResult r =
            paging(with({"-q", "-f", "2", "-p", "lru", "-o", "json", "1", "2", "3", "1", "2", "3", "1"}, c.args));
        ASSERT_EQ(r.status, 0) << r.err;
        nlohmann::json doc = nlohmann::json::parse(r.out);
        ASSERT_EQ(doc["access_times"]["runs"].size(), 1u) << r.out;
        EXPECT_DOUBLE_EQ(doc["access_times"]["runs"][0]["access_time_ns"].get<double>(), c.ns) << c.args[1];
    }
    // 1 2 1 with 2 frames: 2 faults of 3; a TLB of 2 hits once.
    RunResult r = paging({"-q", "-f", "2", "-p", "lru", "-o", "csv", "--tlb", "2", "--cost",
                          "tlb=2ns,memory=10ns,fault=1us", "1", "2", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\ntlb_entries,tlb_ways,tlb_policy,counted,tlb_hits,tlb_misses,tlb_miss_ratio\n"
                         "2,2,lru,3,1,2,0.666667\n"),
              std::string::npos)
        << r.out;
    // 2 + 10 + 2/3 * 10 + 2/3 * 1000
    EXPECT_NE(r.out.find("\nlru,2,2,2,lru,3,2,2,2,10,1000,1,685.333"), std::string::npos) << r.out;
}

TEST(Tlb, UsageErrorsNameTheRule)
{
    const std::string pages = "1,2,3";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--tlb", "6:4"}, "4 ways do not divide 6 entries"},
        {{"--tlb", "6", "--tlb-ways", "4"}, "4 ways do not divide 6 entries"},
        {{"--tlb", "0"}, "0 entries"},
        {{"--tlb", "4:0"}, "0 ways"},
        {{"--tlb", "8-2"}, "runs backwards"},
        {{"--tlb", "x"}, "is not a TLB size"},
        {{"--tlb", "4:2:1"}, "ENTRIES:WAYS"},
        {{"--tlb", "2097152"}, "more than 1048576 entries"},
        {{"--tlb", "1-100000"}, "more than 10000 TLB sizes"},
        {{"--tlb", "4", "--tlb-policy", "lfu"}, "--tlb-policy takes lru, fifo or random"},
        {{"--tlb-ways", "2"}, "--tlb-ways applies to --tlb"},
        {{"--tlb-policy", "fifo"}, "--tlb-policy applies to --tlb"},
        {{"--tlb", "4", "--cost", "tlb=1xs,memory=1ns,fault=1ms"}, "--cost tlb must be a time"},
        {{"--tlb", "4", "--cost", "tlb=1ns,memory=-1ns,fault=1ms"}, "--cost memory must be a time"},
        {{"--tlb", "4", "--cost", "tlb=1ns,memory=1ns"}, "fault is missing"},
        {{"--tlb", "4", "--cost", "memory=1ns,fault=1ms"}, "tlb is missing"},
        {{"--tlb", "4", "--cost", "tlb=1ns,tlb=2ns,memory=1ns,fault=1ms"}, "tlb twice"},
        {{"--tlb", "4", "--cost", "tlb=1ns,memory=1ns,fault=1ms,disk=1s"}, "not \"disk=1s\""},
        {{"--cost", "tlb=1ns,memory=1ns,fault=1ms"}, "--cost tlb= applies with --tlb"},
        {{"--cost", "memory=1ns,fault=1ms", "--levels", "4"}, "--levels applies with --tlb"},
        {{"--tlb", "4", "--levels", "4"}, "--levels applies to --cost"},
        {{"--tlb", "4", "--cost", "tlb=1ns,memory=1ns,fault=1ms", "--levels", "9"}, "--levels"},
        {{"--tlb", "4", "--keys", "string"}, "does not apply with --keys string"},
        {{"--tlb", "4", "--sample", "0.5"}, "--tlb takes every reference"},
        {{"--tlb", "4", "--analyze"}, "--analyze runs no policy: --tlb"},
        {{"--tlb", "4,8", "--steps"}, "--steps shows one TLB"},
        {{"--tlb", "4", "--tlb-policy", "lru,fifo", "--steps"}, "--steps shows one TLB"},
        {{"--tlb", "128", "--steps=grid"}, "--steps=grid shows at most 64 TLB entries"},
        {{"--tlb", "4", "--tlb-plot", temp("one.svg")}, "--tlb-plot needs two or more TLB sizes"},
        {{"--tlb", "4,8", "--tlb-plot", temp("same.svg"), "--plot", temp("same.svg"), "-f", "1,2"},
         "name the same file"},
        {{"--tlb", ""}, "--tlb needs a non-empty argument"},
        {{"--tlb", "1,,2"}, "\"\" is not a TLB size"},
        {{"--tlb", "8-64:8:2"}, "no whole step"},
        {{"--cost", "memory=1e12s,fault=1ms"}, "--cost memory must be at most 1e+09s"},
        {{"--cost", "memory=1ns,fault=1ms,"}, "not \"\" in"},
        {{"--tlb", "4,8", "--plot", temp("p.svg")}, "--tlb-plot draws the TLB's miss ratio"},
        {{"--tlb", "1-1000", "-f", "1-4001", "-p", "lru", "--cost", "tlb=1ns,memory=1ns,fault=1ms"},
         "4001 runs with 1000 TLBs make more than 4000000 access times"},
    };
    for (const auto &[args, message] : cases) {
        RunResult r = paging(with(args, {"-q", pages}));
        EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
}

TEST(Tlb, ParsesListsAsTheFramesAre)
{
    std::vector<TlbShape> shapes = parseTlbList("64,8-24:8,16:4,8", std::nullopt, {TlbPolicy::lru, TlbPolicy::fifo});
    std::vector<std::tuple<std::uint64_t, std::uint64_t, TlbPolicy>> got;
    for (const TlbShape &t : shapes)
        got.emplace_back(t.entries, t.ways, t.policy);
    const std::vector<std::tuple<std::uint64_t, std::uint64_t, TlbPolicy>> want = {
        {8, 8, TlbPolicy::lru},    {16, 4, TlbPolicy::lru},  {16, 16, TlbPolicy::lru}, {24, 24, TlbPolicy::lru},
        {64, 64, TlbPolicy::lru},  {8, 8, TlbPolicy::fifo},  {16, 4, TlbPolicy::fifo}, {16, 16, TlbPolicy::fifo},
        {24, 24, TlbPolicy::fifo}, {64, 64, TlbPolicy::fifo}};
    EXPECT_EQ(got, want);
    std::vector<TlbShape> ways = parseTlbList("8-32:8", 4, {TlbPolicy::random});
    ASSERT_EQ(ways.size(), 4u);
    for (const TlbShape &t : ways)
        EXPECT_EQ(t.ways, 4u);
    double ns = 0;
    for (const auto &[text, value] : std::vector<std::pair<std::string, double>>{
             {"1ns", 1}, {"0.5us", 500}, {"8ms", 8e6}, {"1s", 1e9}, {"2.5e3ns", 2500}})
        EXPECT_TRUE(parseDuration(text, &ns) && ns == value) << text;
    for (const char *text : {"", "ns", "1", "1 ns", "1sec", "-1ns", "1e400s", "1.ns.", "nan ns"})
        EXPECT_FALSE(parseDuration(text, &ns)) << text;
    for (double v : {1.0, 100.0, 500.0, 8e6, 1e9, 0.25})
        EXPECT_TRUE(parseDuration(durationText(v), &ns) && ns == v) << durationText(v);
}

// The results' fields: the text table, csv's block, json's array, and the
// TLB in the steps, the policy's evictions dropping entries.
TEST(Tlb, ResultsCarryTheTlb)
{
    RunResult text = paging({"-q", "-f", "2", "-p", "lru", "--tlb", "2,4:2", "1", "2", "3", "1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\nTLB, every page resident\nentries     ways  policy    hits  misses  miss ratio\n"
                            "      2        2  lru          0       4      1.0000\n"
                            "      4        2  lru          1       3      0.7500\n"),
              std::string::npos)
        << text.out;

    RunResult json = paging({"-q", "-f", "2", "-p", "lru", "--tlb", "2", "--tlb-policy", "fifo", "--steps", "-o",
                             "json", "1", "2", "3", "1"});
    ASSERT_EQ(json.status, 0) << json.err;
    nlohmann::json doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(doc["tlb"].size(), 1u);
    EXPECT_EQ(doc["tlb"][0],
              nlohmann::json::parse(R"({"entries":2,"ways":2,"policy":"fifo","hits":0,"misses":4,"miss_ratio":1.0})"));
    const nlohmann::json &steps = doc["steps"][0]["steps"];
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0]["tlb"], nlohmann::json::parse(R"({"result":"miss","victim":null,"entries":[1,null]})"));
    // 3 evicts 1 from memory, and so from the TLB: its way is free for 3.
    EXPECT_EQ(steps[2]["tlb"], nlohmann::json::parse(R"({"result":"miss","victim":null,"entries":[3,2]})"));
    // 1 evicts 2, the least recently used, whose way 1 takes.
    EXPECT_EQ(steps[3]["tlb"], nlohmann::json::parse(R"({"result":"miss","victim":null,"entries":[3,1]})"));

    RunResult csv = paging({"-q", "-f", "2", "-p", "lru", "--tlb", "2", "--steps", "-o", "csv", "1", "2", "3", "1"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_NE(csv.out.find("\npolicy,frames,step,page,access,result,victim,resident,bits,cleaned,tlb,tlb_victim,"
                           "tlb_entries\nlru,2,1,1,r,fault,,1 -,1 -,,miss,,1 -\n"),
              std::string::npos)
        << csv.out;

    RunResult steps3 = paging({"-q", "-f", "2", "-p", "lru", "--tlb", "2", "--steps", "1", "2", "3"});
    ASSERT_EQ(steps3.status, 0) << steps3.err;
    EXPECT_NE(steps3.out.find("TLB drops: 1"), std::string::npos) << steps3.out;
}

TEST(Tlb, PlotsTheMissRatioAgainstEntries)
{
    const std::string svg = temp("tlb.svg");
    RunResult r = paging({"-q", "-f", "2", "--tlb", "1-4", "--tlb-policy", "lru,fifo", "--tlb-plot", svg, "1", "2", "3",
                          "1", "2", "4", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string chart = slurp(svg);
    EXPECT_NE(chart.find("TLB miss ratio against entries"), std::string::npos);
    EXPECT_NE(chart.find("data-policy=\"lru, fully associative\""), std::string::npos);
    EXPECT_NE(chart.find("data-policy=\"fifo, fully associative\""), std::string::npos);
    unlink(svg.c_str());

    // A TLB whose ways are its entries ends the line of its ways, and is on
    // the fully associative line only where that line has others.
    const std::pair<std::vector<std::string>, std::vector<std::pair<std::string, std::size_t>>> cases[] = {
        {{"--tlb", "1-4"}, {{"lru, fully associative", 4}}},
        {{"--tlb", "1-4", "--tlb-ways", "1"}, {{"lru, 1-way", 4}}},
        {{"--tlb", "4,8,8:4,16:4"}, {{"lru, 4-way", 3}, {"lru, fully associative", 2}}},
    };
    for (const auto &[tlb, want] : cases) {
        const std::vector<std::string> args =
            with({"-q", "-f", "2", "--tlb-plot", svg, "1", "2", "3", "1", "2", "4", "1"}, tlb);
        RunResult one = paging(args);
        ASSERT_EQ(one.status, 0) << one.err;
        const std::string drawn = slurp(svg);
        std::vector<std::pair<std::string, std::size_t>> got;
        const std::regex line("<polyline class=\"series\" data-policy=\"([^\"]*)\"[^>]* points=\"([^\"]*)\"");
        for (auto at = std::sregex_iterator(drawn.begin(), drawn.end(), line); at != std::sregex_iterator(); ++at) {
            const std::string points = (*at)[2];
            got.emplace_back((*at)[1], static_cast<std::size_t>(std::count(points.begin(), points.end(), ' ')) + 1);
        }
        EXPECT_EQ(got, want) << tlb[1];
        unlink(svg.c_str());
    }
}

// A real program's trace, through a sweep of TLBs: each size's misses are
// those of an LRU list of that many page numbers kept here, and the 4-way
// ones those of a list a set.
TEST(Tlb, LackeyTraceThroughASweep)
{
    std::string why;
    const std::string &log = subjectLog(&why);
    if (log.empty())
        GTEST_SKIP() << why;
    std::vector<LackeyAccess> accesses = countAccesses(slurp(log), true);
    ASSERT_GT(accesses.size(), 1000u);
    RunResult r = paging({"-t", log, "--format", "lackey", "-p", "lru", "-f", "16", "--tlb",
                          "1,2,4,8,16,32,64,16:4,64:4", "-o", "json", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["tlb"].size(), 9u);
    for (const nlohmann::json &row : doc["tlb"]) {
        const std::uint64_t entries = row["entries"], ways = row["ways"], sets = entries / ways;
        std::vector<std::list<std::uint64_t>> lists(sets);
        std::uint64_t misses = 0;
        for (const LackeyAccess &a : accesses) {
            std::list<std::uint64_t> &set = lists[a.page % sets];
            auto at = std::find(set.begin(), set.end(), a.page);
            if (at != set.end()) {
                set.erase(at);
            } else {
                misses++;
                if (set.size() == ways)
                    set.pop_front();
            }
            set.push_back(a.page);
        }
        EXPECT_EQ(row["misses"], misses) << entries << ":" << ways;
        EXPECT_EQ(row["hits"], accesses.size() - misses) << entries << ":" << ways;
    }
    unlink(log.c_str());
}

// The teaching forms: the grid's TLB rows above the frames', and the
// viewer's sentences, which open with the TLB and close with its fill.
TEST(Tlb, GridAndSentencesShowTheTlb)
{
    RunResult grid = paging({"-q", "-f", "2", "-p", "lru", "--tlb", "2", "--steps=grid", "1", "2", "1", "3", "1"});
    ASSERT_EQ(grid.status, 0) << grid.err;
    EXPECT_NE(grid.out.find("\nref       1 2 1 3 1\nTLB       M M   M\ntlb 0     1 1 1 1 1\ntlb 1       2 2 3 3\n"
                            "tlb out\ntlb drop        2\nframe 0   1 1 1 1 1\n"),
              std::string::npos)
        << grid.out;
    RunResult sets = paging({"-q", "-f", "3", "-p", "fifo", "--tlb", "4:2", "--steps=grid", "0", "2", "4", "0"});
    ASSERT_EQ(sets.status, 0) << sets.err;
    EXPECT_NE(sets.out.find("\ntlb 0.0  0 0 4 4\ntlb 0.1    2 2 0\ntlb 1.0\ntlb 1.1\ntlb out      0 2\n"),
              std::string::npos)
        << sets.out;

    const std::string page = temp("tlb.html");
    RunResult html = paging({"-q", "-f", "2", "-p", "lru", "--tlb", "2", "--cost", "tlb=1ns,memory=100ns,fault=8ms",
                             "--levels", "4", "--html", page, "1", "2", "1", "3", "1"});
    ASSERT_EQ(html.status, 0) << html.err;
    const std::string text = slurp(page);
    EXPECT_NE(text.find("<div class=\"x\">TLB</div><div class=\"o\">tlb 0</div>"), std::string::npos);
    EXPECT_NE(text.find("\"Page 1 is in the TLB (entry 0); page 1 hits in frame 0\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"Page 3 is not in the TLB; the walk reads 4 entries; page 3 faults; frames full; LRU "
                        "evicts 2, last used at step 2; the TLB drops 2, no longer in memory; the TLB takes 3 into "
                        "entry 1, a free way\""),
              std::string::npos)
        << text;
    unlink(page.c_str());
}

// The TLB in the steps (the recorded form, beside the step simulator) and
// the one the access time counts (the fast form, replaying the kernel's
// outcomes for a policy of fixed allocation, beside the step simulator for
// one of variable allocation) miss alike, for every TLB policy and shape,
// and every replacement policy with 1 frame, a few, and a frame a page.
TEST(Tlb, StepsAndAccessTimeCountTheSameMisses)
{
    auto check = [](const std::vector<std::string> &pages, const char *frames, const char *policies, const char *tlb,
                    const char *policy) {
        RunResult r = paging(with({"-q", "-f", frames, "-p", policies, "-o", "json", "--steps", "--tlb", tlb,
                                   "--tlb-policy", policy, "--cost", "tlb=1ns,memory=10ns,fault=1us"},
                                  pages));
        ASSERT_EQ(r.status, 0) << r.err;
        nlohmann::json doc = nlohmann::json::parse(r.out);
        const nlohmann::json &runs = doc["access_times"]["runs"];
        ASSERT_EQ(runs.size(), doc["steps"].size());
        for (std::size_t k = 0; k < runs.size(); k++) {
            std::uint64_t misses = 0, faults = 0;
            for (const nlohmann::json &step : doc["steps"][k]["steps"]) {
                misses += step["tlb"]["result"] == "miss";
                faults += step["result"] == "fault";
            }
            const std::string where =
                std::string(tlb) + " " + policy + " " + runs[k]["policy"].dump() + " " + runs[k]["frames"].dump();
            EXPECT_EQ(runs[k]["tlb_misses"], misses) << where;
            EXPECT_EQ(runs[k]["faults"], faults) << where;
        }
    };
    auto stringOf = [](std::uint64_t seed, std::size_t n, std::uint64_t pages, std::size_t reach) {
        Rng rng = makeRng(seed);
        std::vector<std::string> words;
        for (std::uint64_t page : randomString(rng, n, pages, 2, reach))
            words.push_back(std::to_string(page));
        return words;
    };
    const std::vector<std::string> shapes = stringOf(21, 300, 40, 12);
    for (const char *tlb : {"8", "8:2", "6:3", "1"})
        for (const char *policy : {"lru", "fifo", "random"})
            check(shapes, "5", "lru,fifo,ws(tau=7)", tlb, policy);
    const std::vector<std::string> all = stringOf(8, 160, 30, 10);
    check(all, "1,4,30", "all", "4:2", "lru");
    check(all, "1,4,30", "all", "1", "random");
}

// The access times' runs hold no more TLBs at once than their room: 72
// 8-way TLBs of about a million entries each (about 1 GB together) run in
// a few hundred MB.
TEST(Tlb, AccessTimesOfLargeTlbsStayInTheirRoom)
{
    if (UNDER_ASAN || runsThroughRunner())
        GTEST_SKIP() << "a memory limit of this platform's own paging, without AddressSanitizer";
    RunResult r = sh("ulimit -v 400000; exec " +
                     pagingLine({"-q", "-f", "2", "-p", "lru", "-o", "json", "--tlb", "1048000-1048575:8", "--tlb-ways",
                                 "8", "--cost", "tlb=1ns,memory=10ns,fault=1us", "1", "2", "1", "3"}));
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["access_times"]["runs"].size(), 72u);
    for (const nlohmann::json &run : doc["access_times"]["runs"])
        EXPECT_EQ(run["tlb_misses"], 3u) << run;
}

// A page a policy releases after its reference leaves the TLB at that
// step: no step's TLB holds a page its frames do not, and the sentence of
// a hit tells the drop.
TEST(Tlb, ReleasedPagesLeaveTheTlbAtTheirStep)
{
    Rng rng = makeRng(31);
    std::vector<std::string> pages;
    for (std::uint64_t page : randomString(rng, 300, 30, 2, 10))
        pages.push_back(std::to_string(page));
    for (const char *tlb : {"8", "8:2", "1"}) {
        RunResult r = paging(with(
            {"-q", "-f", "4", "-p", "lru,ws(tau=5),pff(threshold=3)", "-o", "json", "--steps", "--tlb", tlb}, pages));
        ASSERT_EQ(r.status, 0) << r.err;
        nlohmann::json doc = nlohmann::json::parse(r.out);
        for (const nlohmann::json &table : doc["steps"])
            for (const nlohmann::json &step : table["steps"]) {
                std::set<std::uint64_t> resident;
                for (const nlohmann::json &frame : step["frames"])
                    if (!frame.is_null())
                        resident.insert(frame.get<std::uint64_t>());
                for (const nlohmann::json &entry : step["tlb"]["entries"])
                    EXPECT_TRUE(entry.is_null() || resident.count(entry.get<std::uint64_t>()))
                        << tlb << " " << table["policy"] << " step " << step["step"] << ": " << entry;
            }
    }
    const std::string page = temp("released.html");
    RunResult html = paging({"-q", "-p", "ws(tau=2)", "--tlb", "4", "--html", page, "1", "2", "3", "1", "1", "1", "2"});
    ASSERT_EQ(html.status, 0) << html.err;
    const std::string text = slurp(page);
    EXPECT_NE(text.find("\"Page 3 is not in the TLB; the walk reads 1 entry; page 3 faults; frame 2 is free; WS "
                        "releases 1, not referenced in the last 2 references; the TLB takes 3 into entry 2, a free "
                        "way; the TLB drops 1, no longer in memory\""),
              std::string::npos);
    EXPECT_NE(text.find("\"Page 1 is in the TLB (entry 0); page 1 hits in frame 0; WS releases 3, not referenced "
                        "in the last 2 references; the TLB drops 3, no longer in memory\""),
              std::string::npos);
    unlink(page.c_str());
}

// A fill takes its set's lowest free way, found in a few words whatever
// the ways: checked against a set of the free slots across the levels of
// a large TLB's free bits, and a TLB of a million entries filled by as
// many pages within a generous bound of CPU time (a search way by way took
// minutes).
TEST(Tlb, AFillFindsTheLowestFreeWayAtOnce)
{
    const std::uint32_t distinct = 20000;
    std::vector<std::uint64_t> pages(distinct);
    for (std::uint32_t id = 0; id < distinct; id++)
        pages[id] = id;
    Rng rng = makeRng(4);
    for (const std::uint64_t ways : {std::uint64_t{5000}, std::uint64_t{4160}, std::uint64_t{130}}) {
        const std::uint64_t entries = ways == 130 ? 130 * 7 : ways;
        Tlb t = makeTlb({entries, ways, TlbPolicy::lru}, pages.data(), distinct, 1);
        std::vector<std::set<std::uint32_t>> free(entries / ways);
        for (std::uint32_t slot = 0; slot < entries; slot++)
            free[slot / ways].insert(slot);
        for (int round = 0; round < 30000; round++) {
            auto id = static_cast<std::uint32_t>(rngBelow(rng, distinct));
            if (rngBelow(rng, 3) == 0) {
                if (t.where[id] != NO_SLOT)
                    free[t.where[id] / ways].insert(t.where[id]);
                tlbInvalidate(t, id);
                continue;
            }
            if (t.where[id] != NO_SLOT)
                continue;
            std::set<std::uint32_t> &mine = free[tlbSetOf(t, pages[id])];
            if (mine.empty())
                continue;
            tlbAccess(t, id);
            ASSERT_EQ(t.where[id], *mine.begin()) << ways << "-way, round " << round;
            mine.erase(mine.begin());
        }
    }
    if (runsThroughRunner())
        return;
    RunResult r = sh("ulimit -t 30; exec " + pagingLine({"-q", "-f", "1", "-p", "fifo", "-o", "json", "--tlb",
                                                         "1048576", "-g", "uniform:2000000:1000000"}));
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["tlb"][0]["misses"], doc["distinct_pages"]);
}

// A fully associative TLB keeps no more slots than the trace has pages: a
// sweep of 10000 sizes of about a million entries over four references
// takes a moment (it took minutes, each TLB's million slots made and
// dropped for every run).
TEST(Tlb, HugeTlbsOverFewPagesTakeAMoment)
{
    if (runsThroughRunner())
        GTEST_SKIP() << "a CPU time limit of this platform's own paging";
    RunResult r =
        sh("ulimit -t 20; exec " + pagingLine({"-q", "-f", "2", "-p", "lru", "-o", "json", "--tlb", "1038576-1048575",
                                               "--cost", "tlb=1ns,memory=10ns,fault=1us", "1", "2", "1", "3"}));
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["tlb"].size(), 10000u);
    EXPECT_EQ(doc["tlb"][9999], nlohmann::json::parse(R"({"entries":1048575,"ways":1048575,"policy":"lru","hits":1,)"
                                                      R"("misses":3,"miss_ratio":0.75})"));
    for (const nlohmann::json &run : doc["access_times"]["runs"])
        EXPECT_EQ(run["tlb_misses"], 3u) << run;
}
