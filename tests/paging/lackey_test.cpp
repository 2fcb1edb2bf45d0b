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
    std::string valgrind = valgrindPath();
    if (valgrind.empty())
        GTEST_SKIP() << "valgrind is not installed (Debian package valgrind)";
    const std::string log = temp("lackey.log");
    RunResult traced = runProgram({valgrind, "--tool=lackey", "--trace-mem=yes", "--log-file=" + log, LACKEY_SUBJECT});
    ASSERT_EQ(traced.status, 0) << traced.err;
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
