// A reference string with its pages remapped to dense ids: the form every
// policy works on, and the builder that remaps pages as a reader finds them.
#pragma once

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
struct RefView {
    const std::uint32_t *refs = nullptr;
    std::size_t n = 0;
    std::uint32_t distinct = 0;
    const std::uint32_t *next = nullptr;
    const std::uint64_t *writes = nullptr;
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
    BigVector<Slot> slots;
    std::uint64_t mask = 0;
    int shift = 63;
};

// Told of every batch of dense ids as the builder appends it, in order: for
// work that overlaps reading. The ids are valid only during the call.
struct RefConsumer {
    void (*take)(void *context, const std::uint32_t *ids, std::size_t count) = nullptr;
    void *context = nullptr;
};

// What a source is told to report as it builds a trace: its progress, and
// the consumer of each batch of ids. Either may be absent.
struct BuildHooks {
    Progress *progress = nullptr;
    RefConsumer consumer;
};

// A trace being read: the trace so far, its page map, and who else is told.
// The references before released have been handed on and, where they spill
// to a file, let go of (big_alloc.h): only the latest stay in memory.
struct TraceBuilder {
    Trace trace;
    PageMap map;
    RefConsumer consumer;
    std::size_t released = 0;
};

// Appends count pages in order, giving each page a new id on its first
// reference, and hands the batch's ids to the consumer. Fails with an input
// error once the trace would pass MAX_REFERENCES.
void appendPages(TraceBuilder &b, const std::uint64_t *pages, std::size_t count);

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

// The finished trace, unless it is empty: an input error "NAME: no references".
Trace finishTrace(TraceBuilder &b, const std::string &name);

// A trace from a list of pages, in order; writes[i], where given, says
// whether the i-th is a write.
Trace traceOf(const std::vector<std::uint64_t> &pages, const std::vector<bool> &writes = {});

// The trace's pages in reference order.
std::vector<std::uint64_t> pagesOf(const Trace &trace);
