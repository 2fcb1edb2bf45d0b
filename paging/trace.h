// A reference string with its pages remapped to dense ids: the form every
// policy works on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "paging_limits.h"

// refs[i] is the dense id of the i-th reference; ids are numbered in order of
// first reference, so refs[i] <= the number of distinct ids before i, and
// pages[id] is the page that id stands for.
struct Trace {
    std::vector<std::uint32_t> refs;
    std::vector<std::uint64_t> pages;
};

// Page number to dense id, open addressing with linear probing. The table is
// at most half full; a slot is empty when its id is EMPTY_ID.
struct PageMap {
    static constexpr std::uint32_t EMPTY_ID = 0xFFFFFFFFu;
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> ids;
    std::uint64_t mask = 0;
    int shift = 64;
};

// Appends one reference to page, giving page a new id on its first reference.
// Fails with an input error once the trace holds MAX_REFERENCES.
void addReference(Trace &trace, PageMap &map, std::uint64_t page);

// A trace from a list of pages, in order.
Trace traceOf(const std::vector<std::uint64_t> &pages);

// The trace's pages in reference order.
std::vector<std::uint64_t> pagesOf(const Trace &trace);
