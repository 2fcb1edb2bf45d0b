// Traces held in temporary files: every kernel over a string that spills,
// taken a slice at a time, counts what it counts over the same string in
// memory, and a reader's trace that spills is the trace it reads in memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "analysis/next_uses.h"
#include "fixtures.h"
#include "io/readers.h"
#include "process.h"

namespace {

// Spilling from small blocks on and slices of a few hundred references,
// for the life of a test.
struct SmallSpills {
    SmallSpills()
    {
        setSpillBlock(std::size_t{1} << 16);
        setKernelSlice(320);
    }
    ~SmallSpills()
    {
        setSpillBlock(SPILL_BLOCK);
        setKernelSlice(KERNEL_SLICE);
    }
};

// A trace built with the spill settings in force: read and written pages
// with locality, long enough that its references fill several blocks.
Trace spillTrace(bool writes)
{
    Rng rng{41};
    std::vector<std::uint64_t> pages = randomString(rng, 40000, 300, 3, 40);
    return traceOf(pages, writes ? randomWrites(rng, pages.size(), 4) : std::vector<bool>{});
}

#ifdef __linux__
TEST(Spill, EveryKernelCountsTheSameOverASpilledString)
{
    for (bool writes : {false, true}) {
        Trace held = spillTrace(writes);
        SmallSpills small;
        Trace spilled = spillTrace(writes);
        ASSERT_TRUE(isTemporaryMapping(spilled.refs.data()));
        ASSERT_EQ(spilled.refs.size(), held.refs.size());
        SpillVector<std::uint32_t> next = nextUses(viewOf(spilled));
        ASSERT_TRUE(isTemporaryMapping(next.data()));
        SpillVector<std::uint32_t> heldNext = nextUses(viewOf(held));
        ASSERT_TRUE(std::equal(next.begin(), next.end(), heldNext.begin()));
        for (const PolicyDef *def : allPolicies())
            for (std::uint64_t frames : {1u, 7u, 64u, 250u}) {
                PolicyChoice c = choiceOf(def->name);
                Counts want = runCounts(c, viewOf(held, heldNext.data()), frames);
                Counts got = runCounts(c, viewOf(spilled, next.data()), frames);
                EXPECT_EQ(got.faults, want.faults) << def->name << " " << frames << " writes " << writes;
                EXPECT_EQ(got.writebacks, want.writebacks) << def->name << " " << frames << " writes " << writes;
                EXPECT_EQ(got.peakResident, want.peakResident) << def->name;
            }
    }
}

// The resident kilobytes of the mapping that holds address, from
// /proc/self/smaps; -1 when no mapping does.
long residentKb(const void *address)
{
    std::FILE *f = std::fopen("/proc/self/smaps", "r");
    if (!f)
        return -1;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    char line[512];
    bool inside = false;
    long kb = -1;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line, "%lx-%lx ", &from, &to) == 2)
            inside = at >= from && at < to;
        else if (inside && std::sscanf(line, "Rss: %ld kB", &kb) == 1)
            break;
    }
    std::fclose(f);
    return inside ? kb : -1;
}

TEST(Spill, AKernelLetsGoOfWhatItHasPassed)
{
    setSpillBlock(std::size_t{1} << 16);
    setKernelSlice(std::size_t{1} << 14);
    Rng rng{3};
    Trace t = traceOf(randomString(rng, 1000000, 2000, 2, 40));
    const long kb = residentKb(t.refs.data());
    // Touch the whole string, then let a run pass over it.
    std::uint64_t sum = 0;
    for (std::uint32_t id : t.refs)
        sum += id;
    EXPECT_GT(sum, 0u);
    const long touched = residentKb(t.refs.data());
    Counts c = runCounts(choiceOf("fifo"), viewOf(t), 100);
    const long after = residentKb(t.refs.data());
    setSpillBlock(SPILL_BLOCK);
    setKernelSlice(KERNEL_SLICE);
    ASSERT_GE(kb, 0) << "no mapping holds the references";
    EXPECT_GT(c.faults, 0u);
    EXPECT_GE(touched, 3500); // 4,000,000 bytes of references
    EXPECT_LT(after, 200);    // about one slice
}

TEST(Spill, AReaderGrowingASpilledTraceKeepsEveryReference)
{
    // Standard input has no size to reserve by: the references grow by
    // doubling, the spilled blocks a slice at a time.
    std::string text;
    Rng rng{5};
    std::vector<std::uint64_t> pages = randomString(rng, 60000, 5000, 2, 100);
    for (std::size_t i = 0; i < pages.size(); i++)
        text += std::to_string(pages[i]) + (i % 3 ? "\n" : "w\n");
    Trace held = traceOf(pages);
    SmallSpills small;
    TextTraceParser p = makeTextParser("spill.txt", 1);
    for (std::size_t at = 0; at < text.size(); at += 777)
        feedText(p, text.data() + at, std::min<std::size_t>(777, text.size() - at));
    Trace read = finishText(p);
    EXPECT_TRUE(isTemporaryMapping(read.refs.data()));
    EXPECT_EQ(pagesOf(read), pages);
    ASSERT_FALSE(read.writes.empty());
    for (std::size_t i = 0; i < pages.size(); i++)
        ASSERT_EQ(isWrite(read.writes.data(), i), i % 3 == 0) << i;
}

TEST(Spill, NoTemporaryFolderKeepsTheTraceInMemory)
{
    const char *was = std::getenv("TMPDIR");
    std::string saved = was ? was : "";
    setenv("TMPDIR", "/nonexistent-folder-of-paging", 1);
    Trace t;
    {
        SmallSpills small;
        t = spillTrace(false);
    }
    if (was)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_FALSE(isTemporaryMapping(t.refs.data()));
    EXPECT_EQ(t.refs.size(), 40000u);
}

TEST(Spill, ARunHeldInFilesPrintsWhatARunInMemoryPrints)
{
    if (runsThroughRunner())
        GTEST_SKIP() << "the environment is set through this platform's shell";
    Rng rng{9};
    std::vector<std::uint64_t> pages = randomString(rng, 100000, 3000, 2, 50);
    std::vector<bool> writes = randomWrites(rng, pages.size(), 5);
    std::string path = testing::TempDir() + "paging_spill_" + std::to_string(getpid()) + ".txt";
    {
        std::FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (std::size_t i = 0; i < pages.size(); i++)
            std::fprintf(f, "%llu%s\n", static_cast<unsigned long long>(pages[i]), writes[i] ? "w" : "");
        ASSERT_EQ(std::fclose(f), 0);
    }
    const std::string run =
        programShellCommand("paging") + " -q -p all -f 1-2000:333 -o csv --no-provenance -t " + path;
    RunResult held = runProgram({"/bin/sh", "-c", run});
    RunResult spilled = runProgram({"/bin/sh", "-c", "PAGING_SPILL_BYTES=65536 " + run});
    RunResult bad = runProgram({"/bin/sh", "-c", "PAGING_SPILL_BYTES=lots " + run});
    std::remove(path.c_str());
    ASSERT_EQ(held.status, 0) << held.err;
    EXPECT_EQ(spilled.status, 0) << spilled.err;
    EXPECT_EQ(spilled.out, held.out);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("PAGING_SPILL_BYTES must be a number of bytes"), std::string::npos) << bad.err;
}
#endif

} // namespace
