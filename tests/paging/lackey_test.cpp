// A real program's memory trace: valgrind's lackey traces a small program
// built with the tests, and paging's reading of it is checked against a
// count made here, line by line, without paging's parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "lackey_log.h"
#include "process.h"
#include "program_run.h"

TEST(LackeyTrace, ResultsMatchAnIndependentCount)
{
    std::string why;
    const std::string &log = subjectLog(&why);
    if (log.empty())
        GTEST_SKIP() << why;
    const std::string text = slurp(log);

    for (bool instructions : {true, false}) {
        std::vector<LackeyAccess> accesses = countAccesses(text, instructions);
        ASSERT_GT(accesses.size(), 1000u);
        std::set<std::uint64_t> pages;
        std::uint64_t writes = 0, faults = 0, writebacks = 0;
        // One frame: a fault at every change of page; the page that leaves is
        // written back when it was written while it stayed.
        bool dirty = false;
        for (std::size_t i = 0; i < accesses.size(); i++) {
            pages.insert(accesses[i].page);
            writes += accesses[i].write;
            if (i == 0 || accesses[i].page != accesses[i - 1].page) {
                faults++;
                writebacks += i > 0 && dirty;
                dirty = false;
            }
            dirty = dirty || accesses[i].write;
        }
        std::vector<std::string> args = {"-t",       log,
                                         "--format", "lackey",
                                         "-p",       "fifo,lru,opt,ws(tau=1000)",
                                         "-f",       "1," + std::to_string(pages.size()),
                                         "-o",       "json",
                                         "-q"};
        if (!instructions)
            args.push_back("--no-instructions");
        RunResult r = paging(args);
        ASSERT_EQ(r.status, 0) << r.err;
        nlohmann::json doc = nlohmann::json::parse(r.out);
        SCOPED_TRACE(instructions ? "with instructions" : "without instructions");
        EXPECT_EQ(doc["references"], accesses.size());
        EXPECT_EQ(doc["writes"], writes);
        EXPECT_EQ(doc["distinct_pages"], pages.size());
        // The subject stores into 64 heap pages three times over.
        EXPECT_GE(writes, 192u);
        for (const nlohmann::json &row : doc["results"]) {
            if (row["frames"].is_null())
                continue;
            if (row["frames"] == 1) {
                EXPECT_EQ(row["faults"], faults) << row["policy"];
                EXPECT_EQ(row["writebacks"], writebacks) << row["policy"];
            } else {
                EXPECT_EQ(row["faults"], pages.size()) << row["policy"];
                EXPECT_EQ(row["writebacks"], 0) << row["policy"];
            }
        }
    }
}

TEST(LackeyTrace, PageTablesMatchAnIndependentCount)
{
    std::string why;
    const std::string &log = subjectLog(&why);
    if (log.empty())
        GTEST_SKIP() << why;
    std::set<std::uint64_t> pages;
    for (const LackeyAccess &a : countAccesses(slurp(log), true))
        pages.insert(a.page);
    ASSERT_GE(*pages.rbegin(), std::uint64_t{1} << 20) << "the stack lies above 4 GiB";
    ASSERT_LT(*pages.rbegin(), std::uint64_t{1} << 36);
    // Tables of 512 8-byte entries: those under which some page lies.
    auto tablesAt = [&](unsigned shift) {
        std::set<std::uint64_t> prefixes;
        for (std::uint64_t p : pages)
            prefixes.insert(p >> shift);
        return prefixes.size();
    };
    RunResult r = paging({"--analyze", "-t", log, "--format", "lackey", "-o", "json", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json tables = nlohmann::json::parse(r.out)["page_tables"];
    EXPECT_EQ(tables["address_bits"], 48);
    EXPECT_EQ(tables["pages"], pages.size());
    const std::pair<const char *, std::uint64_t> bytes[] = {
        {"linear", (std::uint64_t{1} << 36) * 8},
        {"two-level", (std::uint64_t{1} << 27) * 8 + tablesAt(9) * 4096},
        {"x86-64", (1 + tablesAt(27) + tablesAt(18) + tablesAt(9)) * 4096},
        {"inverted", pages.size() * 16},
    };
    ASSERT_EQ(tables["layouts"].size(), std::size(bytes));
    for (std::size_t k = 0; k < std::size(bytes); k++) {
        EXPECT_EQ(tables["layouts"][k]["layout"], bytes[k].first);
        EXPECT_EQ(tables["layouts"][k]["bytes"], bytes[k].second) << bytes[k].first;
    }
    EXPECT_EQ(tables["layouts"][2]["tables"], nlohmann::json::array({1, tablesAt(27), tablesAt(18), tablesAt(9)}));
}
