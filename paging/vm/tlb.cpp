#include "vm/tlb.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/error.h"
#include "core/text.h"

namespace {

// Takes slot out of its set's order; its links are left as they were.
void unlinkSlot(Tlb &t, std::uint64_t set, std::uint32_t slot)
{
    std::uint32_t p = t.prev[slot], n = t.next[slot];
    if (p == NO_SLOT)
        t.head[set] = n;
    else
        t.next[p] = n;
    if (n == NO_SLOT)
        t.tail[set] = p;
    else
        t.prev[n] = p;
}

// Puts slot at the newest end of its set's order.
void appendSlot(Tlb &t, std::uint64_t set, std::uint32_t slot)
{
    t.prev[slot] = t.tail[set];
    t.next[slot] = NO_SLOT;
    if (t.tail[set] == NO_SLOT)
        t.head[set] = slot;
    else
        t.next[t.tail[set]] = slot;
    t.tail[set] = slot;
}

// The slots a TLB of shape over distinct ids keeps: its entries, or where
// it is fully associative with more entries than ids, one an id (at least
// one). The rest would never fill: a miss means an id not held, so fewer
// than the ids are, and no victim is ever chosen.
std::uint64_t slotsOf(const TlbShape &shape, std::uint32_t distinct)
{
    return shape.ways == shape.entries ? std::clamp<std::uint64_t>(distinct, 1, shape.entries) : shape.entries;
}

// The words of each level of the free bits of entries slots, level 0 first.
std::vector<std::uint64_t> freeBitWords(std::uint64_t entries)
{
    std::vector<std::uint64_t> words;
    std::uint64_t bits = entries;
    do {
        words.push_back((bits + 63) / 64);
        bits = words.back();
    } while (bits > 1);
    return words;
}

// Marks slot empty in t's free bits, and each word above whose first bit
// this is.
void markFree(Tlb &t, std::uint64_t slot)
{
    for (std::vector<std::uint64_t> &level : t.freeBits) {
        std::uint64_t &word = level[slot / 64];
        const bool wasEmpty = word == 0;
        word |= std::uint64_t{1} << (slot % 64);
        if (!wasEmpty)
            return;
        slot /= 64;
    }
}

// Marks slot full in t's free bits, and each word above whose last bit
// this was.
void markFull(Tlb &t, std::uint64_t slot)
{
    for (std::vector<std::uint64_t> &level : t.freeBits) {
        std::uint64_t &word = level[slot / 64];
        word &= ~(std::uint64_t{1} << (slot % 64));
        if (word != 0)
            return;
        slot /= 64;
    }
}

// The lowest empty slot at from or after it; one must exist.
std::uint32_t lowestFree(const Tlb &t, std::uint64_t from)
{
    std::size_t level = 0;
    std::uint64_t at = from;
    // Up until a word holds a set bit at or after at, then down its lowest.
    for (;; level++) {
        const std::vector<std::uint64_t> &bits = t.freeBits[level];
        if (at / 64 < bits.size()) {
            const std::uint64_t word = bits[at / 64] & (~std::uint64_t{0} << (at % 64));
            if (word != 0) {
                at = at / 64 * 64 + static_cast<std::uint64_t>(std::countr_zero(word));
                break;
            }
        }
        at = at / 64 + 1;
    }
    while (level-- > 0)
        at = at * 64 + static_cast<std::uint64_t>(std::countr_zero(t.freeBits[level][at]));
    return static_cast<std::uint32_t>(at);
}

// Empties slot, full, of set. Its free bit is left clear: a victim's slot
// is filled again at once; a dropped entry's is marked free by the caller.
void freeSlot(Tlb &t, std::uint64_t set, std::uint32_t slot)
{
    unlinkSlot(t, set, slot);
    t.where[t.held[slot]] = NO_SLOT;
    t.held[slot] = NO_SLOT;
    t.used[set]--;
}

// Drops the entry in slot, full, of set: its way is free.
void dropSlot(Tlb &t, std::uint64_t set, std::uint32_t slot)
{
    freeSlot(t, set, slot);
    markFree(t, slot);
}

// The units of a time, largest first, with their nanoseconds.
struct DurationUnit {
    const char *name;
    double scale;
};
const DurationUnit DURATION_UNITS[] = {{"s", 1e9}, {"ms", 1e6}, {"us", 1e3}, {"ns", 1}};

} // namespace

const char *tlbPolicyName(TlbPolicy policy)
{
    switch (policy) {
    case TlbPolicy::lru:
        return "lru";
    case TlbPolicy::fifo:
        return "fifo";
    case TlbPolicy::random:
        break;
    }
    return "random";
}

Tlb makeTlb(const TlbShape &shape, const std::uint64_t *pages, std::uint32_t distinct, std::uint64_t seed)
{
    Tlb t;
    t.shape = shape;
    t.sets = shape.entries / shape.ways;
    t.setsPowerOfTwo = (t.sets & (t.sets - 1)) == 0;
    t.setMask = t.setsPowerOfTwo ? t.sets - 1 : 0;
    t.pages = pages;
    const std::uint64_t slots = slotsOf(shape, distinct);
    t.where.assign(distinct, NO_SLOT);
    t.held.assign(slots, NO_SLOT);
    t.prev.assign(slots, NO_SLOT);
    t.next.assign(slots, NO_SLOT);
    t.head.assign(t.sets, NO_SLOT);
    t.tail.assign(t.sets, NO_SLOT);
    t.used.assign(t.sets, 0);
    t.asid.assign(slots, 0);
    // Every slot empty: at each level the first bits, one per slot or word
    // below, set.
    std::uint64_t bits = slots;
    for (std::uint64_t words : freeBitWords(slots)) {
        t.freeBits.emplace_back(words, ~std::uint64_t{0});
        if (bits % 64 != 0)
            t.freeBits.back().back() = (std::uint64_t{1} << (bits % 64)) - 1;
        bits = words;
    }
    t.rng = makeRng(seed);
    return t;
}

std::uint64_t tlbBytes(const TlbShape &shape, std::uint32_t distinct)
{
    const std::uint64_t sets = shape.entries / shape.ways, slots = slotsOf(shape, distinct);
    std::uint64_t bytes = std::uint64_t{distinct} * sizeof(std::uint32_t) +
                          slots * (3 * sizeof(std::uint32_t) + sizeof(std::uint16_t)) +
                          sets * 3 * sizeof(std::uint32_t);
    for (std::uint64_t words : freeBitWords(slots))
        bytes += words * sizeof(std::uint64_t);
    return bytes;
}

std::uint32_t tlbFill(Tlb &t, std::uint32_t id)
{
    t.misses++;
    // A fully associative TLB never reads the page number: on the 10M zipf
    // trace (1M pages, 8M misses at 64 entries) that random load into 8 MB
    // halved the speed (72 against 143 M references a second).
    const std::uint64_t set = t.sets == 1 ? 0 : tlbSetOf(t, t.pages[id]);
    const std::uint64_t ways = t.shape.ways;
    auto slot = static_cast<std::uint32_t>(set * ways);
    std::uint32_t victim = NO_SLOT;
    if (t.used[set] < ways) {
        slot = lowestFree(t, slot);
        markFull(t, slot);
    } else {
        if (t.shape.policy == TlbPolicy::random)
            slot += static_cast<std::uint32_t>(rngBelow(t.rng, ways));
        else
            slot = t.head[set];
        victim = t.held[slot];
        freeSlot(t, set, slot);
    }
    t.used[set]++;
    t.held[slot] = id;
    t.where[id] = slot;
    t.asid[slot] = t.currentAsid;
    appendSlot(t, set, slot);
    return victim;
}

bool tlbInvalidate(Tlb &t, std::uint32_t id)
{
    std::uint32_t slot = t.where[id];
    if (slot == NO_SLOT)
        return false;
    dropSlot(t, slot / t.shape.ways, slot);
    return true;
}

void tlbFlush(Tlb &t)
{
    for (std::uint32_t slot = 0; slot < t.held.size(); slot++)
        if (t.held[slot] != NO_SLOT)
            dropSlot(t, slot / t.shape.ways, slot);
}

void tlbFlushAsid(Tlb &t, std::uint16_t asid)
{
    for (std::uint32_t slot = 0; slot < t.held.size(); slot++)
        if (t.held[slot] != NO_SLOT && t.asid[slot] == asid)
            dropSlot(t, slot / t.shape.ways, slot);
}

void tlbSetAsid(Tlb &t, std::uint16_t asid)
{
    t.currentAsid = asid;
}

TlbCounts runTlb(const TlbShape &shape, const std::uint32_t *refs, std::size_t n, const std::uint64_t *pages,
                 std::uint32_t distinct, std::uint64_t seed, std::size_t from)
{
    Tlb t = makeTlb(shape, pages, distinct, seed);
    from = std::min(from, n);
    for (std::size_t i = 0; i < from; i++)
        tlbAccess(t, refs[i]);
    t.hits = 0;
    t.misses = 0;
    for (std::size_t i = from; i < n; i++)
        tlbAccess(t, refs[i]);
    return {t.hits, t.misses};
}

TlbRecorder makeTlbRecorder(const TlbShape &shape, const std::uint64_t *pages, std::uint64_t seed, std::size_t steps)
{
    TlbRecorder r;
    r.shape = shape;
    r.sets = shape.entries / shape.ways;
    r.pages = pages;
    r.ways.assign(shape.entries, NO_SLOT);
    r.order.resize(r.sets);
    r.rng = makeRng(seed);
    r.result.shape = shape;
    r.result.steps.reserve(steps);
    r.result.contents.reserve(steps * shape.entries);
    return r;
}

void recordTlbAccess(TlbRecorder &r, std::uint32_t id)
{
    const std::uint64_t ways = r.shape.ways;
    const std::uint64_t set = r.pages[id] % r.sets;
    std::uint32_t *row = r.ways.data() + set * ways;
    std::vector<std::uint32_t> &order = r.order[set];
    TlbStep step{false, NO_SLOT, 0, 0};
    auto way = static_cast<std::uint32_t>(std::find(row, row + ways, id) - row);
    if (way < ways) {
        step.hit = true;
        r.result.counts.hits++;
        if (r.shape.policy == TlbPolicy::lru) {
            order.erase(std::find(order.begin(), order.end(), way));
            order.push_back(way);
        }
    } else {
        r.result.counts.misses++;
        way = static_cast<std::uint32_t>(std::find(row, row + ways, NO_SLOT) - row);
        if (way == ways) {
            way =
                r.shape.policy == TlbPolicy::random ? static_cast<std::uint32_t>(rngBelow(r.rng, ways)) : order.front();
            step.victim = row[way];
            order.erase(std::find(order.begin(), order.end(), way));
        }
        row[way] = id;
        order.push_back(way);
    }
    r.result.invalidated.insert(r.result.invalidated.end(), r.pendingInvalid.begin(), r.pendingInvalid.end());
    r.pendingInvalid.clear();
    step.invalidatedEnd = static_cast<std::uint32_t>(r.result.invalidated.size());
    r.result.steps.push_back(step);
    r.result.contents.insert(r.result.contents.end(), r.ways.begin(), r.ways.end());
}

void recordTlbInvalidate(TlbRecorder &r, std::size_t step, std::uint32_t id)
{
    const std::uint64_t ways = r.shape.ways;
    const std::uint64_t set = r.pages[id] % r.sets;
    std::uint32_t *row = r.ways.data() + set * ways;
    auto way = static_cast<std::uint32_t>(std::find(row, row + ways, id) - row);
    if (way == ways)
        return;
    row[way] = NO_SLOT;
    std::vector<std::uint32_t> &order = r.order[set];
    order.erase(std::find(order.begin(), order.end(), way));
    if (step >= r.result.steps.size()) {
        r.pendingInvalid.push_back(id);
        return;
    }
    // After the last recorded step's lookup: no step has been recorded
    // since, so its drops end the list and its contents end the states.
    r.result.invalidated.push_back(id);
    r.result.steps.back().invalidatedEnd = static_cast<std::uint32_t>(r.result.invalidated.size());
    r.result.steps.back().droppedAfter++;
    r.result.contents[r.result.contents.size() - r.shape.entries + set * ways + way] = NO_SLOT;
}

TlbSteps recordTlb(const TlbShape &shape, const std::uint32_t *refs, std::size_t n, const std::uint64_t *pages,
                   std::uint64_t seed)
{
    TlbRecorder r = makeTlbRecorder(shape, pages, seed, n);
    for (std::size_t i = 0; i < n; i++)
        recordTlbAccess(r, refs[i]);
    return std::move(r.result);
}

bool parseDuration(const std::string &text, double *ns)
{
    std::size_t at = text.find_first_not_of("0123456789.eE+-");
    // An exponent's e is a digit's neighbour: "1e3ns".
    if (at == std::string::npos || at == 0)
        return false;
    const std::string unit = text.substr(at);
    for (const DurationUnit &u : DURATION_UNITS) {
        double value = 0;
        if (unit == u.name && parseReal(std::string_view(text).substr(0, at), &value)) {
            *ns = value * u.scale;
            return std::isfinite(*ns);
        }
    }
    return false;
}

std::string durationText(double ns)
{
    for (const DurationUnit &u : DURATION_UNITS)
        if (ns >= u.scale)
            return formatSignificant(ns / u.scale, 6) + u.name;
    return formatSignificant(ns, 6) + "ns";
}

AccessCosts parseAccessCosts(const std::string &text, bool withTlb, unsigned levels)
{
    const std::string rule = withTlb ? "--cost takes tlb=T,memory=M,fault=F" : "--cost takes memory=M,fault=F";
    const std::string units = " (times as 1ns, 100ns, 0.5us, 8ms or 1s)";
    AccessCosts c;
    c.withTlb = withTlb;
    c.levels = levels;
    bool seen[3] = {false, false, false};
    const char *names[3] = {"tlb", "memory", "fault"};
    double *values[3] = {&c.tlb, &c.memory, &c.fault};
    for (const std::string &item : splitOn(text, ',')) {
        std::size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        std::size_t k = 0;
        while (k < 3 && key != names[k])
            k++;
        if (eq == std::string::npos || k == 3)
            usageError(rule + units + ", not " + quoteBytes(item) + " in " + quoteBytes(text));
        if (k == 0 && !withTlb)
            usageError("--cost tlb= applies with --tlb, which gives the TLB whose lookups it costs");
        if (seen[k])
            usageError("--cost gives " + key + " twice in " + quoteBytes(text));
        if (!parseDuration(item.substr(eq + 1), values[k]))
            usageError("--cost " + key + " must be a time" + units + ", not " + quoteBytes(item.substr(eq + 1)));
        if (*values[k] > MAX_ACCESS_COST_NS)
            usageError("--cost " + key + " must be at most " + durationText(MAX_ACCESS_COST_NS) + ", not " +
                       quoteBytes(item.substr(eq + 1)));
        seen[k] = true;
    }
    for (std::size_t k = withTlb ? 0 : 1; k < 3; k++)
        if (!seen[k])
            usageError(rule + units + ": " + names[k] + " is missing from " + quoteBytes(text));
    return c;
}

double effectiveAccessTime(const AccessCosts &c, std::uint64_t references, std::uint64_t tlbMisses,
                           std::uint64_t faults)
{
    const auto n = static_cast<double>(references);
    double time = c.memory + static_cast<double>(faults) / n * c.fault;
    if (c.withTlb)
        time += c.tlb + static_cast<double>(tlbMisses) / n * c.levels * c.memory;
    return time;
}
