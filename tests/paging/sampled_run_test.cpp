// Sampled runs of the experiment runner: a sample of every page is the exact
// run; the outputs mark sampled figures; what a sample cannot answer is
// refused.
#include <gtest/gtest.h>

#include "analysis/experiment.h"
#include "analysis/sampling.h"
#include "core/error.h"
#include "fixtures.h"
#include "program_run.h"

// At rate 1 (every page sampled) and with a fixed-size sample that holds
// every page, each policy's estimated faults are its exact faults, after a
// warm-up too; the summary says the figures are sampled.
TEST(SampledRuns, EveryPageSampledIsTheExactRun)
{
    Rng rng = makeRng(12);
    Trace t = traceOf(randomString(rng, 4000, 500, 2, 40));
    Experiment e;
    e.policies = {choiceOf("lru"), choiceOf("fifo"), choiceOf("arc"), choiceOf("s3fifo"), choiceOf("opt")};
    e.frames = {1, 7, 50, 200, 499, 500, 800};
    e.warmup = 300;
    Summary exact = runExperiment(t, e);
    for (int size = 0; size < 2; size++) {
        Experiment sampled = e;
        if (size)
            sampled.sampleSize = 500;
        else
            sampled.sampleRate = 1.0;
        Summary s = runExperiment(t, sampled);
        ASSERT_TRUE(s.sampleRate);
        EXPECT_EQ(*s.sampleRate, 1.0);
        EXPECT_EQ(s.sampleFixedSize, size == 1);
        for (std::size_t p = 0; p < e.policies.size(); p++)
            EXPECT_EQ(s.faults[p], exact.faults[p]) << e.policies[p].label << " size " << size;
    }
    EXPECT_FALSE(exact.sampleRate);
}

TEST(SampledRuns, RefuseStepsVariableAllocationAndEmptySamples)
{
    Trace t = traceOf({1, 2, 3, 1, 2, 4});
    Experiment e;
    e.policies = {choiceOf("lru")};
    e.frames = {2};
    e.sampleRate = 0.5;
    e.steps = true;
    EXPECT_THROW(runExperiment(t, e), PagingError);
    e.steps = false;
    e.policies = {choiceOf("ws")};
    EXPECT_THROW(runExperiment(t, e), PagingError);
    // A sample that holds no reference would estimate no faults at all.
    e.policies = {choiceOf("lru")};
    e.sampleRate = 1e-12;
    EXPECT_THROW(runExperiment(t, e), PagingError);
}

// A sample that keeps no counted reference is refused with the rate as it
// was given, what it expects and what would do, the same whether the sample
// is kept while the trace is read or taken from the whole trace.
TEST(SampledRuns, AnEmptySampleNamesTheRateGivenAndWhatWouldDo)
{
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-g", "uniform:100000:1000", "--sample", "1e-300"},
         "paging: --sample 1e-300 keeps none of the 100000 counted references of this trace (expecting 1e-295 of "
         "them at that rate): a rate of 0.01 expects 1000, or give --sample-size N, which keeps up to N pages at the "
         "rate they need\n"},
        {{"-g", "uniform:100000:1000", "--sample", "0.0000001"},
         "paging: --sample 1e-07 keeps none of the 100000 counted references of this trace (expecting 0.01 of them "
         "at that rate): a rate of 0.01 expects 1000, "},
        {{"-g", "uniform:2000000:1000", "--sample", "1e-9"},
         "expecting 0.002 of them at that rate): a rate of 0.001 expects 2000, "},
        {{"-g", "uniform:200000:3", "--sample", "0.01"},
         "paging: --sample 0.01 keeps none of the 200000 counted references of this trace (they fall on too few "
         "pages to be sampled at that rate): sample more, "},
        {{"-g", "uniform:500:50", "--sample", "0.001"},
         "of this trace (expecting 0.5 of them at that rate): a trace this short runs exactly without --sample, "},
        {{"-g", "uniform:1000:100", "--sample-size", "1", "--warmup", "999"},
         "paging: --sample-size 1 keeps none of the 1 counted reference of this trace: the pages it ends with, at "
         "rate 0.02, are referenced only in the warm-up; give a larger --sample-size or a shorter --warmup\n"},
    };
    for (const auto &c : cases) {
        RunResult kept = paging(with(c.args, {"-q", "-p", "lru", "-f", "10"}));
        EXPECT_EQ(kept.status, 2);
        EXPECT_NE(kept.err.find(c.message), std::string::npos) << kept.err;
        EXPECT_EQ(kept.out, "");
        // --write-trace wants the whole trace: sampled after the read.
        RunResult whole =
            paging(with(c.args, {"-q", "-p", "lru", "-f", "10", "--write-trace", temp("empty_sample.txt")}));
        EXPECT_EQ(whole.err, kept.err);
    }
    std::remove(temp("empty_sample.txt").c_str());
}

// The rate suggested is the power of ten at which the references counted
// expect SAMPLE_HINT_REFERENCES.
TEST(SampledRuns, TheRateSuggestedExpectsEnough)
{
    const struct {
        std::uint64_t references;
        const char *suggested;
    } cases[] = {
        {999, "a trace this short runs exactly without --sample"},
        {9999, "a trace this short runs exactly without --sample"},
        {10000, "a rate of 0.1 expects 1000,"},
        {54321, "a rate of 0.1 expects 5432,"},
        {99999999, "a rate of 0.0001 expects 9999,"},
        {123456789, "a rate of 1e-05 expects 1234,"},
        {18446744073709551615ull, "a rate of 1e-16 expects 1844,"},
    };
    for (const auto &c : cases) {
        SampledTrace sample;
        sample.references = c.references;
        sample.rate = 0x1p-64;
        try {
            emptySampleError(sample, 1e-19, std::nullopt);
            ADD_FAILURE() << "no error";
        } catch (const PagingError &err) {
            EXPECT_NE(std::string(err.what()).find(c.suggested), std::string::npos) << err.what();
            EXPECT_EQ(std::string(err.what()).rfind("--sample 1e-19 keeps none of the ", 0), 0u) << err.what();
        }
    }
}
