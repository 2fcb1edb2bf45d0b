// The read driver: the strategy it chooses for each format, size, core
// count and hook, and, for every format, the same trace and the same error
// (message and line) through each strategy the format's table allows as
// through the sequential read.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/error.h"
#include "fixtures.h"
#include "io/csv_trace.h"
#include "io/read_driver.h"
#include "io/readers.h"

namespace {

constexpr std::uint64_t MB = std::uint64_t{1} << 20;
constexpr std::uint64_t GB = std::uint64_t{1} << 30;

struct ShapeOf {
    const char *name;
    const FormatShape &(*shape)();
};

const ShapeOf TEXT{"text", textFormatShape};
const ShapeOf ORACLE{"oracle", oracleFormatShape};
const ShapeOf RW{"rw", rwFormatShape};
const ShapeOf LACKEY{"lackey", lackeyFormatShape};
const ShapeOf KEYS{"keys", keyTextFormatShape};
const ShapeOf CSV{"csv", csvFormatShape};

// One choice: the format, the input, the cores, what the hooks ask, and
// the strategy and streaming the driver must choose.
struct Choice {
    ShapeOf format;
    ReadInput input;
    unsigned cores;
    unsigned threads; // of the plan; 0: the cores
    bool sample;      // a sample of at most 1/16 of the pages
    bool consumer;
    ReadStrategy want;
    bool streams;
};

TEST(ReadDriver, ChoosesTheStrategyByFormatSizeCoresAndHooks)
{
    const ReadInput file100{true, false, 100 * MB}, file2g{true, false, 2 * GB}, small{true, false, MB};
    const ReadInput file8{true, false, 8 * MB};
    const ReadInput packed100{true, true, 100 * MB}, packed2g{true, true, 2 * GB}, standardInput{false, false, 0};
    using S = ReadStrategy;
    const Choice cases[] = {
        {TEXT, file100, 8, 0, false, false, S::chunks, false},
        {TEXT, file100, 2, 0, false, false, S::sequential, false}, // the merge costs more on few cores
        {TEXT, file100, 2, 2, false, false, S::chunks, false},     // unless the plan names the threads
        {TEXT, file100, 2, 0, true, false, S::chunks, false},      // a sample has little to merge
        {TEXT, file100, 8, 0, false, true, S::sequential, false},  // work fed along overlaps the read
        {TEXT, file100, 8, 4, false, true, S::chunks, false},
        {TEXT, file100, 1, 0, false, false, S::sequential, false},
        {TEXT, small, 8, 0, false, false, S::sequential, false},
        {TEXT, file8, 8, 0, false, false, S::sequential, false}, // text parses too fast for its chunks to pay
        {CSV, file8, 8, 0, false, false, S::chunks, false},
        {CSV, small, 8, 0, false, false, S::sequential, false},
        {TEXT, packed100, 8, 0, false, false, S::sequential, false},
        {TEXT, standardInput, 8, 0, false, false, S::sequential, false},
        {TEXT, file2g, 8, 0, false, false, S::groups, true},
        {TEXT, file2g, 8, 0, false, true, S::groups, true},
        {TEXT, packed2g, 8, 0, false, false, S::groups, true},
        {TEXT, file2g, 1, 0, false, false, S::sequential, false},
        {TEXT, file2g, 8, 0, true, false, S::chunks, false},         // a sample's chunks hold little at any length
        {ORACLE, file100, 8, 0, false, false, S::sequential, false}, // chunks would map the whole file
        {ORACLE, file100, 8, 4, false, false, S::sequential, false},
        {ORACLE, file100, 8, 0, false, true, S::sequential, false},
        {ORACLE, packed100, 8, 0, false, false, S::sequential, false},
        {ORACLE, file2g, 8, 0, false, false, S::groups, true},
        {ORACLE, packed2g, 8, 0, false, false, S::groups, true},
        {ORACLE, file2g, 8, 0, true, false, S::sequential, false}, // nor groups with a sample
        {RW, file100, 2, 0, false, false, S::chunks, false},
        {RW, file100, 8, 0, false, true, S::sequential, false},
        {RW, file2g, 8, 0, false, false, S::groups, true},
        {CSV, file100, 2, 0, false, false, S::chunks, false},
        {CSV, file100, 8, 0, false, true, S::chunks, false},
        {CSV, packed100, 8, 0, false, false, S::sequential, false},
        {CSV, file2g, 8, 0, false, false, S::sequential, true}, // no groups: a group cannot give up
        {LACKEY, file100, 8, 4, false, false, S::sequential, false},
        {LACKEY, file2g, 8, 0, false, false, S::sequential, true},
        {KEYS, file100, 8, 4, false, false, S::sequential, false},
        {KEYS, file2g, 8, 0, false, false, S::sequential, true},
    };
    for (const Choice &c : cases) {
        SCOPED_TRACE(std::string(c.format.name) + ", " + std::to_string(c.input.size) + " bytes" +
                     (c.input.compressed ? " compressed" : "") + (c.input.named ? "" : " unnamed") + ", " +
                     std::to_string(c.cores) + " cores, threads " + std::to_string(c.threads) +
                     (c.sample ? ", sample" : "") + (c.consumer ? ", consumer" : ""));
        BuildSample sample;
        sample.limit = 1000;
        BuildHooks hooks;
        if (c.sample)
            hooks.sample = &sample;
        if (c.consumer)
            hooks.consumer.take = [](void *, const std::uint32_t *, std::size_t) {};
        ChunkPlan plan = defaultPlanOf(c.format.shape());
        plan.threads = c.threads;
        const ReadPlan got = planReadOn(c.format.shape(), c.input, hooks, plan, c.cores);
        EXPECT_STREQ(strategyName(got.strategy), strategyName(c.want));
        EXPECT_EQ(got.streams, c.streams);
    }
}

// A file of the given bytes under the test directory, removed at the end.
struct TempFile {
    std::string path;
    TempFile(const std::string &name, const std::string &bytes)
        : path(testing::TempDir() + "paging_driver_" + std::to_string(getpid()) + "_" + name)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~TempFile() { static_cast<void>(std::remove(path.c_str())); }
};

// A reader of one format under a plan, and the shape that plans its read.
struct Format {
    const char *name;
    const FormatShape &(*shape)();
    std::function<Trace(const std::string &, const ChunkPlan &)> read;
};

// What a read gave: the trace's ids, pages, keys and writes, or the error.
struct Outcome {
    std::vector<std::uint32_t> refs;
    std::vector<std::uint64_t> pages;
    std::vector<std::string> keys;
    std::vector<std::uint64_t> writes;
    int status = 0;
    std::string message;
};

void expectSameOutcome(const Outcome &got, const Outcome &want)
{
    EXPECT_EQ(got.message, want.message);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.refs, want.refs);
    EXPECT_EQ(got.pages, want.pages);
    EXPECT_EQ(got.keys, want.keys);
    EXPECT_EQ(got.writes, want.writes);
}

Outcome outcomeOf(const Format &f, const std::string &path, const ChunkPlan &plan)
{
    Outcome o;
    try {
        const Trace t = f.read(path, plan);
        o.refs.assign(t.refs.begin(), t.refs.end());
        o.pages = t.pages;
        o.keys = t.keys;
        o.writes.assign(t.writes.begin(), t.writes.end());
    } catch (const PagingError &e) {
        o.status = e.status;
        o.message = e.what();
    }
    return o;
}

CsvLayout csvLayout(const std::string &columns)
{
    CsvLayout l;
    parseCsvColumns(columns, l);
    return l;
}

// Reads every input of every format sequentially, in chunks (one and
// several dozen bytes each) and in groups of chunks, as far as the format's
// table allows each, and wants what the sequential read gives; the plans it
// allows are checked to be the ones the driver chose.
TEST(ReadDriver, EveryFormatGivesTheSequentialTraceAndErrorThroughEachStrategy)
{
    const std::uint64_t pageSize = 4096;
    const Format formats[] = {
        {"text", textFormatShape, [](const std::string &p, const ChunkPlan &c) { return readTextTrace(p, 1, {}, c); }},
        {"oracle", oracleFormatShape,
         [](const std::string &p, const ChunkPlan &c) { return readOracleTrace(p, 1, {}, c); }},
        {"rw", rwFormatShape, [](const std::string &p, const ChunkPlan &c) { return readRwTrace(p, pageSize, {}, c); }},
        {"csv", csvFormatShape,
         [](const std::string &p, const ChunkPlan &c) { return readCsvTrace(p, csvLayout("id=1,op=2"), {}, c); }},
        {"msr", csvFormatShape,
         [](const std::string &p, const ChunkPlan &c) { return readCsvTrace(p, msrLayout(), {}, c); }},
        {"lackey", lackeyFormatShape,
         [](const std::string &p, const ChunkPlan &) { return readLackeyTrace(p, pageSize, true, {}); }},
        {"keys", keyTextFormatShape, [](const std::string &p, const ChunkPlan &) { return readKeyTextTrace(p, {}); }},
    };
    const std::string oracleGood = oracleRecords({7, 0, 1, 2, 0, 3, 0, 4, 2, 3, 0, 3, 2, 1, 2, 0, 1, 7, 0, 1}) +
                                   oracleRecord(5, oracleTime(20, true));
    // A line longer than four chunks whose newline lies past the first read
    // block: the grouped read parses the rest sequentially.
    std::string acrossBlock;
    while (acrossBlock.size() < READ_BLOCK - 2000)
        acrossBlock += "0x1000 R\n0x2000 W\n";
    acrossBlock += std::string(4000, ' ') + "0x5000 W\n0x1000 R\n0x6000 Z\n";
    struct Input {
        const char *format;
        const char *what;
        std::string bytes;
        std::size_t chunk = 1; // the smaller chunks' bytes; the larger hold 40 times as many
    };
    const Input inputs[] = {
        {"text", "good", "7 0 1 2\n0 3w 0 4 # c\n2 3 0 3\n\n2 1 2 0 1 7 0 1\n"},
        {"text", "a bad token on line 5", "1 2\n3 4\n5 6\n7 8\n9 x 10\n11 12\n"},
        {"text", "empty", "# nothing\n\n"},
        {"oracle", "good", oracleGood},
        {"oracle", "a record cut short", oracleGood + std::string(10, '\0')},
        {"oracle", "empty", ""},
        {"rw", "good", "0x1000 R\n0x2000 W\n# c\n\n4096 r\n0x3fff w\n0x1000 R\n8192 R\n"},
        {"rw", "a bad kind on line 6", "0x1000 R\n0x2000 W\n0x1000 R\n0x2000 W\n0x1000 R\n0x3000 X\n0x1000 R\n"},
        {"rw", "a line too long on line 4",
         "0x1000 R\n0x2000 W\n0x1000 R\n" + std::string(MAX_LINE_BYTES + 1, ' ') + "\n0x1000 R\n"},
        {"rw", "no access", "# none\n\n"},
        {"rw", "a long line across a read block, then a bad kind", acrossBlock, 300},
        {"csv", "good", "id,op\n1,R\n2,W\n1,R\n3,R\n2,W\n4,R\n1,R\n"},
        {"csv", "a bad op on line 7", "id,op\n1,R\n2,W\n1,R\n3,R\n2,W\n4,X\n1,R\n"},
        {"msr", "good", "1,h,0,Read,4096,8192,1\n2,h,1,Write,0,4096,1\n3,h,0,Read,8192,100,1\n4,h,1,Read,0,1,1\n"},
        {"msr", "a bad offset on line 3", "1,h,0,Read,4096,8192,1\n2,h,1,Write,0,4096,1\n3,h,0,Read,x,100,1\n"},
        {"lackey", "good", "I  04000000,3\n L 04001000,8\n S 04002ff8,16\n M 04001000,4\n==1== x\n"},
        {"lackey", "a bad access on line 3", "I  04000000,3\n L 04001000,8\n S zz,16\n"},
        {"keys", "good", "a b c\na # d\nb e\n"},
    };
    struct Way {
        const char *name;
        std::size_t chunks; // of in.chunk bytes
        std::uint64_t maxBytes;
        ReadStrategy strategy;
    };
    const Way ways[] = {
        {"small chunks", 1, PARALLEL_MAX, ReadStrategy::chunks},
        {"larger chunks", 40, PARALLEL_MAX, ReadStrategy::chunks},
        {"groups of small chunks", 1, 0, ReadStrategy::groups},
        {"groups of larger chunks", 40, 0, ReadStrategy::groups},
    };
    for (const Input &in : inputs) {
        const Format *f = nullptr;
        for (const Format &g : formats)
            if (std::string(g.name) == in.format)
                f = &g;
        ASSERT_NE(f, nullptr);
        TempFile file(std::string(in.format) + "_input", in.bytes);
        const Outcome want = outcomeOf(*f, file.path, ChunkPlan{1, 0, PARALLEL_CHUNK});
        for (const Way &w : ways) {
            SCOPED_TRACE(std::string(in.format) + ", " + in.what + ", " + w.name);
            const ChunkPlan chunks{3, 0, in.chunk * w.chunks, w.maxBytes};
            const ReadPlan plan = planRead(f->shape(), ReadInput{true, false, in.bytes.size()}, {}, chunks);
            const FormatShape &shape = f->shape();
            const bool allowed = shape.cut != ChunkCut::none &&
                                 (w.strategy == ReadStrategy::chunks ? shape.chunks : shape.groups) &&
                                 !in.bytes.empty();
            EXPECT_STREQ(strategyName(plan.strategy), strategyName(allowed ? w.strategy : ReadStrategy::sequential));
            expectSameOutcome(outcomeOf(*f, file.path, chunks), want);
        }
    }
}

// The lines of an error in a later chunk count from the file's first line:
// the message names the line the sequential read names.
TEST(ReadDriver, AChunksErrorNamesTheLineOfTheFile)
{
    std::string bytes;
    for (int k = 0; k < 200; k++)
        bytes += "0x" + std::to_string(1000 + k) + " R\n";
    bytes += "0x10 Q\n";
    TempFile file("rw_line", bytes);
    try {
        readRwTrace(file.path, 4096, {}, ChunkPlan{4, 0, 64, PARALLEL_MAX});
        FAIL() << "no error";
    } catch (const PagingError &e) {
        EXPECT_NE(std::string(e.what()).find(":201: expected R or W after the address"), std::string::npos) << e.what();
    }
}

} // namespace
