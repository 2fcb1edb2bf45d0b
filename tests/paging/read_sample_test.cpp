// Samples kept while a trace is read, against the sample of the whole trace
// read first: every reader that keeps one (text and csv, read sequentially
// and in chunks, oracle records, rw lines, generators) gives the same
// sampled references, ids, pages, write bits, warm-up and counts, and the
// experiment over it the same faults. Readers of keys read the whole trace.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <unistd.h>

#include "analysis/experiment.h"
#include "analysis/sampling.h"
#include "core/error.h"
#include "fixtures.h"
#include "io/csv_trace.h"
#include "io/generators.h"
#include "io/parallel_read.h"
#include "io/readers.h"
#include "io/trace_writer.h"

namespace {

constexpr ChunkPlan SEQUENTIAL{1, 0, PARALLEL_CHUNK};
constexpr ChunkPlan SMALL_CHUNKS{4, 0, 64};

std::string tempPath(const std::string &name)
{
    return testing::TempDir() + "paging_read_sample_" + std::to_string(getpid()) + "_" + name;
}

using Read = std::function<Trace(const BuildHooks &)>;

// A sample of the trace that read gives kept as it reads, at rate, the
// warm-up given as a count or (percent) as a share of the length.
SampledTrace readSampled(const Read &read, double rate, std::uint64_t warmup, bool percent)
{
    BuildSample sample = readSampleAt(rate, percent ? 0 : warmup, percent);
    BuildHooks hooks;
    hooks.sample = &sample;
    Trace kept = read(hooks);
    EXPECT_TRUE(sample.used);
    std::uint64_t w = percent ? sample.given * warmup / 100 : warmup;
    return sampleOfRead(std::move(kept), sample, w);
}

void expectSameSample(const SampledTrace &got, const SampledTrace &want, const std::string &what)
{
    EXPECT_EQ(got.limit, want.limit) << what;
    EXPECT_EQ(got.references, want.references) << what;
    EXPECT_EQ(got.warmup, want.warmup) << what;
    EXPECT_EQ(got.expected, want.expected) << what;
    EXPECT_TRUE(
        std::equal(got.trace.refs.begin(), got.trace.refs.end(), want.trace.refs.begin(), want.trace.refs.end()))
        << what;
    EXPECT_EQ(got.trace.pages, want.trace.pages) << what;
    EXPECT_TRUE(std::equal(got.trace.writes.begin(), got.trace.writes.end(), want.trace.writes.begin(),
                           want.trace.writes.end()))
        << what << ": write bits";
}

} // namespace

TEST(ReadSample, EveryReaderKeepsTheSampleOfTheWholeTrace)
{
    Rng rng = makeRng(31);
    const std::size_t n = 6000;
    std::vector<std::uint64_t> pages = randomString(rng, n, 3000, 3, 50);
    for (std::uint64_t &p : pages)
        p = p * 7919 + (p % 5) * (std::uint64_t{1} << 40); // numbers far apart, not dense
    const Trace whole = traceOf(pages, randomWrites(rng, n, 4));

    const std::string text = tempPath("t.txt"), csv = tempPath("t.csv"), oracle = tempPath("t.oracle"),
                      rw = tempPath("t.rw");
    writeTrace(text, whole, TraceWriteFormat::text);
    writeTrace(csv, whole, TraceWriteFormat::csv);
    writeTrace(oracle, whole, TraceWriteFormat::oracle);
    {
        std::ofstream out(rw);
        for (std::size_t i = 0; i < n; i++)
            out << "0x" << std::hex << pages[i] * 4096 << (isWrite(whole.writes.data(), i) ? " W\n" : " R\n");
    }
    CsvLayout layout;
    parseCsvColumns("id=1,op=2", layout);
    struct Source {
        std::string name;
        Read read;
        const Trace *full;
    };
    const std::vector<Source> sources = {
        {"text", [&](const BuildHooks &h) { return readTextTrace(text, 1, h, SEQUENTIAL); }, &whole},
        {"text in chunks", [&](const BuildHooks &h) { return readTextTrace(text, 1, h, SMALL_CHUNKS); }, &whole},
        {"csv", [&](const BuildHooks &h) { return readCsvTrace(csv, layout, h, SEQUENTIAL); }, &whole},
        {"csv in chunks", [&](const BuildHooks &h) { return readCsvTrace(csv, layout, h, SMALL_CHUNKS); }, &whole},
        {"oracle", [&](const BuildHooks &h) { return readOracleTrace(oracle, 1, h); }, &whole},
        {"rw", [&](const BuildHooks &h) { return readRwTrace(rw, 4096, h); }, &whole},
        {"rw in chunks", [&](const BuildHooks &h) { return readRwTrace(rw, 4096, h, SMALL_CHUNKS); }, &whole},
    };
    for (const Source &s : sources)
        for (double rate : {0.3, 1.0})
            for (auto [warmup, percent] : {std::pair<std::uint64_t, bool>{0, false}, {1234, false}, {40, true}}) {
                std::uint64_t w = percent ? n * warmup / 100 : warmup;
                expectSameSample(readSampled(s.read, rate, warmup, percent), sampleTrace(*s.full, rate, w),
                                 s.name + " at " + std::to_string(rate) + ", warm-up " + std::to_string(warmup) +
                                     (percent ? "%" : ""));
            }
    for (const std::string &path : {text, csv, oracle, rw})
        std::remove(path.c_str());

    auto zipf = [](const BuildHooks &h) { return zipfTrace(20000, 5000, 0.9, 7, h); };
    expectSameSample(readSampled(zipf, 0.05, 100, false), sampleTrace(zipf({}), 0.05, 100), "zipf");
}

// The experiment over a sample kept while reading gives the faults of the
// sampled run over the whole trace; its references and writes are the
// whole trace's and its distinct pages an estimate that says so.
TEST(ReadSample, ExperimentMatchesTheSampledRunOfTheWholeTrace)
{
    Rng rng = makeRng(8);
    const std::size_t n = 20000;
    const Trace whole = traceOf(randomString(rng, n, 4000, 2, 30), randomWrites(rng, n, 3));
    const std::string text = tempPath("e.txt");
    writeTrace(text, whole, TraceWriteFormat::text);
    Experiment e;
    e.policies = {choiceOf("lru"), choiceOf("fifo"), choiceOf("eclock"), choiceOf("arc"), choiceOf("opt")};
    e.frames = {10, 20, 40, 80, 160};
    e.sampleRate = 0.25;
    e.warmup = 500;
    Summary want = runExperiment(whole, e);

    BuildSample sample = readSampleAt(0.25, e.warmup, false);
    BuildHooks hooks;
    hooks.sample = &sample;
    Trace kept = readTextTrace(text, 1, hooks, SMALL_CHUNKS);
    Summary got = runReadSample(kept, sample, e);
    std::remove(text.c_str());
    EXPECT_EQ(got.faults, want.faults);
    EXPECT_EQ(got.references, want.references);
    EXPECT_EQ(got.writes, want.writes);
    EXPECT_EQ(got.sampleRate, want.sampleRate);
    EXPECT_TRUE(got.distinctEstimated);
    EXPECT_FALSE(want.distinctEstimated);
    EXPECT_NEAR(static_cast<double>(got.distinct), static_cast<double>(want.distinct),
                static_cast<double>(want.distinct) * 0.1);
    EXPECT_GT(kept.refs.size(), 0u) << "the kept trace is left to the caller";

    e.warmup = n;
    EXPECT_THROW(runReadSample(kept, sample, e), PagingError);
}

// A sample may keep nothing of a trace that has references: that is the
// experiment's refusal (keeps none), not an empty trace; a source with no
// reference at all is still one.
TEST(ReadSample, AnEmptySampleIsNotAnEmptyTrace)
{
    const std::string text = tempPath("one.txt");
    {
        std::ofstream(text) << "5\n5\n5\n";
    }
    BuildSample sample = readSampleAt(1e-15, 0, false);
    BuildHooks hooks;
    hooks.sample = &sample;
    Trace kept = readTextTrace(text, 1, hooks, SEQUENTIAL);
    EXPECT_EQ(kept.refs.size(), 0u);
    EXPECT_EQ(sample.given, 3u);
    Experiment e;
    e.policies = {choiceOf("lru")};
    e.frames = {1};
    e.sampleRate = 1e-15;
    try {
        runReadSample(kept, sample, e);
        ADD_FAILURE() << "an empty sample ran";
    } catch (const PagingError &err) {
        EXPECT_NE(std::string(err.what()).find("--sample 1e-15 keeps none of the 3 counted references"),
                  std::string::npos)
            << err.what();
    }
    {
        std::ofstream(text) << "# nothing\n";
    }
    BuildSample none = readSampleAt(0.5, 0, false);
    hooks.sample = &none;
    EXPECT_THROW(readTextTrace(text, 1, hooks, SEQUENTIAL), PagingError);
    std::remove(text.c_str());
}

// A sampled read in chunks, which joins the chunks' samples as they come,
// fails at a bad line with the sequential reader's message, wherever the
// line lies among the chunks, and leaves the sample it was given as it was.
TEST(ReadSample, ABadLineFailsAChunkedSampledReadAsASequentialOne)
{
    const std::string text = tempPath("bad.txt");
    for (std::size_t bad : {std::size_t{1}, std::size_t{37}, std::size_t{2500}, std::size_t{3999}}) {
        {
            std::ofstream out(text);
            for (std::size_t line = 1; line <= 4000; line++)
                out << (line == bad ? std::string("12x") : std::to_string(line % 301)) << "\n";
        }
        std::string messages[2];
        for (int chunked = 0; chunked < 2; chunked++) {
            BuildSample sample = readSampleAt(0.5, 0, false);
            BuildHooks hooks;
            hooks.sample = &sample;
            try {
                readTextTrace(text, 1, hooks, chunked ? SMALL_CHUNKS : SEQUENTIAL);
                ADD_FAILURE() << "read a bad line " << bad;
            } catch (const PagingError &err) {
                messages[chunked] = err.what();
            }
            EXPECT_EQ(sample.given, 0u) << "line " << bad;
        }
        EXPECT_EQ(messages[1], messages[0]) << "line " << bad;
        EXPECT_NE(messages[0].find(":" + std::to_string(bad) + ":"), std::string::npos) << messages[0];
    }
    std::remove(text.c_str());
}
