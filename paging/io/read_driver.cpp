/*
 * Settles how a trace will be read before any of it is parsed. A path is first reduced to a few
 * facts about the input, which are then weighed with the format's shape, the hooks and the chunk
 * plan. The decision itself touches no file and takes the core count as an argument, so equal
 * arguments give equal plans.
 */
#include "io/read_driver.h"

#include <algorithm>

#include "core/cores.h"
#include "core/error.h"

const char *strategyName(ReadStrategy s)
{
    switch (s) {
    case ReadStrategy::sequential:
        return "sequential";
    case ReadStrategy::chunks:
        return "chunks";
    case ReadStrategy::groups:
        return "groups";
    }
    return "sequential";
}

ChunkPlan defaultPlanOf(const FormatShape &shape)
{
    ChunkPlan plan;
    plan.threshold = shape.threshold;
    plan.chunkBytes = shape.chunkBytes;
    return plan;
}

ReadPlan planRead(const FormatShape &shape, const ReadInput &input, const BuildHooks &hooks, const ChunkPlan &plan)
{
    return planReadOn(shape, input, hooks, plan, usableCores());
}

ReadPlan planReadOn(const FormatShape &shape, const ReadInput &input, const BuildHooks &hooks, const ChunkPlan &plan,
                    unsigned cores)
{
    ReadPlan read;
    read.chunks = plan;
    // The chunks of a sample of at most 1/16 of the pages hold little, so
    // any length is read in chunks.
    if (hooks.sample && hooks.sample->limit <= UINT64_MAX / 16)
        read.chunks.maxBytes = UINT64_MAX;
    // A core count of 0 becomes 1, which rules out both chunks and groups.
    const unsigned threads = plan.threads ? plan.threads : std::max(cores, 1u);
    const bool threadsNamed = plan.threads != 0;
    const bool cuts = shape.cut != ChunkCut::none;
    // Size 0 means unknown, so it is refused even when the threshold is 0.
    const bool chunkable = input.named && !input.compressed && input.size > 0 && input.size >= plan.threshold &&
                           input.size <= read.chunks.maxBytes && threads > 1;
    // With chunkCores 4 and 2 cores, chunks need a sample or a plan that names its threads.
    const bool pays = threadsNamed || hooks.sample || threads >= shape.chunkCores;
    const bool overlaps = shape.consumerKeepsSequential && hooks.consumer.take && !threadsNamed;
    // Compression is not tested, so a long compressed file can still go to groups.
    const bool longInput = input.named && input.size > read.chunks.maxBytes && threads > 1;
    if (cuts && shape.chunks && chunkable && pays && !overlaps)
        read.strategy = ReadStrategy::chunks;
    else if (cuts && shape.groups && longInput && !hooks.sample)
        read.strategy = ReadStrategy::groups;
    read.streams = read.strategy != ReadStrategy::chunks && longInput;
    return read;
}

ReadInput readInputOf(const InputFile &in)
{
    return ReadInput{in.path != "-", in.compressed, in.size};
}

ReadInput peekReadInput(const std::string &path)
{
    if (!regularFileSize(path))
        return ReadInput{};
    try {
        return readInputOf(openInputFile(path));
    } catch (const PagingError &) {
        // The error is dropped here; readTrace opens the path itself and meets it there.
        return ReadInput{};
    }
}

ReadPlan planReadOf(const FormatShape &shape, const std::string &path, const BuildHooks &hooks)
{
    return planRead(shape, peekReadInput(path), hooks, defaultPlanOf(shape));
}
