#include "io/parallel_read.h"

#include <cstring>

#include "core/cores.h"
#include "core/error.h"
#include "core/prefetch.h"

namespace {

constexpr std::size_t CONSUMER_BATCH = std::size_t{1} << 16; // ids handed to a consumer at a time

} // namespace

unsigned threadsOf(const ChunkPlan &plan)
{
    return plan.threads ? plan.threads : usableCores();
}

void rethrowChunkFailure(const std::exception_ptr &failure, const std::string &name, std::uint64_t linesBefore)
{
    try {
        std::rethrow_exception(failure);
    } catch (const PagingError &e) {
        std::string message = e.what();
        std::size_t at = name.size() + 1, end = at;
        while (end < message.size() && message[end] >= '0' && message[end] <= '9')
            end++;
        if (message.compare(0, at, name + ":") != 0 || end == at || end - at > 19 || end == message.size() ||
            message[end] != ':')
            throw;
        std::uint64_t line = std::stoull(message.substr(at, end - at)) + linesBefore;
        throw PagingError(e.status, message.substr(0, at) + std::to_string(line) + message.substr(end));
    }
}

void joinChunkRefs(Trace &trace, const std::vector<ChunkRefs> &chunks, unsigned threads, const RefConsumer &consumer)
{
    std::vector<std::size_t> first(chunks.size() + 1, 0);
    bool writes = false;
    for (std::size_t c = 0; c < chunks.size(); c++) {
        first[c + 1] = first[c] + chunks[c].refs->size();
        writes = writes || !chunks[c].writes->empty();
    }
    std::size_t n = first.back();
    trace.refs.resize(n);
    parallelFor(chunks.size(), threads, [&](std::size_t c) {
        const std::uint32_t *local = chunks[c].refs->data(), *toGlobal = chunks[c].toGlobal;
        std::uint32_t *out = trace.refs.data() + first[c];
        for (std::size_t i = 0, size = chunks[c].refs->size(); i < size; i++)
            out[i] = toGlobal[local[i]];
    });
    if (writes) {
        trace.writes.assign((n + 63) / 64, 0);
        for (std::size_t c = 0; c < chunks.size(); c++) {
            const SpillVector<std::uint64_t> &w = *chunks[c].writes;
            std::size_t word = first[c] >> 6;
            unsigned shift = static_cast<unsigned>(first[c] & 63);
            for (std::size_t k = 0; k < w.size(); k++) {
                if (w[k] == 0)
                    continue;
                trace.writes[word + k] |= w[k] << shift;
                if (shift != 0 && word + k + 1 < trace.writes.size())
                    trace.writes[word + k + 1] |= w[k] >> (64 - shift);
            }
        }
    }
    if (consumer.take)
        for (std::size_t i = 0; i < n; i += CONSUMER_BATCH)
            consumer.take(consumer.context, trace.refs.data() + i, std::min(CONSUMER_BATCH, n - i));
}

void mergeDistinct(const RawVector<std::uint64_t> &hashes, const std::function<bool(std::size_t, std::size_t)> &same,
                   unsigned threads, RawVector<std::uint32_t> &toGlobal, std::vector<std::uint32_t> &firstEntry)
{
    const std::size_t count = hashes.size();
    const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(threads, count / 4096 + 1));
    auto partOf = [&](std::uint64_t h) { return static_cast<std::size_t>(((h >> 32) * parts) >> 32); };
    PartsInOrder byPart = partitionInOrder(count, parts, threads, [&](std::size_t j) { return partOf(hashes[j]); });
    RawVector<std::uint32_t> &order = byPart.order;
    // toGlobal[j] first holds the first entry of entry j's key. A part's
    // table grows with its distinct keys, at most half full.
    toGlobal.resize(count);
    parallelFor(parts, threads, [&](std::size_t q) {
        struct Slot {
            std::uint64_t hash;
            std::uint32_t entry; // NO_ID: empty
        };
        std::vector<Slot> table(1024, Slot{0, NO_ID});
        std::size_t mask = table.size() - 1, size = 0;
        auto grow = [&] {
            std::vector<Slot> old(table.size() * 2, Slot{0, NO_ID});
            old.swap(table);
            mask = table.size() - 1;
            for (const Slot &t : old) {
                if (t.entry == NO_ID)
                    continue;
                std::size_t slot = t.hash & mask;
                while (table[slot].entry != NO_ID)
                    slot = (slot + 1) & mask;
                table[slot] = t;
            }
        };
        // Table slots fetched this many keys ahead: a whole run over 10M
        // references to 8M pages on 4 cores took 312 ms with it against 330.
        constexpr std::size_t AHEAD = 16;
        const std::size_t begin = byPart.first[q], end = byPart.first[q + 1];
        for (std::size_t k = begin; k < end; k++) {
            if (k + AHEAD < end)
                prefetch(&table[hashes[order[k + AHEAD]] & mask]);
            std::uint32_t j = order[k];
            std::uint64_t h = hashes[j];
            for (std::size_t slot = h & mask;; slot = (slot + 1) & mask) {
                Slot &t = table[slot];
                if (t.entry == NO_ID) {
                    t = Slot{h, j};
                    toGlobal[j] = j;
                    if (++size * 2 > table.size())
                        grow();
                    break;
                }
                if (t.hash == h && (!same || same(t.entry, j))) {
                    toGlobal[j] = t.entry;
                    break;
                }
            }
        }
    });
    // Ids by first entry: order is free again and takes each new entry's id.
    firstEntry.clear();
    for (std::size_t j = 0; j < count; j++)
        if (toGlobal[j] == j) {
            order[j] = static_cast<std::uint32_t>(firstEntry.size());
            firstEntry.push_back(static_cast<std::uint32_t>(j));
        }
    const std::size_t spans = parts, span = (count + spans - 1) / spans;
    parallelFor(spans, threads, [&](std::size_t r) {
        for (std::size_t j = r * span, e = std::min(count, j + span); j < e; j++)
            toGlobal[j] = order[toGlobal[j]];
    });
}

Trace joinPageChunks(const std::vector<Trace *> &parts, const std::string &name, unsigned threads,
                     const RefConsumer &consumer)
{
    std::vector<std::size_t> base(parts.size() + 1, 0);
    for (std::size_t c = 0; c < parts.size(); c++)
        base[c + 1] = base[c] + parts[c]->pages.size();
    RawVector<std::uint64_t> hashes(base.back());
    parallelFor(parts.size(), threads, [&](std::size_t c) {
        const std::vector<std::uint64_t> &pages = parts[c]->pages;
        for (std::size_t l = 0; l < pages.size(); l++)
            hashes[base[c] + l] = mixBits(pages[l]);
    });
    RawVector<std::uint32_t> toGlobal;
    std::vector<std::uint32_t> firstEntry;
    mergeDistinct(hashes, nullptr, threads, toGlobal, firstEntry);
    RawVector<std::uint64_t>().swap(hashes);
    TraceBuilder b;
    b.trace.pages.reserve(firstEntry.size());
    std::size_t c = 0;
    for (std::uint32_t j : firstEntry) {
        while (j >= base[c + 1])
            c++;
        b.trace.pages.push_back(parts[c]->pages[j - base[c]]);
    }
    std::vector<ChunkRefs> chunks;
    for (c = 0; c < parts.size(); c++)
        chunks.push_back(ChunkRefs{&parts[c]->refs, &parts[c]->writes, toGlobal.data() + base[c]});
    joinChunkRefs(b.trace, chunks, threads, consumer);
    for (Trace *part : parts)
        *part = Trace{};
    return finishTrace(b, name);
}

SampleJoin startSampleJoin(const RefConsumer &consumer)
{
    SampleJoin j;
    j.builder.consumer = consumer;
    return j;
}

void joinSampleChunk(SampleJoin &j, const BuildSample &into, BuildSample &chunk)
{
    BuildSample &c = j.counts;
    c.used = c.used || chunk.used;
    const std::uint64_t before = into.given + c.given;
    for (std::uint64_t at : chunk.at) {
        if (into.positions)
            c.at.push_back(before + at);
        else if (before + at < into.warmupGiven)
            c.keptInWarmup++;
    }
    c.given += chunk.given;
    c.givenWrites += chunk.givenWrites;
    appendBatch(j.builder, chunk.kept.data(), chunk.kept.size(), chunk.keptWrites.data(), chunk.keptWrites.size());
    chunk = BuildSample{};
}

Trace finishSampleJoin(SampleJoin &j, const std::string &name, BuildSample &into)
{
    const BuildSample &c = j.counts;
    into.used = into.used || c.used;
    for (std::uint64_t at : c.at)
        into.at.push_back(at);
    into.keptInWarmup += c.keptInWarmup;
    into.given += c.given;
    into.givenWrites += c.givenWrites;
    j.builder.sample = &into;
    return finishTrace(j.builder, name);
}

BuildSample wholeChunkSample()
{
    BuildSample s;
    s.limit = UINT64_MAX;
    s.raw = true;
    return s;
}

void appendChunkPages(TraceBuilder &b, const std::vector<BuildSample> &chunks, std::size_t count, unsigned threads)
{
    Trace &trace = b.trace;
    const std::size_t first = trace.refs.size();
    std::vector<std::size_t> offset(count + 1, first);
    for (std::size_t c = 0; c < count; c++) {
        if (chunks[c].kept.size() > MAX_REFERENCES - offset[c])
            traceTooLong();
        offset[c + 1] = offset[c] + chunks[c].kept.size();
    }
    if (offset[count] == first)
        return;
    reserveSpilled(trace.refs, offset[count]);
    trace.refs.resize(offset[count]);
    parallelFor(count, threads, [&](std::size_t c) {
        lookupPages(b.map, chunks[c].kept.data(), chunks[c].kept.size(), trace.refs.data() + offset[c]);
    });
    std::vector<PageBatch> batches;
    batches.reserve(count);
    for (std::size_t c = 0; c < count; c++)
        batches.push_back(PageBatch{chunks[c].kept.data(), chunks[c].kept.size(), trace.refs.data() + offset[c]});
    numberNewPages(b, batches, threads);
    for (std::size_t c = 0; c < count; c++)
        for (std::uint32_t k : chunks[c].keptWrites)
            markWrite(trace, offset[c] + k);
    endAppend(b, first);
}
