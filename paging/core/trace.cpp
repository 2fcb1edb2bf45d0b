#include "core/trace.h"

#include <algorithm>

#include "core/error.h"
#include "core/prefetch.h"

namespace {

constexpr std::uint64_t GOLDEN = 0x9E3779B97F4A7C15ull; // Fibonacci hashing multiplier

// The top bits of the product spread sequential pages over the table.
inline std::uint64_t slotOf(const PageMap &map, std::uint64_t page)
{
    return (page * GOLDEN) >> map.shift;
}

// Whether a table of capacity slots holds count pages: half full at most,
// three quarters from BIG_MAP_SLOTS on, where the memory of a table and of
// the one it doubles into outweighs the longer probes.
constexpr std::size_t BIG_MAP_SLOTS = std::size_t{1} << 26;
inline bool mapHolds(std::size_t capacity, std::size_t count)
{
    return capacity < BIG_MAP_SLOTS ? count * 2 <= capacity : count * 4 <= capacity * 3;
}

// Makes room for `more` new pages: doubles the table while it would pass
// mapHolds.
void reserveMap(PageMap &map, std::size_t pages, std::size_t more)
{
    std::size_t capacity = map.slots.size();
    if (mapHolds(capacity, pages + more))
        return;
    if (capacity == 0)
        capacity = 1024;
    while (!mapHolds(capacity, pages + more))
        capacity *= 2;
    BigVector<PageMap::Slot> old(capacity, PageMap::Slot{0, NO_ID});
    old.swap(map.slots);
    map.mask = capacity - 1;
    map.shift = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1)
        map.shift--;
    // The new slot of the page AHEAD places on is fetched while this one
    // is placed: a large table's slots are each a miss.
    constexpr std::size_t AHEAD = 16;
    for (std::size_t i = 0; i < old.size(); i++) {
        if (i + AHEAD < old.size() && old[i + AHEAD].id != NO_ID)
            prefetch(&map.slots[slotOf(map, old[i + AHEAD].key)]);
        const PageMap::Slot &s = old[i];
        if (s.id == NO_ID)
            continue;
        std::uint64_t at = slotOf(map, s.key);
        while (map.slots[at].id != NO_ID)
            at = (at + 1) & map.mask;
        map.slots[at] = s;
    }
}

// The id of page: found by probing from its slot, or, for a page new to the
// map, the next id, trace.pages gaining the page. The map has room for it.
inline std::uint32_t pageId(Trace &trace, PageMap &map, std::uint64_t page)
{
    for (std::uint64_t at = slotOf(map, page);; at = (at + 1) & map.mask) {
        PageMap::Slot &s = map.slots[at];
        if (s.id == NO_ID) {
            s.id = static_cast<std::uint32_t>(trace.pages.size());
            s.key = page;
            trace.pages.push_back(page);
            return s.id;
        }
        if (s.key == page)
            return s.id;
    }
}

// Calls visit(j) for each j < count in order, the slot of key(j + AHEAD)
// fetched while j is visited: in a large table every slot is a miss. The
// table must not move during the calls.
template <class Key, class Visit> inline void visitAhead(const PageMap &map, std::size_t count, Key key, Visit visit)
{
    constexpr std::size_t AHEAD = 16;
    for (std::size_t j = 0; j < count && j < AHEAD; j++)
        prefetch(&map.slots[slotOf(map, key(j))]);
    for (std::size_t j = 0; j < count; j++) {
        if (j + AHEAD < count)
            prefetch(&map.slots[slotOf(map, key(j + AHEAD))]);
        visit(j);
    }
}

// FNV-1a over the bytes, then mixed so that the top and bottom bits both
// depend on every byte. Only spreads the keys: equality is decided by the
// bytes themselves.
std::uint64_t hashBytes(std::string_view key)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ull;
    }
    h ^= h >> 32;
    h *= GOLDEN;
    return h ^ (h >> 29);
}

// Makes room for one more key: doubles the table while it would pass half
// full, placing every key again by its stored hash.
void reserveKeys(KeyMap &map, std::size_t keys)
{
    std::size_t capacity = map.slots.size();
    if ((keys + 1) * 2 <= capacity)
        return;
    capacity = capacity == 0 ? 1024 : capacity * 2;
    BigVector<KeyMap::Slot> old(capacity, KeyMap::Slot{0, NO_ID});
    old.swap(map.slots);
    map.mask = capacity - 1;
    for (const KeyMap::Slot &s : old) {
        if (s.id == NO_ID)
            continue;
        std::uint64_t at = s.hash & map.mask;
        while (map.slots[at].id != NO_ID)
            at = (at + 1) & map.mask;
        map.slots[at] = s;
    }
}

} // namespace

std::uint32_t keyId(KeyMap &map, std::vector<std::string> &keys, std::string_view key)
{
    if (keys.size() >= MAX_REFERENCES)
        inputError("trace too long: more than " + std::to_string(MAX_REFERENCES) + " distinct keys");
    reserveKeys(map, keys.size());
    std::uint64_t hash = hashBytes(key);
    for (std::uint64_t at = hash & map.mask;; at = (at + 1) & map.mask) {
        KeyMap::Slot &s = map.slots[at];
        if (s.id == NO_ID) {
            s = KeyMap::Slot{hash, static_cast<std::uint32_t>(keys.size())};
            keys.emplace_back(key);
            return s.id;
        }
        if (s.hash == hash && keys[s.id] == key)
            return s.id;
    }
}

RefView viewOf(const Trace &trace, const std::uint32_t *next)
{
    return RefView{trace.refs.data(), trace.refs.size(), static_cast<std::uint32_t>(trace.pages.size()), next,
                   trace.writes.empty() ? nullptr : trace.writes.data()};
}

void markWrite(Trace &trace, std::size_t i)
{
    std::size_t words = (trace.refs.size() + 63) / 64;
    if (trace.writes.size() < words)
        trace.writes.resize(std::max(words, trace.writes.size() * 2), 0);
    trace.writes[i >> 6] |= std::uint64_t{1} << (i & 63);
}

namespace {

// Gathers the sample's share of a batch in s.kept and s.keptWrites, counting
// the batch as given.
void keepSampled(BuildSample &s, const std::uint64_t *pages, std::size_t count, const std::uint32_t *writes,
                 std::size_t writeCount)
{
    s.used = true;
    if (!s.raw) {
        s.kept.clear();
        s.keptWrites.clear();
    }
    std::size_t w = 0;
    for (std::size_t j = 0; j < count; j++) {
        bool write = w < writeCount && writes[w] == j;
        w += write ? 1 : 0;
        if (s.limit != UINT64_MAX && pageSampleHash(pages[j]) > s.limit)
            continue;
        if (write)
            s.keptWrites.push_back(static_cast<std::uint32_t>(s.kept.size()));
        if (s.positions)
            s.at.push_back(s.given + j);
        else if (s.given + j < s.warmupGiven)
            s.keptInWarmup++;
        s.kept.push_back(pages[j]);
    }
    s.given += count;
    s.givenWrites += writeCount;
}

} // namespace

BuildSample chunkSampleOf(const BuildSample &from)
{
    BuildSample s;
    s.limit = from.limit;
    s.positions = from.positions || from.warmupGiven > 0;
    s.raw = true;
    return s;
}

void settleChunkSample(BuildSample &chunk)
{
    chunk.kept.shrink_to_fit();
    chunk.keptWrites.shrink_to_fit();
    chunk.at.shrink_to_fit();
}

void appendPages(TraceBuilder &b, const std::uint64_t *pages, std::size_t count)
{
    appendBatch(b, pages, count, nullptr, 0);
}

void appendBatch(TraceBuilder &b, const std::uint64_t *pages, std::size_t count, const std::uint32_t *writes,
                 std::size_t writeCount)
{
    if (b.sample) {
        keepSampled(*b.sample, pages, count, writes, writeCount);
        if (b.sample->raw)
            return;
        pages = b.sample->kept.data();
        count = b.sample->kept.size();
        writes = b.sample->keptWrites.data();
        writeCount = b.sample->keptWrites.size();
    }
    Trace &trace = b.trace;
    PageMap &map = b.map;
    if (count > MAX_REFERENCES - trace.refs.size())
        inputError("trace too long: more than " + std::to_string(MAX_REFERENCES) + " references");
    reserveMap(map, trace.pages.size(), count);
    std::size_t first = trace.refs.size();
    reserveSpilled(trace.refs, first + count);
    visitAhead(
        map, count, [&](std::size_t j) { return pages[j]; },
        [&](std::size_t j) { trace.refs.push_back(pageId(trace, map, pages[j])); });
    for (std::size_t k = 0; k < writeCount; k++)
        markWrite(trace, first + writes[k]);
    endAppend(b, first);
}

void endAppend(TraceBuilder &b, std::size_t first)
{
    Trace &trace = b.trace;
    if (b.consumer.take)
        b.consumer.take(b.consumer.context, trace.refs.data() + first, trace.refs.size() - first);
    if ((first - b.released) * sizeof(std::uint32_t) >= SPILL_SLICE) {
        releaseBehind(trace.refs.data() + b.released, (first - b.released) * sizeof(std::uint32_t));
        b.released = first;
    }
}

void lookupPages(const PageMap &map, const std::uint64_t *pages, std::size_t count, std::uint32_t *ids)
{
    if (map.slots.empty()) {
        std::fill(ids, ids + count, NO_ID);
        return;
    }
    visitAhead(
        map, count, [&](std::size_t j) { return pages[j]; },
        [&](std::size_t j) {
            for (std::uint64_t at = slotOf(map, pages[j]);; at = (at + 1) & map.mask) {
                const PageMap::Slot &s = map.slots[at];
                if (s.id == NO_ID || s.key == pages[j]) {
                    ids[j] = s.id;
                    return;
                }
            }
        });
}

void numberNewPages(TraceBuilder &b, const std::uint64_t *pages, std::size_t count, std::uint32_t *ids)
{
    std::vector<std::size_t> &missing = b.missing;
    missing.clear();
    for (std::size_t j = 0; j < count; j++)
        if (ids[j] == NO_ID)
            missing.push_back(j);
    if (missing.empty())
        return;
    if (missing.size() > MAX_REFERENCES - b.trace.pages.size())
        inputError("trace too long: more than " + std::to_string(MAX_REFERENCES) + " references");
    reserveMap(b.map, b.trace.pages.size(), missing.size());
    visitAhead(
        b.map, missing.size(), [&](std::size_t k) { return pages[missing[k]]; },
        [&](std::size_t k) { ids[missing[k]] = pageId(b.trace, b.map, pages[missing[k]]); });
}

Trace finishTrace(TraceBuilder &b, const std::string &name)
{
    if (b.trace.refs.empty() && !(b.sample && b.sample->given > 0))
        inputError(name + ": no references");
    if (!b.trace.writes.empty())
        b.trace.writes.resize((b.trace.refs.size() + 63) / 64);
    return std::move(b.trace);
}

Trace traceOf(const std::vector<std::uint64_t> &pages, const std::vector<bool> &writes)
{
    TraceBuilder b;
    b.trace.refs.reserve(pages.size());
    appendPages(b, pages.data(), pages.size());
    for (std::size_t i = 0; i < writes.size() && i < pages.size(); i++)
        if (writes[i])
            markWrite(b.trace, i);
    if (!b.trace.writes.empty())
        b.trace.writes.resize((b.trace.refs.size() + 63) / 64);
    return std::move(b.trace);
}

std::vector<std::uint64_t> pagesOf(const Trace &trace)
{
    std::vector<std::uint64_t> pages;
    pages.reserve(trace.refs.size());
    for (std::uint32_t id : trace.refs)
        pages.push_back(trace.pages[id]);
    return pages;
}
