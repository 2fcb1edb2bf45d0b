#include "core/trace.h"

#include <algorithm>
#include <array>

#include "core/cores.h"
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

// The map's slots fall into RANGES ranges of equal size by the top bits of
// their number, and a page's slot into the range its top bits name: threads
// may place pages of different ranges at once, each probing within its own.
constexpr unsigned RANGE_BITS = 6;
constexpr std::size_t RANGES = std::size_t{1} << RANGE_BITS;
constexpr std::size_t PARALLEL_PLACES = std::size_t{1} << 16; // fewer pages are placed on one thread

inline std::size_t rangeOf(std::uint64_t page)
{
    return static_cast<std::size_t>((page * GOLDEN) >> (64 - RANGE_BITS));
}

// Puts page, not in the map, in the first free slot from its own.
inline void place(PageMap &map, std::uint64_t page, std::uint32_t id)
{
    std::uint64_t at = slotOf(map, page);
    while (map.slots[at].id != NO_ID)
        at = (at + 1) & map.mask;
    map.slots[at] = PageMap::Slot{page, id};
}

// place, probing no further than slot end (the end of the page's range):
// false, and nothing changed, when every slot from the page's own to end is
// taken.
inline bool placeWithin(PageMap &map, std::uint64_t page, std::uint32_t id, std::uint64_t end)
{
    for (std::uint64_t at = slotOf(map, page); at < end; at++)
        if (map.slots[at].id == NO_ID) {
            map.slots[at] = PageMap::Slot{page, id};
            return true;
        }
    return false;
}

// Places pages, each new to the map, on up to threads threads: calls
// visit(q, offer) for every range q, where visit calls offer(page, id) for
// pages of range q, none twice. offer places a page within its range (the
// range's slots are this visit's alone) or, should the page belong to
// another range or find the rest of its range taken, keeps it; the kept
// pages are placed after every visit, on this thread. Placement order does
// not matter: every slot between a page's own and the one it takes is
// taken, as probing needs.
template <class Visit> void placeByRange(PageMap &map, unsigned threads, Visit visit)
{
    const std::size_t span = map.slots.size() >> RANGE_BITS;
    std::array<std::vector<PageMap::Slot>, RANGES> kept;
    parallelFor(RANGES, threads, [&](std::size_t q) {
        visit(q, [&](std::uint64_t page, std::uint32_t id) {
            if (rangeOf(page) != q || !placeWithin(map, page, id, (q + 1) * span))
                kept[q].push_back(PageMap::Slot{page, id});
        });
    });
    for (const std::vector<PageMap::Slot> &pages : kept)
        for (const PageMap::Slot &p : pages)
            place(map, p.key, p.id);
}

// Makes room for `more` new pages: doubles the table while it would pass
// mapHolds, placing the pages again, on up to threads threads once there
// are PARALLEL_PLACES of them.
void reserveMap(PageMap &map, std::size_t pages, std::size_t more, unsigned threads = 1)
{
    std::size_t capacity = map.slots.size();
    if (mapHolds(capacity, pages + more))
        return;
    if (capacity == 0)
        capacity = 1024;
    while (!mapHolds(capacity, pages + more))
        capacity *= 2;
    // The new table is written on all threads: its first writes fault
    // its memory in.
    decltype(map.slots) old(capacity);
    constexpr std::size_t FILL = std::size_t{1} << 20; // slots a thread fills at a time
    parallelFor((capacity + FILL - 1) / FILL, threads, [&](std::size_t k) {
        std::fill(old.begin() + static_cast<std::ptrdiff_t>(k * FILL),
                  old.begin() + static_cast<std::ptrdiff_t>(std::min(capacity, (k + 1) * FILL)),
                  PageMap::Slot{0, NO_ID});
    });
    old.swap(map.slots);
    map.mask = capacity - 1;
    map.shift = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1)
        map.shift--;
    // The old slots are taken in order and a page's slot is the top bits of
    // its hash, so the new slots come in order too: the hardware fetches
    // them ahead by itself.
    auto placeSlots = [&](std::size_t begin, std::size_t end, auto offer) {
        for (std::size_t i = begin; i < end; i++)
            if (old[i].id != NO_ID)
                offer(old[i].key, old[i].id);
    };
    if (threads > 1 && pages >= PARALLEL_PLACES) {
        const std::size_t oldSpan = old.size() >> RANGE_BITS;
        placeByRange(map, threads,
                     [&](std::size_t q, auto offer) { placeSlots(q * oldSpan, (q + 1) * oldSpan, offer); });
        return;
    }
    placeSlots(0, old.size(), [&](std::uint64_t page, std::uint32_t id) { place(map, page, id); });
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
    // Slots fetched 16 keys ahead: 1.2x to 1.4x at 4.45M pages, 1.2x at 200K (kernels_bench remapHuge, remap); 1.1x
    // at 4.45M on a reader's 3 threads (numberPagesHuge).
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

void traceTooLong()
{
    inputError("trace too long: more than " + std::to_string(MAX_REFERENCES) + " references");
}

void flushPending(TraceBuilder &b, PendingRefs &p)
{
    appendBatch(b, p.pages.data(), p.pages.size(), p.writes.data(), p.writes.size());
    p.pages.clear();
    p.writes.clear();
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
        traceTooLong();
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
        traceTooLong();
    reserveMap(b.map, b.trace.pages.size(), missing.size());
    visitAhead(
        b.map, missing.size(), [&](std::size_t k) { return pages[missing[k]]; },
        [&](std::size_t k) { ids[missing[k]] = pageId(b.trace, b.map, pages[missing[k]]); });
}

void numberNewPages(TraceBuilder &b, const std::vector<PageBatch> &batches, unsigned threads)
{
    std::vector<std::size_t> missBase(batches.size() + 1, 0); // batch c's first miss
    parallelFor(batches.size(), threads, [&](std::size_t c) {
        missBase[c + 1] =
            static_cast<std::size_t>(std::count(batches[c].ids, batches[c].ids + batches[c].count, NO_ID));
    });
    for (std::size_t c = 0; c < batches.size(); c++)
        missBase[c + 1] += missBase[c];
    const std::size_t misses = missBase.back();
    if (threads <= 1 || misses < PARALLEL_PLACES) {
        for (const PageBatch &batch : batches)
            numberNewPages(b, batch.pages, batch.count, batch.ids);
        return;
    }
    // The misses, in order, by page; then by range, in order within each.
    std::vector<std::uint64_t> missPage(misses);
    parallelFor(batches.size(), threads, [&](std::size_t c) {
        std::size_t m = missBase[c];
        for (std::size_t j = 0; j < batches[c].count; j++)
            if (batches[c].ids[j] == NO_ID)
                missPage[m++] = batches[c].pages[j];
    });
    const PartsInOrder byRange =
        partitionInOrder(misses, RANGES, threads, [&](std::size_t m) { return rangeOf(missPage[m]); });
    const RawVector<std::uint32_t> &order = byRange.order;
    // Each miss's first miss of its page (first[m] = m for a first one),
    // found range by range in a table of the range's own.
    std::vector<std::uint32_t> first(misses);
    std::vector<std::uint8_t> isFirst(misses, 0);
    parallelFor(RANGES, threads, [&](std::size_t q) {
        const std::size_t begin = byRange.first[q], end = byRange.first[q + 1];
        unsigned bits = 4;
        while ((std::size_t{1} << bits) < 2 * (end - begin))
            bits++;
        std::vector<PageMap::Slot> table(std::size_t{1} << bits, PageMap::Slot{0, NO_ID});
        const std::size_t mask = table.size() - 1;
        // The range's pages share their top bits: the next ones spread them.
        auto home = [&](std::uint64_t page) { return ((page * GOLDEN) << RANGE_BITS) >> (64 - bits); };
        for (std::size_t k = begin; k < end; k++) {
            const std::uint32_t m = order[k];
            const std::uint64_t page = missPage[m];
            for (std::size_t slot = home(page);; slot = (slot + 1) & mask) {
                PageMap::Slot &t = table[slot];
                if (t.id == NO_ID) {
                    t = PageMap::Slot{page, m};
                    first[m] = m;
                    isFirst[m] = 1;
                    break;
                }
                if (t.key == page) {
                    first[m] = t.id;
                    break;
                }
            }
        }
    });
    // Ids in order of first miss: first[m] of a first miss becomes its id.
    const std::size_t spans = std::min<std::size_t>(misses, std::size_t{threads} * 4);
    const std::size_t spanSize = (misses + spans - 1) / spans;
    std::vector<std::size_t> firstsBefore(spans + 1, 0);
    parallelFor(spans, threads, [&](std::size_t sp) {
        const std::size_t m = sp * spanSize, e = std::min(misses, m + spanSize);
        firstsBefore[sp + 1] = static_cast<std::size_t>(std::count(
            isFirst.begin() + static_cast<std::ptrdiff_t>(m), isFirst.begin() + static_cast<std::ptrdiff_t>(e), 1));
    });
    for (std::size_t sp = 0; sp < spans; sp++)
        firstsBefore[sp + 1] += firstsBefore[sp];
    Trace &trace = b.trace;
    const std::size_t known = trace.pages.size(), fresh = firstsBefore.back();
    if (fresh > MAX_REFERENCES - known)
        traceTooLong();
    trace.pages.resize(known + fresh);
    parallelFor(spans, threads, [&](std::size_t sp) {
        std::size_t id = known + firstsBefore[sp];
        for (std::size_t m = sp * spanSize, e = std::min(misses, m + spanSize); m < e; m++)
            if (isFirst[m]) {
                trace.pages[id] = missPage[m];
                first[m] = static_cast<std::uint32_t>(id++);
            }
    });
    parallelFor(batches.size(), threads, [&](std::size_t c) {
        std::size_t m = missBase[c];
        for (std::size_t j = 0; j < batches[c].count; j++)
            if (batches[c].ids[j] == NO_ID) {
                batches[c].ids[j] = isFirst[m] ? first[m] : first[first[m]];
                m++;
            }
    });
    reserveMap(b.map, known, fresh, threads);
    placeByRange(b.map, threads, [&](std::size_t q, auto offer) {
        // Slots fetched 16 misses ahead: 1.1x at 4.45M pages (kernels_bench numberPagesHuge, 3 threads).
        constexpr std::size_t AHEAD = 16;
        const std::size_t begin = byRange.first[q], end = byRange.first[q + 1];
        for (std::size_t k = begin; k < end; k++) {
            if (k + AHEAD < end)
                prefetch(&b.map.slots[slotOf(b.map, missPage[order[k + AHEAD]])]);
            const std::uint32_t m = order[k];
            if (isFirst[m])
                offer(missPage[m], first[m]);
        }
    });
}

Trace finishTrace(TraceBuilder &b, const std::string &name)
{
    if (b.trace.refs.empty() && !(b.sample && b.sample->given > 0))
        inputError(name + ": no references");
    if (!b.trace.writes.empty())
        b.trace.writes.resize((b.trace.refs.size() + 63) / 64, 0);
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
        b.trace.writes.resize((b.trace.refs.size() + 63) / 64, 0);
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

Trace sliceOf(const Trace &trace, std::size_t from, std::size_t to)
{
    Trace part;
    std::vector<std::uint32_t> renumbered(trace.pages.size(), NO_ID);
    part.refs.resize(to - from);
    for (std::size_t i = from; i < to; i++) {
        std::uint32_t &id = renumbered[trace.refs[i]];
        if (id == NO_ID) {
            id = static_cast<std::uint32_t>(part.pages.size());
            part.pages.push_back(trace.pages[trace.refs[i]]);
            if (!trace.keys.empty())
                part.keys.push_back(trace.keys[trace.refs[i]]);
        }
        part.refs[i - from] = id;
    }
    if (hasWrites(trace))
        for (std::size_t i = from; i < to; i++)
            if (isWrite(trace.writes.data(), i))
                markWrite(part, i - from);
    return part;
}
