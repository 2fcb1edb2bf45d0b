#include "trace.h"

#include "error.h"

namespace {

void growMap(PageMap &map)
{
    std::size_t capacity = map.keys.empty() ? 1024 : map.keys.size() * 2;
    std::vector<std::uint64_t> oldKeys(capacity);
    std::vector<std::uint32_t> oldIds(capacity, PageMap::EMPTY_ID);
    oldKeys.swap(map.keys);
    oldIds.swap(map.ids);
    map.mask = capacity - 1;
    map.shift = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1)
        map.shift--;
    for (std::size_t i = 0; i < oldKeys.size(); i++) {
        if (oldIds[i] == PageMap::EMPTY_ID)
            continue;
        std::uint64_t slot = (oldKeys[i] * 0x9E3779B97F4A7C15ull) >> map.shift;
        while (map.ids[slot] != PageMap::EMPTY_ID)
            slot = (slot + 1) & map.mask;
        map.keys[slot] = oldKeys[i];
        map.ids[slot] = oldIds[i];
    }
}

}  // namespace

void addReference(Trace &trace, PageMap &map, std::uint64_t page)
{
    if (trace.refs.size() >= MAX_REFERENCES)
        inputError("trace too long: more than " + std::to_string(MAX_REFERENCES) + " references");
    if ((trace.pages.size() + 1) * 2 > map.keys.size())
        growMap(map);
    // Fibonacci hashing: the top bits of the product spread sequential pages.
    std::uint64_t slot = (page * 0x9E3779B97F4A7C15ull) >> map.shift;
    for (;;) {
        std::uint32_t id = map.ids[slot];
        if (id == PageMap::EMPTY_ID) {
            id = static_cast<std::uint32_t>(trace.pages.size());
            map.ids[slot] = id;
            map.keys[slot] = page;
            trace.pages.push_back(page);
            trace.refs.push_back(id);
            return;
        }
        if (map.keys[slot] == page) {
            trace.refs.push_back(id);
            return;
        }
        slot = (slot + 1) & map.mask;
    }
}

Trace traceOf(const std::vector<std::uint64_t> &pages)
{
    Trace trace;
    PageMap map;
    trace.refs.reserve(pages.size());
    for (std::uint64_t p : pages)
        addReference(trace, map, p);
    return trace;
}

std::vector<std::uint64_t> pagesOf(const Trace &trace)
{
    std::vector<std::uint64_t> pages;
    pages.reserve(trace.refs.size());
    for (std::uint32_t id : trace.refs)
        pages.push_back(trace.pages[id]);
    return pages;
}
