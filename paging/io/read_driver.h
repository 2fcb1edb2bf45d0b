// One read of a trace file for every format. A format is a table of free
// functions over its parser (make, feed, finish, and what reading in chunks
// or in groups of chunks takes: io/parallel_read.h) and a shape that says how
// its input may be cut. The driver chooses the strategy (planRead: a value
// the caller may ask for before the read) and reads; whichever it chooses,
// the trace and every error (message, line number) are those of the
// sequential read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/trace.h"
#include "io/expansion.h"
#include "io/input_file.h"
#include "io/parallel_read.h"

// How the driver reads an input.
enum class ReadStrategy {
    sequential, // one parser, on the calling thread, fed as the input is read
    chunks,     // cut into chunks parsed side by side, joined at the end (parseChunks)
    groups,     // cut into groups of chunks, each appended as it is parsed (readInGroups)
};

// "sequential", "chunks", "groups".
const char *strategyName(ReadStrategy s);

// Where a format's input may be cut into chunks that parse alone.
enum class ChunkCut {
    none,    // nowhere: state runs from line to line (lackey's expansion count)
    newline, // after a line end
    record,  // at a multiple of FormatShape::record bytes
};

// What the driver needs to know of a format to choose how to read it.
struct FormatShape {
    ChunkCut cut = ChunkCut::none;
    std::size_t record = 0;                       // bytes of one record, where cut is record
    bool chunks = false;                          // read in chunks where the input allows (cut is not none)
    bool groups = false;                          // read in groups of chunks past the plan's maxBytes (cut is not none)
    std::uint64_t threshold = PARALLEL_THRESHOLD; // smallest file read in chunks, unless the plan says otherwise
    std::size_t chunkBytes = PARALLEL_CHUNK;      // of a chunk, unless the plan says otherwise
    // Fewest cores on which the chunks pay for their merge, unless the plan
    // names its threads or a sample is kept (a sample has little to merge).
    unsigned chunkCores = 2;
    // Work fed while the trace is read (a consumer) overlaps a sequential
    // read, which then costs less than chunks followed by the work: a
    // consumer keeps such a format out of chunks, unless the plan names its
    // threads. Groups hand their ids over one by one and still overlap.
    bool consumerKeepsSequential = false;
};

// What the driver knows of an input before it reads it.
struct ReadInput {
    bool named = false;      // a file, not standard input
    bool compressed = false; // read through the zstd decoder
    std::uint64_t size = 0;  // of a regular file (of a .zst, the compressed size); 0 when not known
};

// The strategy chosen, and the plan a chunked or grouped read follows.
// streams: the ids reach a consumer as a long input (past plan.maxBytes, on
// more than one core) is read, so that work fed along (a run on a thread of
// its own) overlaps the read instead of following it.
struct ReadPlan {
    ReadStrategy strategy = ReadStrategy::sequential;
    ChunkPlan chunks;
    bool streams = false;
};

// The plan for a format of this shape when the caller names none.
ChunkPlan defaultPlanOf(const FormatShape &shape);

// How a read of input, as hooks ask (a sample kept, a consumer fed), goes
// under plan: chunks for a named, uncompressed regular file of plan.threshold
// to plan.maxBytes bytes (any length past threshold for a sample of at most
// 1/16 of the pages, whose chunks hold little) on more than one thread, as
// the shape allows; else groups for a named file past plan.maxBytes on more
// than one thread, without a sample, as the shape allows; else sequential.
ReadPlan planRead(const FormatShape &shape, const ReadInput &input, const BuildHooks &hooks, const ChunkPlan &plan);

// planRead as on a machine of cores usable cores (what plan.threads 0
// stands for).
ReadPlan planReadOn(const FormatShape &shape, const ReadInput &input, const BuildHooks &hooks, const ChunkPlan &plan,
                    unsigned cores);

ReadInput readInputOf(const InputFile &in);

// The input at path as the read will see it, before it is read: a regular
// file is opened to see whether it is compressed; standard input, a FIFO or
// a device is not opened (nothing of it is consumed) and is read
// sequentially; a path that cannot be opened reads as unnamed.
ReadInput peekReadInput(const std::string &path);

// planRead for the input at path (peekReadInput) under the shape's default
// plan.
ReadPlan planReadOf(const FormatShape &shape, const std::string &path, const BuildHooks &hooks);

// A chunk's share of a trace of page numbers: its references as chunk-local
// ids, and where the read keeps a sample, the chunk's.
struct PageChunk {
    Trace trace;
    BuildSample sample;
};

// Where a parser for one chunk starts: the chunk's first byte in the file,
// and the sample (a chunk's own) its references go to, or null.
struct ChunkStart {
    std::uint64_t offset = 0;
    BuildSample *sample = nullptr;
};

// What a format's parseChunk has of the read: the file's name, the chunk,
// the read's sample (null when none) and the expansion count the chunks share.
struct ChunkRead {
    const std::string *name = nullptr;
    ChunkJob job;
    BuildSample *sample = nullptr;
    ExpansionShared *expansion = nullptr;
};

// A trace format for the driver: plain data, free functions. Config is what
// a read of it is given (a divisor, a csv layout); Part what a chunk of it
// leaves for the join.
template <class Config, class Parser, class Part = PageChunk> struct ReadFormat {
    FormatShape shape;
    // A parser of the whole input, its references given to hooks' consumer
    // and sample.
    Parser (*make)(const Config &, const std::string &name, const BuildHooks &hooks);
    void (*feed)(Parser &, const char *data, std::size_t size);
    // Ends the input: the trace, or the sequential read's error.
    Trace (*finish)(Parser &);
    // Reserves room for the references once the first piece, of bytes
    // bytes, is fed; null for none.
    void (*room)(Parser &, const InputFile &in, std::size_t bytes) = nullptr;
    TraceBuilder &(*builder)(Parser &) = nullptr;

    // A parser of one chunk (chunks of PageChunk parts, and groups).
    Parser (*makeChunk)(const Config &, const std::string &name, const ChunkStart &) = nullptr;
    // Ends a chunk's input without finishing a trace: its newlines.
    std::uint64_t (*endChunk)(Parser &) = nullptr;

    // Chunks whose Part is not a PageChunk: parses one into part, returning
    // its newlines or nothing to give up the chunked read; sets the shared
    // expansion count up before the first; says whether the parsed chunks
    // (up to the first failed) give the chunked read up; joins them.
    std::optional<std::uint64_t> (*parseChunk)(Part &, const Config &, const ChunkRead &) = nullptr;
    void (*startChunks)(const Config &, const InputFile &, ExpansionShared &) = nullptr;
    bool (*givesUp)(const std::deque<ChunkResult<Part>> &) = nullptr;
    Trace (*joinChunks)(std::deque<ChunkResult<Part>> &, const Config &, const std::string &name, unsigned threads,
                        const RefConsumer &) = nullptr;

    // Groups: the whole parser goes on from a line too long for a chunk,
    // linesBefore newlines into the file (null: it counts no lines); and
    // ends the whole read of bytes bytes (null: finish).
    void (*resume)(Parser &whole, std::uint64_t linesBefore) = nullptr;
    Trace (*finishGroups)(Parser &whole, std::uint64_t bytes) = nullptr;
};

namespace driver {

// A PageChunk's parse: a parser made for the chunk, its worker's page map
// kept from chunk to chunk (clearing it costs less than growing one anew).
template <class Config, class Parser, class Part>
std::uint64_t parsePageChunk(const ReadFormat<Config, Parser, Part> &f, PageChunk &part, const Config &config,
                             const ChunkRead &read)
{
    thread_local PageMap scratch;
    std::fill(scratch.slots.begin(), scratch.slots.end(), PageMap::Slot{0, NO_ID});
    if (read.sample)
        part.sample = chunkSampleOf(*read.sample);
    Parser p = f.makeChunk(config, *read.name, ChunkStart{read.job.offset, read.sample ? &part.sample : nullptr});
    TraceBuilder &b = f.builder(p);
    b.map = std::move(scratch);
    for (const ChunkPiece &piece : *read.job.pieces)
        f.feed(p, piece.data, piece.size);
    const std::uint64_t lines = f.endChunk(p);
    scratch = std::move(b.map);
    part.trace = std::move(b.trace);
    settleChunkSample(part.sample);
    return lines;
}

// The input in chunks; nothing when the chunked read gave up.
template <class Config, class Parser, class Part>
std::optional<Trace> readChunks(const ReadFormat<Config, Parser, Part> &f, const Config &config, InputFile &in,
                                const BuildHooks &hooks, const ChunkPlan &plan)
{
    ExpansionShared expansion;
    if (f.startChunks)
        f.startChunks(config, in, expansion);
    PartSamples<Part> sampled;
    if (hooks.sample)
        startPartSamples(sampled, *hooks.sample, hooks.consumer);
    auto results = parseChunks<Part>(
        in, hooks.progress, plan, f.shape.cut == ChunkCut::record ? f.shape.record : 0,
        [&](Part &part, const ChunkJob &job) -> std::optional<std::uint64_t> {
            const ChunkRead read{&in.name, job, hooks.sample, &expansion};
            if constexpr (std::is_same_v<Part, PageChunk>) {
                if (!f.parseChunk)
                    return parsePageChunk(f, part, config, read);
            }
            return f.parseChunk(part, config, read);
        },
        sampled.settle);
    if (!results || (f.givesUp && f.givesUp(*results)))
        return std::nullopt;
    checkChunks(*results, in.name);
    if (hooks.sample)
        return finishPartSamples(sampled, *results, in.name);
    if constexpr (std::is_same_v<Part, PageChunk>) {
        if (!f.joinChunks) {
            std::vector<Trace *> parts;
            parts.reserve(results->size());
            for (ChunkResult<PageChunk> &r : *results)
                parts.push_back(&r.part.trace);
            return joinPageChunks(parts, in.name, threadsOf(plan), hooks.consumer);
        }
    }
    return f.joinChunks(*results, config, in.name, threadsOf(plan), hooks.consumer);
}

// The input in groups of chunks, each appended to the whole parser's trace
// (and handed to the consumer) as it is parsed.
template <class Config, class Parser, class Part>
Trace readGroups(const ReadFormat<Config, Parser, Part> &f, const Config &config, InputFile &in,
                 const BuildHooks &hooks, const ChunkPlan &plan)
{
    Parser whole = f.make(config, in.name, BuildHooks{hooks.progress, hooks.consumer, nullptr});
    bool tailing = false;
    const std::uint64_t bytes = readInGroups(
        in, hooks.progress, plan, f.builder(whole),
        [&](BuildSample &chunk, const char *data, std::size_t size, std::uint64_t offset) {
            Parser p = f.makeChunk(config, in.name, ChunkStart{offset, &chunk});
            f.feed(p, data, size);
            return f.endChunk(p);
        },
        [&](const char *data, std::size_t size, std::uint64_t lines) {
            if (!tailing && f.resume)
                f.resume(whole, lines);
            tailing = true;
            f.feed(whole, data, size);
        },
        f.shape.cut == ChunkCut::record ? f.shape.record : 0);
    return f.finishGroups ? f.finishGroups(whole, bytes) : f.finish(whole);
}

// The input through one parser, as it is read.
template <class Config, class Parser, class Part>
Trace readSequential(const ReadFormat<Config, Parser, Part> &f, const Config &config, InputFile &in,
                     const BuildHooks &hooks)
{
    Parser p = f.make(config, in.name, hooks);
    bool first = true;
    readAll(in, hooks.progress, [&](const char *data, std::size_t size) {
        f.feed(p, data, size);
        if (first && f.room)
            f.room(p, in, size);
        first = false;
    });
    return f.finish(p);
}

} // namespace driver

// Reads the trace at path ("-" for standard input) in the format f, as
// planRead chooses under plan; a chunked read that gives up (a line too long
// for a chunk, a format's own reason) reads the file again sequentially.
template <class Config, class Parser, class Part>
Trace readTrace(const ReadFormat<Config, Parser, Part> &f, const Config &config, const std::string &path,
                const BuildHooks &hooks, const ChunkPlan &plan)
{
    InputFile in = openInputFile(path);
    const ReadPlan read = planRead(f.shape, readInputOf(in), hooks, plan);
    if (read.strategy == ReadStrategy::chunks) {
        if (std::optional<Trace> trace = driver::readChunks(f, config, in, hooks, read.chunks))
            return std::move(*trace);
        in = openInputFile(path);
    }
    if (read.strategy == ReadStrategy::groups)
        return driver::readGroups(f, config, in, hooks, read.chunks);
    return driver::readSequential(f, config, in, hooks);
}

template <class Config, class Parser, class Part>
Trace readTrace(const ReadFormat<Config, Parser, Part> &f, const Config &config, const std::string &path,
                const BuildHooks &hooks)
{
    return readTrace(f, config, path, hooks, defaultPlanOf(f.shape));
}
