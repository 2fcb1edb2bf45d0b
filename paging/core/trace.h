// A reference string with its pages remapped to dense ids: the form every
// policy works on, and the builder that remaps pages as a reader finds them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/big_alloc.h"
#include "core/limits.h"
#include "core/progress.h"

constexpr std::uint32_t NO_ID = 0xFFFFFFFFu; // "no page" in id arrays

// refs[i] is the dense id of the i-th reference; ids are numbered in order of
// first reference, so refs[i] <= the number of distinct ids before i, and
// pages[id] is the page that id stands for.
struct Trace {
    SpillVector<std::uint32_t> refs;
    std::vector<std::uint64_t> pages;
    // Bit i % 64 of writes[i / 64] is set when reference i is a write; empty
    // when every reference is a read, else (refs.size() + 63) / 64 words.
    SpillVector<std::uint64_t> writes;
    // Empty for a trace of page numbers. For a trace of string keys (and a
    // block trace of several disks, whose keys read "DISK:PAGE"), keys[id] is
    // the byte string that id stands for, and pages[id] == id.
    std::vector<std::string> keys;
};

// What a policy reads of a trace: the dense ids, how many there are and how
// many distinct; next is the next-use table (nextUses) where one is needed,
// else null; writes is the trace's write bits, null when all are reads.
// stop, where set, is checked by a pass over the string between its slices
// (forEachSlice's, of STOP_SLICE references at most, and nextUses'), which
// throws WorkStopped once it is true.
struct RefView {
    const std::uint32_t *refs = nullptr;
    std::size_t n = 0;
    std::uint32_t distinct = 0;
    const std::uint32_t *next = nullptr;
    const std::uint64_t *writes = nullptr;
    const std::atomic<bool> *stop = nullptr;
};

RefView viewOf(const Trace &trace, const std::uint32_t *next = nullptr);

// Whether reference i is a write; writes is a trace's write bits (not null).
inline bool isWrite(const std::uint64_t *writes, std::size_t i)
{
    return ((writes[i >> 6] >> (i & 63)) & 1) != 0;
}

inline bool hasWrites(const Trace &trace)
{
    return !trace.writes.empty();
}

// Page number to dense id, open addressing with linear probing over slots
// of key and id together (one cache line holds both). The table is at most
// half full (three quarters once it is large: trace.cpp); a slot is empty
// when its id is NO_ID.
struct PageMap {
    struct Slot {
        std::uint64_t key;
        std::uint32_t id;
    };
    std::vector<Slot, BigRawAllocator<Slot>> slots;
    std::uint64_t mask = 0;
    int shift = 63;
};

// Told of every batch of dense ids as the builder appends it, in order: for
// work that overlaps reading. The ids are valid only during the call.
struct RefConsumer {
    void (*take)(void *context, const std::uint32_t *ids, std::size_t count) = nullptr;
    void *context = nullptr;
};

// The hash that decides whether a numbered page is sampled
// (analysis/sampling.h): the first SplitMix64 output started from the page
// number, a bijection of the 64-bit numbers.
inline std::uint64_t pageSampleHash(std::uint64_t page)
{
    std::uint64_t z = page + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A sample of the pages kept while a trace is read, instead of the whole
// trace: a reference is kept iff pageSampleHash of its page is at most
// limit, so a page is kept at all its references or at none. The builder's
// trace then holds the kept references, ids dense in order of first kept
// reference; the counts are of every reference the source gave. Only
// sources of page numbers sample (used tells whether one did): a trace of
// keys or of (disk, page) pairs is read whole.
struct BuildSample {
    std::uint64_t limit = 0;
    // References given before this one are the warm-up: kept ones among
    // them are counted in keptInWarmup. With positions, warmupGiven is
    // unused and at[k] is the position among those given of kept
    // reference k (for a warm-up known only once the length is).
    std::uint64_t warmupGiven = 0;
    bool positions = false;
    // A chunk's sample (chunkSampleOf) gathers its kept pages, unmapped, in
    // kept and keptWrites, to be mapped in order once every chunk is read.
    bool raw = false;
    bool used = false;
    std::uint64_t given = 0;       // references the source gave
    std::uint64_t givenWrites = 0; // of them, writes
    std::uint64_t keptInWarmup = 0;
    SpillVector<std::uint64_t> at;
    std::vector<std::uint64_t> kept;       // one batch's kept pages (raw: all of them)
    std::vector<std::uint32_t> keptWrites; // their writes, indices into kept
};

// A chunk's empty sample taken as from is: the same limit, raw, with
// positions where from has a warm-up (a chunk does not know how many
// references come before it). The builder's trace stays empty.
BuildSample chunkSampleOf(const BuildSample &from);

// Lets go of the spare room of a chunk's sample whose chunk is read: its
// pages wait, with every other chunk's, for the join.
void settleChunkSample(BuildSample &chunk);

// What a source is told to report as it builds a trace: its progress, the
// consumer of each batch of ids, and the sample to keep instead of the
// whole trace. Any may be absent.
struct BuildHooks {
    Progress *progress = nullptr;
    RefConsumer consumer;
    BuildSample *sample = nullptr;
};

// A trace being read: the trace so far, its page map, and who else is told.
// The references before released have been handed on and, where they spill
// to a file, let go of (big_alloc.h): only the latest stay in memory.
// With sample set, only the sample's pages are kept (BuildSample).
struct TraceBuilder {
    Trace trace;
    PageMap map;
    RefConsumer consumer;
    std::size_t released = 0;
    BuildSample *sample = nullptr;
    std::vector<std::size_t> missing; // numberNewPages' list of the pages it numbers
};

// Fails with the input error of a trace past MAX_REFERENCES references.
[[noreturn]] void traceTooLong();

// Appends count pages in order, giving each page a new id on its first
// reference, and hands the batch's ids to the consumer; writes[0 ..
// writeCount-1], ascending, are the indices into pages of the writes. With a
// sample, only its pages are appended. Fails with an input error once the
// trace would pass MAX_REFERENCES.
void appendBatch(TraceBuilder &b, const std::uint64_t *pages, std::size_t count, const std::uint32_t *writes,
                 std::size_t writeCount);

// appendBatch without writes.
void appendPages(TraceBuilder &b, const std::uint64_t *pages, std::size_t count);

constexpr std::size_t PENDING_REFS = 4096; // references a reader parses before it remaps them as a batch

// The references a reader has parsed and not yet appended: pages in order,
// writes the indices into pages of the writes, ascending.
struct PendingRefs {
    std::vector<std::uint64_t> pages;
    std::vector<std::uint32_t> writes;
};

// Adds one reference to p; says whether p now holds PENDING_REFS, for the
// caller to flush.
inline bool addPending(PendingRefs &p, std::uint64_t page, bool write)
{
    if (write)
        p.writes.push_back(static_cast<std::uint32_t>(p.pages.size()));
    p.pages.push_back(page);
    return p.pages.size() >= PENDING_REFS;
}

// Appends what p holds to b (appendBatch) and empties p.
void flushPending(TraceBuilder &b, PendingRefs &p);

// appendBatch in pieces, for a caller that looks up on several threads
// (io/parallel_read.h). The id of each of pages in map, NO_ID for a page
// not in it; the map is not changed, so that threads may look up at once.
void lookupPages(const PageMap &map, const std::uint64_t *pages, std::size_t count, std::uint32_t *ids);

// Sets each ids[j] that is NO_ID, in order, to the id of pages[j], a page
// new to b's map being numbered as appendBatch numbers it (b's refs are not
// changed). Fails as appendBatch does past MAX_REFERENCES distinct pages.
void numberNewPages(TraceBuilder &b, const std::uint64_t *pages, std::size_t count, std::uint32_t *ids);

// One batch for numberNewPages: count pages and their ids, NO_ID where the
// map had no id.
struct PageBatch {
    const std::uint64_t *pages;
    std::size_t count;
    std::uint32_t *ids;
};

// numberNewPages over batches one after another, on up to threads threads:
// the pages new to the map are found, numbered in order and placed in it
// range by range of the map, so the ids are those of one thread.
void numberNewPages(TraceBuilder &b, const std::vector<PageBatch> &batches, unsigned threads);

// Ends an append of the references from first on, already in b's trace:
// hands them to the consumer and lets go of what is behind, as appendBatch
// does.
void endAppend(TraceBuilder &b, std::size_t first);

inline void appendPage(TraceBuilder &b, std::uint64_t page)
{
    appendPages(b, &page, 1);
}

// Byte string to dense id, exactly: open addressing over slots of a hash and
// an id, the bytes compared in full against keys[id] on every hash match, so
// two different strings never share an id. At most half full; a slot is
// empty when its id is NO_ID.
struct KeyMap {
    struct Slot {
        std::uint64_t hash;
        std::uint32_t id;
    };
    BigVector<Slot> slots;
    std::uint64_t mask = 0;
};

// The id of key: its index in keys, which gains key at the end when it is
// new. Fails with an input error past MAX_REFERENCES distinct keys.
std::uint32_t keyId(KeyMap &map, std::vector<std::string> &keys, std::string_view key);

// Marks the reference at position i (already appended) as a write.
void markWrite(Trace &trace, std::size_t i);

// The finished trace, unless the source gave no reference: an input error
// "NAME: no references". A sample may be empty.
Trace finishTrace(TraceBuilder &b, const std::string &name);

// A trace from a list of pages, in order; writes[i], where given, says
// whether the i-th is a write.
Trace traceOf(const std::vector<std::uint64_t> &pages, const std::vector<bool> &writes = {});

// The trace's pages in reference order.
std::vector<std::uint64_t> pagesOf(const Trace &trace);

// The references from..to-1 of trace (from < to <= its length) as a trace of
// their own: ids numbered again in order of first reference, the pages (and
// keys) of those ids, the writes of those references.
Trace sliceOf(const Trace &trace, std::size_t from, std::size_t to);
