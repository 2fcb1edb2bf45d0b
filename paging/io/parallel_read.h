// Reading a large regular file on all cores. The file is read in order
// through readAll or readAllHeld (so progress, the input's digest and a
// file that shrinks or grows while read behave as for any read) and cut
// after line ends into chunks (for parseChunks, pieces of the blocks read,
// not copies), which a pool of threads parses as they arrive, each into a
// trace of chunk-local dense ids. The chunks' distinct pages are then merged in
// file order into one page map, which numbers every page by its first
// reference exactly as a sequential read does, and the references are
// translated to those ids in parallel.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/cores.h"
#include "core/error.h"
#include "core/trace.h"
#include "io/input_file.h"

// Smallest file parsed in chunks, unless its format says otherwise: a whole
// run over an 8 MB csv took 39 ms in chunks against 45 sequentially, over an
// 8 MB rw trace 44 against 54.
constexpr std::uint64_t PARALLEL_THRESHOLD = std::uint64_t{4} << 20;
constexpr std::size_t PARALLEL_CHUNK = std::size_t{4} << 20; // bytes a chunk gathers before its cut
// Largest file parsed in chunks: every chunk's trace is held until the
// merge, which would hold a longer trace in memory twice. A whole run over a
// 1.3 GB text trace took 1.0 s and 340 MB in groups against 2.1 s and 2.2 GB
// in chunks.
constexpr std::uint64_t PARALLEL_MAX = std::uint64_t{1} << 30;

// How a reader may split its input. threads 0 stands for the cores this
// process may run on; with one thread, or a file under threshold bytes, the
// input is read sequentially.
struct ChunkPlan {
    unsigned threads = 0;
    std::uint64_t threshold = PARALLEL_THRESHOLD;
    std::size_t chunkBytes = PARALLEL_CHUNK;
    std::uint64_t maxBytes = PARALLEL_MAX; // largest file read in chunks
};

// The threads plan stands for: at least 1.
unsigned threadsOf(const ChunkPlan &plan);

// What parsing one chunk gave: the format's part (a trace of chunk-local
// ids and what else the format keeps), the newlines in the chunk, and the
// first error met in it, whose message names a line counted from the chunk's
// first line as line 1.
template <class Part> struct ChunkResult {
    Part part;
    std::uint64_t lines = 0;
    std::exception_ptr failure;
    bool done = false; // guarded by the runner's lock while it runs
};

// Rethrows failure; a PagingError whose message starts "NAME:LINE:" has
// linesBefore added to LINE.
[[noreturn]] void rethrowChunkFailure(const std::exception_ptr &failure, const std::string &name,
                                      std::uint64_t linesBefore);

// One chunk's references for joinChunkRefs: refs[i] a chunk-local id,
// toGlobal[local id] its id in the whole trace, writes the chunk's write bits
// (empty when it has none).
struct ChunkRefs {
    const SpillVector<std::uint32_t> *refs;
    const SpillVector<std::uint64_t> *writes;
    const std::uint32_t *toGlobal;
};

// Fills trace.refs (and trace.writes, where any chunk writes) with the
// chunks' references in order, translated to global ids, on threads
// threads; then hands the ids to consumer in order, in batches.
void joinChunkRefs(Trace &trace, const std::vector<ChunkRefs> &chunks, unsigned threads, const RefConsumer &consumer);

// Throws the first failure in file order, its line counted from the file's
// first line; fails as appendPages does once the chunks hold more than
// MAX_REFERENCES references. A part keeps its chunk's trace in part.trace.
template <class Part> void checkChunks(const std::deque<ChunkResult<Part>> &results, const std::string &name)
{
    std::uint64_t lines = 0, refs = 0;
    for (const ChunkResult<Part> &r : results) {
        if (r.failure)
            rethrowChunkFailure(r.failure, name, lines);
        lines += r.lines;
        refs += r.part.trace.refs.size();
        if (refs > MAX_REFERENCES)
            traceTooLong();
    }
}

// The chunks' distinct keys merged exactly, on threads threads: entries
// 0..hashes.size()-1 are every chunk's local distinct keys, chunk after
// chunk, each chunk's in its order of first reference, and hashes[j] spreads
// entry j's key (equal keys, equal hashes). same(j, k) tells whether entries
// j and k (of equal hashes) hold the same key; null when equal hashes mean
// equal keys. Sets toGlobal[j] to the global id of entry j's key, the ids
// numbering the keys by their first entry (so by first reference in the
// file), and firstEntry[id] to that entry. Each thread owns the keys of one
// range of hashes, in a table of its own: no locks, no atomics.
void mergeDistinct(const RawVector<std::uint64_t> &hashes, const std::function<bool(std::size_t, std::size_t)> &same,
                   unsigned threads, RawVector<std::uint32_t> &toGlobal, std::vector<std::uint32_t> &firstEntry);

// A bijection of 64-bit words that spreads every input bit over the output:
// equal hashes of page numbers mean equal pages.
inline std::uint64_t mixBits(std::uint64_t x)
{
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
}

// The chunks' traces of page numbers (ids chunk-local, pages[id] the page)
// as one trace named name: the distinct pages merged in file order into one
// page map, then joinChunkRefs. Empties the parts; an empty trace is the
// error of finishTrace.
Trace joinPageChunks(const std::vector<Trace *> &parts, const std::string &name, unsigned threads,
                     const RefConsumer &consumer);

// The chunks' samples (chunkSampleOf), in file order, as the trace named
// name of the sample into: their counts added to into's, their pages mapped
// in order by one builder (a sample's pages are few; one map takes them
// faster than a merge of every chunk's). startSampleJoin, then
// joinSampleChunk for each chunk in order (emptying it), then
// finishSampleJoin, which adds the counts to into's: into is left as it was
// until then, so that a join dropped halfway (a read that gave up) changes
// nothing.
struct SampleJoin {
    TraceBuilder builder;
    BuildSample counts; // of the chunks joined: used, given, givenWrites, keptInWarmup, at
};
SampleJoin startSampleJoin(const RefConsumer &consumer);
void joinSampleChunk(SampleJoin &j, const BuildSample &into, BuildSample &chunk);
Trace finishSampleJoin(SampleJoin &j, const std::string &name, BuildSample &into);

// The join of a chunked read whose parts keep their chunk's sample in
// part.sample: settle, for parseChunks, joins each part as it is parsed,
// unless a consumer would be handed ids that a read giving up later would
// hand it again; finishPartSamples joins the rest.
template <class Part> struct PartSamples {
    BuildSample *into = nullptr;
    SampleJoin join;
    std::function<void(Part &)> settle;
};

// Sets j up, in place (settle refers to it), for a read keeping into.
template <class Part> void startPartSamples(PartSamples<Part> &j, BuildSample &into, const RefConsumer &consumer)
{
    j.into = &into;
    j.join = startSampleJoin(consumer);
    if (!consumer.take)
        j.settle = [&j](Part &part) { joinSampleChunk(j.join, *j.into, part.sample); };
}

template <class Part>
Trace finishPartSamples(PartSamples<Part> &j, std::deque<ChunkResult<Part>> &results, const std::string &name)
{
    if (!j.settle)
        for (ChunkResult<Part> &r : results)
            joinSampleChunk(j.join, *j.into, r.part.sample);
    return finishSampleJoin(j.join, name, *j.into);
}

namespace chunked {

// Thrown through readAll to stop reading early.
struct StopReading {};

} // namespace chunked

// What fillChunk did with a piece of the input.
enum class ChunkFill {
    more,     // took the rest of the piece: the chunk needs more
    cut,      // the chunk is whole
    overlong, // a line has run past 4 * chunkBytes with no newline in the piece
};

// Appends to buffer from s on, up to the chunk's cut: chunkBytes bytes,
// then the first newline from there on, or with record set the next
// multiple of record bytes. Advances s.
template <class Buffer>
ChunkFill fillChunk(Buffer &buffer, const char *&s, const char *end, std::size_t chunkBytes, std::size_t record)
{
    std::size_t room = buffer.size() < chunkBytes ? chunkBytes - buffer.size() : 0;
    if (room >= static_cast<std::size_t>(end - s)) {
        buffer.insert(buffer.end(), s, end);
        s = end;
        return ChunkFill::more;
    }
    buffer.insert(buffer.end(), s, s + room);
    s += room;
    if (record) {
        std::size_t more = (record - buffer.size() % record) % record;
        std::size_t take = std::min(more, static_cast<std::size_t>(end - s));
        buffer.insert(buffer.end(), s, s + take);
        s += take;
        return take < more ? ChunkFill::more : ChunkFill::cut;
    }
    if (!buffer.empty() && buffer.back() == '\n')
        return ChunkFill::cut;
    const void *nl = std::memchr(s, '\n', static_cast<std::size_t>(end - s));
    const char *stop = nl ? static_cast<const char *>(nl) + 1 : end;
    buffer.insert(buffer.end(), s, stop);
    s = stop;
    if (nl)
        return ChunkFill::cut;
    return buffer.size() > 4 * chunkBytes ? ChunkFill::overlong : ChunkFill::more;
}

constexpr std::size_t GROUP_CHUNKS = 2; // chunks a thread parses in each group of readInGroups
// Least bytes of a compressed file read before readInGroups estimates the
// room its references need from them: estimated from the first groups, the
// room of a 4.8 GB .zst of 500M oracle records could grow by copies, and
// fifo over it took 4.9 to 8.4 s (three runs) against 4.9 to 5.6 s (15 cores).
constexpr std::uint64_t COMPRESSED_ESTIMATE_FROM = std::uint64_t{256} << 20;

// Appends the pages that chunks gathered (raw samples that keep every page:
// wholeChunkSample), in order, to b as appendBatch would one chunk after
// another: the lookups in b's page map, and then the numbering of the pages
// new to it (numberNewPages), run on threads threads, and the ids are those
// of a sequential read. Fails as appendBatch does.
void appendChunkPages(TraceBuilder &b, const std::vector<BuildSample> &chunks, std::size_t count, unsigned threads);

// An empty raw sample that keeps every page: what one chunk of readInGroups
// gathers.
BuildSample wholeChunkSample();

// Reads in whole into b, for a file too long to hold in chunks at once
// (parseChunks holds every chunk's trace until they are merged). Chunks
// are cut as parseChunks cuts them (plan.chunkBytes, then the next newline;
// with record set, the next multiple of record bytes from the chunk's start,
// so that every chunk but the last holds whole records) and parsed
// GROUP_CHUNKS a thread at a time on threadsOf(plan) threads, a group in a
// worker while the next is read: parse(chunk, data, size, offset), offset
// the byte of the file the chunk starts at, fills chunk (wholeChunkSample)
// with the chunk's pages and writes and returns its newlines, or throws.
// After each group its pages are appended to b (appendChunkPages). The first error in file
// order is rethrown with its line counted from the file's first, once the
// chunks before it are appended. A line that runs past 4 * plan.chunkBytes
// ends the groups: from it on, the input goes to tail(data, size, lines), a
// sequential reader that continues b, lines being the newlines before it.
// Returns the bytes that went to chunks.
template <class Parse, class Tail>
std::uint64_t readInGroups(InputFile &in, Progress *progress, const ChunkPlan &plan, TraceBuilder &b, Parse parse,
                           Tail tail, std::size_t record = 0)
{
    const unsigned threads = threadsOf(plan);
    const std::size_t chunkBytes = std::max<std::size_t>(plan.chunkBytes, 1);
    const std::size_t groupChunks = std::size_t{threads} * GROUP_CHUNKS;
    // Two groups: one is filled while a worker parses and appends the other.
    struct Group {
        std::vector<std::vector<char>> buffers;
        std::vector<BuildSample> chunks;
        std::vector<std::uint64_t> lines;
        std::vector<std::uint64_t> starts; // of the chunks, in bytes of the file
        std::vector<std::exception_ptr> failures;
        std::uint64_t readBy = 0; // bytes of the file read once the group was cut
    };
    // The bytes of the file read so far, which a compressed file's room is
    // estimated from: they come through progress, kept here when the caller
    // keeps none.
    Progress kept;
    if (!progress)
        progress = &kept;
    Group groups[2];
    for (Group &g : groups) {
        g.buffers.resize(groupChunks);
        g.chunks.assign(groupChunks, wholeChunkSample());
        g.lines.resize(groupChunks);
        g.starts.resize(groupChunks);
        g.failures.resize(groupChunks);
    }
    std::size_t current = 0;                        // the group being filled
    std::size_t filled = 0;                         // its chunks cut so far; buffers[filled] is being filled
    std::uint64_t linesBefore = 0, bytesBefore = 0; // of the groups appended
    bool tailing = false;
    std::thread worker;
    std::exception_ptr workerFailure;

    auto runGroup = [&](Group &g, std::size_t count) {
        for (std::size_t c = 0; c < count; c++) {
            g.starts[c] = bytesBefore;
            bytesBefore += g.buffers[c].size();
        }
        parallelFor(count, threads, [&](std::size_t c) {
            BuildSample &chunk = g.chunks[c];
            chunk.kept.clear();
            chunk.keptWrites.clear();
            g.failures[c] = nullptr;
            try {
                g.lines[c] = parse(chunk, g.buffers[c].data(), g.buffers[c].size(), g.starts[c]);
            } catch (...) {
                g.failures[c] = std::current_exception();
            }
        });
        std::size_t good = 0;
        while (good < count && !g.failures[good])
            good++;
        appendChunkPages(b, g.chunks, good, threads);
        for (std::size_t c = 0; c < good; c++)
            linesBefore += g.lines[c];
        if (good < count)
            rethrowChunkFailure(g.failures[good], in.name, linesBefore);
        for (std::size_t c = 0; c < count; c++)
            g.buffers[c].clear();
        // Room for the references, once the groups show how densely the
        // file holds them: growing a trace that spills copies it, so the room
        // grows only when the estimate passes it, and then with a margin.
        // The bytes of a compressed file read by the group's cut run ahead of
        // the group by the frames and blocks in flight (some tens of MB), so
        // it is estimated only once COMPRESSED_ESTIMATE_FROM bytes are read,
        // and with the wider margin.
        if (b.trace.refs.capacity() > b.trace.refs.size() + b.trace.refs.size() / 4)
            return;
        const std::uint64_t readBy = in.compressed ? g.readBy : bytesBefore;
        if (readBy == 0 || (in.compressed && readBy < COMPRESSED_ESTIMATE_FROM))
            return;
        const double expected =
            static_cast<double>(b.trace.refs.size()) / static_cast<double>(readBy) * static_cast<double>(in.size);
        if (expected <= static_cast<double>(b.trace.refs.capacity()))
            return;
        try {
            reserveSpilled(b.trace.refs, static_cast<std::size_t>(std::min(expected * (in.compressed ? 1.15 : 1.05),
                                                                           static_cast<double>(MAX_REFERENCES))));
        } catch (const std::bad_alloc &) {
        }
    };
    // Waits for the group in the worker; rethrows its failure.
    auto settle = [&] {
        if (worker.joinable())
            worker.join();
        if (workerFailure)
            std::rethrow_exception(std::exchange(workerFailure, nullptr));
    };
    // Hands the current group's first count chunks to the worker (or, with
    // no thread to be had, runs them here) and fills the other group.
    auto launch = [&](std::size_t count) {
        settle();
        Group &g = groups[current];
        g.readBy = progress->done.load();
        try {
            worker = std::thread([&, count] {
                try {
                    runGroup(g, count);
                } catch (...) {
                    workerFailure = std::current_exception();
                }
            });
        } catch (const std::system_error &) {
            runGroup(g, count);
        }
        current ^= 1;
        filled = 0;
    };

    try {
        readAll(in, progress, [&](const char *data, std::size_t size) {
            const char *s = data, *end = data + size;
            while (s < end && !tailing) {
                std::vector<char> &buffer = groups[current].buffers[filled];
                ChunkFill fill = fillChunk(buffer, s, end, chunkBytes, record);
                if (fill == ChunkFill::more)
                    return;
                if (fill == ChunkFill::overlong) {
                    settle();
                    groups[current].readBy = progress->done.load();
                    runGroup(groups[current], filled);
                    tailing = true;
                    tail(buffer.data(), buffer.size(), linesBefore);
                    std::vector<char>().swap(buffer);
                    break;
                }
                if (++filled == groupChunks)
                    launch(filled);
            }
            if (tailing && s < end)
                tail(s, static_cast<std::size_t>(end - s), linesBefore);
        });
        settle();
    } catch (...) {
        // A failure of the group in the worker comes first in the file.
        if (worker.joinable())
            worker.join();
        if (workerFailure)
            std::rethrow_exception(workerFailure);
        throw;
    }
    if (!tailing) {
        groups[current].readBy = progress->done.load();
        runGroup(groups[current], filled + (groups[current].buffers[filled].empty() ? 0 : 1));
    }
    return bytesBefore;
}

// One piece of a chunk's bytes, in a block that the chunk holds.
struct ChunkPiece {
    const char *data;
    std::size_t size;
};

// A chunk that fillChunk gathers as pieces of held blocks, copying nothing:
// from is the block the bytes given to insert lie in. Invariant: every
// piece lies in one of blocks, and bytes is the pieces' total size.
struct HeldChunk {
    std::vector<HeldBlock> blocks;
    std::vector<ChunkPiece> pieces;
    std::size_t bytes = 0;
    const HeldBlock *from = nullptr;

    std::size_t size() const { return bytes; }
    bool empty() const { return bytes == 0; }
    char back() const { return pieces.back().data[pieces.back().size - 1]; }
    int end() const { return 0; }
    void insert(int, const char *s, const char *e)
    {
        if (s == e)
            return;
        if (blocks.empty() || blocks.back().data != from->data)
            blocks.push_back(*from);
        const auto size = static_cast<std::size_t>(e - s);
        if (!pieces.empty() && pieces.back().data + pieces.back().size == s)
            pieces.back().size += size;
        else
            pieces.push_back({s, size});
        bytes += size;
    }
};

// One chunk for parseChunks' parse: its index and first byte in the file,
// its bytes in order (pieces of held blocks, not copies), and whether it is
// the input's last.
struct ChunkJob {
    std::size_t index = 0;
    std::uint64_t offset = 0;
    const std::vector<ChunkPiece> *pieces = nullptr;
    bool last = false;
};

// Reads in whole, cutting it into chunks (each ends at the first newline
// from its plan.chunkBytes-th byte on, or with record set at the next
// multiple of record bytes; the last one takes what follows the last cut,
// perhaps nothing), and runs parse(part, job) on a pool of threadsOf(plan)
// workers, which may run in any order. parse sets part and returns the
// chunk's newline count, or nothing to give up the chunked read. An error
// thrown by parse is kept as the chunk's failure, and reading stops once
// every chunk before the first failed one is parsed. Returns the results in
// file order, or nothing when a parse gave up, a line ran past 4 *
// plan.chunkBytes bytes or no worker could be started (the caller then
// reads the file sequentially). Errors of reading propagate. settle, where
// set, takes each chunk's part on the calling thread in file order once it
// is parsed, up to the first that failed: while the file is read, the rest
// at the end; a read that gave up has settled a prefix.
template <class Part, class Parse>
std::optional<std::deque<ChunkResult<Part>>> parseChunks(InputFile &in, Progress *progress, const ChunkPlan &plan,
                                                         std::size_t record, Parse parse,
                                                         const std::function<void(Part &)> &settle = {})
{
    struct Job {
        ChunkResult<Part> *out;
        std::size_t index;
        std::uint64_t offset;
        HeldChunk chunk;
        bool last;
    };
    const unsigned workers = threadsOf(plan);
    const std::size_t chunkBytes = std::max<std::size_t>(plan.chunkBytes, 1);
    // At most workers + 2 chunks hold blocks: one being filled, one waiting
    // for each worker, one more so that reading goes on.
    const std::size_t maxChunks = std::size_t{workers} + 2;
    std::deque<ChunkResult<Part>> results; // grown by this thread only; workers hold pointers
    std::mutex lock;
    std::condition_variable hasJob, hasRoom;
    std::deque<Job> queue;
    std::size_t held = 0; // chunks being filled, waiting or parsed
    bool closed = false;
    std::atomic<bool> gaveUp{false};
    std::atomic<std::size_t> firstFailed{SIZE_MAX};

    auto work = [&] {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> hold(lock);
                hasJob.wait(hold, [&] { return closed || !queue.empty(); });
                if (queue.empty())
                    return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            if (!gaveUp.load() && job.index < firstFailed.load()) {
                try {
                    std::optional<std::uint64_t> lines =
                        parse(job.out->part, ChunkJob{job.index, job.offset, &job.chunk.pieces, job.last});
                    if (lines)
                        job.out->lines = *lines;
                    else
                        gaveUp.store(true);
                } catch (...) {
                    job.out->failure = std::current_exception();
                }
                // Bytes the file lost under the parse make whatever it gave
                // (zeros parse to an error, or to nothing) the read's failure.
                if (!std::all_of(job.chunk.blocks.begin(), job.chunk.blocks.end(), heldIntact)) {
                    try {
                        shrankWhileRead(in.name);
                    } catch (...) {
                        job.out->failure = std::current_exception();
                    }
                }
                if (job.out->failure) {
                    std::size_t seen = firstFailed.load();
                    while (job.index < seen && !firstFailed.compare_exchange_weak(seen, job.index)) {
                    }
                }
            }
            job.chunk = HeldChunk();
            {
                std::lock_guard<std::mutex> hold(lock);
                job.out->done = true;
                held--;
            }
            hasRoom.notify_one();
        }
    };
    std::vector<std::thread> pool;
    auto stopPool = [&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            closed = true;
        }
        hasJob.notify_all();
        for (std::thread &t : pool)
            t.join();
        pool.clear();
    };
    // Stops the read once it is known to be of no use: a parse gave up, or
    // every chunk before the first that failed is parsed. Holds lock.
    auto checkStop = [&] {
        if (gaveUp.load())
            throw chunked::StopReading{};
        std::size_t failed = firstFailed.load();
        if (failed != SIZE_MAX && std::all_of(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(failed),
                                              [](const ChunkResult<Part> &r) { return r.done; }))
            throw chunked::StopReading{};
    };
    // Settles the parsed chunks that follow those settled, in order, up to
    // the first failed or unparsed one. Holds lock (through hold).
    std::size_t settled = 0;
    auto settleParsed = [&](std::unique_lock<std::mutex> &hold) {
        while (settle && !gaveUp.load() && settled < results.size() && results[settled].done &&
               !results[settled].failure) {
            ChunkResult<Part> &r = results[settled++];
            hold.unlock();
            settle(r.part);
            hold.lock();
        }
    };
    // A new chunk, once fewer than maxChunks are held.
    auto takeChunk = [&] {
        std::unique_lock<std::mutex> hold(lock);
        hasRoom.wait(hold, [&] { return held < maxChunks; });
        checkStop();
        settleParsed(hold);
        held++;
        return HeldChunk();
    };
    std::uint64_t dispatched = 0; // bytes of the chunks dispatched
    auto dispatch = [&](HeldChunk &&chunk, bool last) {
        {
            std::lock_guard<std::mutex> hold(lock);
            checkStop();
            results.emplace_back();
            const std::uint64_t offset = dispatched;
            dispatched += chunk.size();
            queue.push_back(Job{&results.back(), results.size() - 1, offset, std::move(chunk), last});
        }
        hasJob.notify_one();
    };

    try {
        // With fewer threads to be had than asked, the chunks wait their
        // turn; with none, the caller reads the file sequentially.
        try {
            for (unsigned t = 0; t < workers; t++)
                pool.emplace_back(work);
        } catch (const std::system_error &) {
            if (pool.empty())
                return std::nullopt;
        }
        HeldChunk chunk = takeChunk();
        readAllHeld(in, progress, [&](HeldBlock &&block) {
            const char *s = block.data.get(), *end = s + block.size;
            while (s < end) {
                chunk.from = &block;
                ChunkFill fill = fillChunk(chunk, s, end, chunkBytes, record);
                if (fill == ChunkFill::more)
                    return;
                if (fill == ChunkFill::overlong) {
                    gaveUp.store(true);
                    throw chunked::StopReading{};
                }
                dispatch(std::move(chunk), false);
                chunk = takeChunk();
            }
        });
        dispatch(std::move(chunk), true);
    } catch (const chunked::StopReading &) {
    } catch (...) {
        stopPool();
        throw;
    }
    stopPool();
    if (gaveUp.load())
        return std::nullopt;
    std::unique_lock<std::mutex> hold(lock);
    settleParsed(hold);
    return results;
}
