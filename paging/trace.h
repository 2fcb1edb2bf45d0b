// A reference string with its pages remapped to dense ids: the form every
// policy works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "big_alloc.h"
#include "paging_limits.h"

// Told of the references as they are appended, for work that overlaps
// reading: published(context, refs, count) after each batch, and moving
// (context) before the references move to a larger buffer.
struct TraceObserver {
    void (*published)(void *context, const std::uint32_t *refs, std::size_t count) = nullptr;
    void (*moving)(void *context) = nullptr;
    void *context = nullptr;
};

// refs[i] is the dense id of the i-th reference; ids are numbered in order of
// first reference, so refs[i] <= the number of distinct ids before i, and
// pages[id] is the page that id stands for.
struct Trace {
    BigVector<std::uint32_t> refs;
    std::vector<std::uint64_t> pages;
    TraceObserver observer;  // none unless a reader sets one
};

// Page number to dense id, open addressing with linear probing over slots
// of key and id together (one cache line holds both). The table is at most
// half full; a slot is empty when its id is EMPTY_ID.
struct PageMap {
    static constexpr std::uint32_t EMPTY_ID = 0xFFFFFFFFu;
    struct Slot {
        std::uint64_t key;
        std::uint32_t id;
    };
    BigVector<Slot> slots;
    std::uint64_t mask = 0;
    int shift = 63;
};

// Appends one reference to page, giving page a new id on its first reference.
// Fails with an input error once the trace holds MAX_REFERENCES.
void addReference(Trace &trace, PageMap &map, std::uint64_t page);

// The same for count pages in order; faster, since it fetches the slots of
// the whole batch before probing them.
void addReferences(Trace &trace, PageMap &map, const std::uint64_t *pages, std::size_t count);

// A trace from a list of pages, in order.
Trace traceOf(const std::vector<std::uint64_t> &pages);

// The trace's pages in reference order.
std::vector<std::uint64_t> pagesOf(const Trace &trace);
