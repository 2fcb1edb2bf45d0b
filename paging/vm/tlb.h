// The translation lookaside buffer: a set-associative cache of the
// translations of virtual page numbers, in two forms -- the fast one that
// counts hits and misses over a whole trace, and the recorded one that
// keeps the state after every reference for the step tables. Both take
// the same dense ids a trace's references are (core/trace.h), with the
// page number of each id for its set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/rng.h"

constexpr std::uint64_t MAX_TLB_ENTRIES = std::uint64_t{1} << 20;     // entries of one TLB
constexpr std::size_t MAX_TLB_SIZES = 10000;                          // TLB shapes one --tlb list expands to
constexpr unsigned MAX_WALK_LEVELS = 8;                               // --levels: table references a walk makes
constexpr std::uint64_t MAX_TLB_STEP_STATES = std::uint64_t{1} << 24; // steps x entries the recorded form keeps
constexpr double MAX_ACCESS_COST_NS = 1e18;                           // --cost: each time at most (about 31 years)
constexpr std::uint64_t TLB_BATCH_BYTES = std::uint64_t{1}
                                          << 28; // room of the timed runs at once: their TLBs and outcomes

enum class TlbPolicy { lru, fifo, random };

// entries >= 1, ways >= 1 dividing entries; the sets are entries / ways.
struct TlbShape {
    std::uint64_t entries = 0;
    std::uint64_t ways = 0;
    TlbPolicy policy = TlbPolicy::lru;
};

// The policy's name as options and results write it: "lru", "fifo", "random".
const char *tlbPolicyName(TlbPolicy policy);

// A set's ways are slots set * ways .. set * ways + ways - 1. where[id] is
// the slot that holds id, or NO_SLOT; held[slot] is the id there, or
// NO_SLOT when empty. A fully associative TLB of more entries than ids
// keeps a slot an id (held is that long): the others would never fill. freeBits finds a set's lowest free way in a few
// words: level 0 has a bit per slot, set while it is empty; level k + 1 a
// bit per word of level k, set while that word has a bit set; the last
// level is one word. Within a set, prev and next link the full slots from
// the victim's end (head) to the newest (tail): for lru the order of last
// use, for fifo of filling (random keeps the order too, unused). A slot's
// asid tags its entry with the address space that filled it; ids of
// different address spaces are different ids (a dense id stands for one
// address space's page), so a lookup by id needs no tag compare.
struct Tlb {
    TlbShape shape;
    std::uint64_t sets = 0;
    std::uint64_t setMask = 0; // sets - 1 where sets is a power of two, else 0
    bool setsPowerOfTwo = false;
    const std::uint64_t *pages = nullptr; // pages[id]: the virtual page number of id
    std::vector<std::uint32_t> where;
    std::vector<std::uint32_t> held;
    std::vector<std::uint32_t> prev, next;
    std::vector<std::uint32_t> head, tail; // per set: its oldest and newest full slots, or NO_SLOT
    std::vector<std::uint32_t> used;       // per set: its full slots
    std::vector<std::vector<std::uint64_t>> freeBits;
    std::vector<std::uint16_t> asid;
    std::uint16_t currentAsid = 0;
    Rng rng{1};
    std::uint64_t hits = 0, misses = 0;
};

constexpr std::uint32_t NO_SLOT = 0xFFFFFFFFu; // "no slot" and "no id" in a TLB's arrays

// An empty TLB of shape (entries <= MAX_TLB_ENTRIES) for ids 0 .. distinct-1,
// whose page numbers pages holds (pages outlives the TLB); random draws
// from seed.
Tlb makeTlb(const TlbShape &shape, const std::uint64_t *pages, std::uint32_t distinct, std::uint64_t seed);

// The bytes the arrays of makeTlb(shape, ..., distinct, ...) take: a slot
// per id, the links, tag and free bits of each slot kept, the order's ends
// and count of each set.
std::uint64_t tlbBytes(const TlbShape &shape, std::uint32_t distinct);

// The set page number vpn maps to: vpn mod the TLB's sets.
inline std::uint64_t tlbSetOf(const Tlb &t, std::uint64_t vpn)
{
    return t.setsPowerOfTwo ? vpn & t.setMask : vpn % t.sets;
}

// The miss of id (< distinct, not held): the lowest free way of its set
// filled, else the policy's victim replaced. Returns the id evicted, or
// NO_SLOT. Counts the miss.
std::uint32_t tlbFill(Tlb &t, std::uint32_t id);

// One reference to id: a hit refreshes lru's order, a miss fills (tlbFill).
// Returns whether it hit; counts it.
inline bool tlbAccess(Tlb &t, std::uint32_t id)
{
    std::uint32_t slot = t.where[id];
    if (slot == NO_SLOT) {
        tlbFill(t, id);
        return false;
    }
    t.hits++;
    if (t.shape.policy == TlbPolicy::lru) {
        std::uint64_t set = slot / t.shape.ways;
        if (t.tail[set] != slot) {
            std::uint32_t p = t.prev[slot], n = t.next[slot];
            if (p == NO_SLOT)
                t.head[set] = n;
            else
                t.next[p] = n;
            t.prev[n] = p;
            t.prev[slot] = t.tail[set];
            t.next[slot] = NO_SLOT;
            t.next[t.tail[set]] = slot;
            t.tail[set] = slot;
        }
    }
    return true;
}

// Drops id's entry, if it has one (its page left memory, or its mapping
// changed); the way becomes free. Returns whether there was one.
bool tlbInvalidate(Tlb &t, std::uint32_t id);

// Drops every entry (a switch of address space without identifiers).
void tlbFlush(Tlb &t);

// Drops the entries tagged asid (an address space ended, or its
// identifier is reused).
void tlbFlushAsid(Tlb &t, std::uint16_t asid);

// The address space whose entries the next fills are tagged with.
void tlbSetAsid(Tlb &t, std::uint16_t asid);

// Hits and misses of a TLB of shape over refs[0 .. n-1], every page
// resident (no entry is ever invalidated), counting from reference from on
// (those before warm the TLB up).
struct TlbCounts {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
};
TlbCounts runTlb(const TlbShape &shape, const std::uint32_t *refs, std::size_t n, const std::uint64_t *pages,
                 std::uint32_t distinct, std::uint64_t seed, std::size_t from = 0);

// The recorded form's steps. Each reference's lookup (hit), the id its
// fill evicted (victim, or NO_SLOT), and the ids invalidated during it
// (those of step i are TlbSteps::invalidated[invalidatedEnd of step i-1
// (0 for the first) .. invalidatedEnd)), the last droppedAfter of them
// after its lookup (pages released after the reference). contents holds
// entries ids a step, the TLB after it, set-major (set 0's ways first),
// NO_SLOT for a free way.
struct TlbStep {
    bool hit;
    std::uint32_t victim;
    std::uint32_t invalidatedEnd;
    std::uint32_t droppedAfter;
};
struct TlbSteps {
    TlbShape shape;
    TlbCounts counts;
    std::vector<TlbStep> steps;
    std::vector<std::uint32_t> invalidated;
    std::vector<std::uint32_t> contents;
};

// The slow, plainly written TLB that records: per set a list of ways in
// the policy's order, searched in full on every reference.
struct TlbRecorder {
    TlbShape shape;
    std::uint64_t sets = 0;
    const std::uint64_t *pages = nullptr;
    std::vector<std::uint32_t> ways;               // sets x ways ids, NO_SLOT free
    std::vector<std::vector<std::uint32_t>> order; // per set: its full ways, victim's end first
    Rng rng{1};
    TlbSteps result;
    std::vector<std::uint32_t> pendingInvalid; // invalidated since the last step
};

// An empty recorder of shape for ids with page numbers pages (outliving
// it), random draws from seed, reserving room for steps steps.
TlbRecorder makeTlbRecorder(const TlbShape &shape, const std::uint64_t *pages, std::uint64_t seed, std::size_t steps);

// One reference to id, recorded: lookup, fill, contents after.
void recordTlbAccess(TlbRecorder &r, std::uint32_t id);

// Drops id's entry, if any, during reference step: the next to record
// (before its lookup, recorded with it) or the last recorded (after its
// lookup: its contents and its drops take the change).
void recordTlbInvalidate(TlbRecorder &r, std::size_t step, std::uint32_t id);

// The recorded form over refs[0 .. n-1], every page resident. n x entries
// must not pass MAX_TLB_STEP_STATES.
TlbSteps recordTlb(const TlbShape &shape, const std::uint32_t *refs, std::size_t n, const std::uint64_t *pages,
                   std::uint64_t seed);

// The costs of the effective access time, in nanoseconds: a TLB lookup
// (with a TLB only), a memory reference, a page fault's service; levels
// is the table references one walk makes.
struct AccessCosts {
    bool withTlb = false;
    double tlb = 0;
    double memory = 0;
    double fault = 0;
    unsigned levels = 1;
};

// "1ns", "100ns", "0.5us", "8ms", "1s": a time in nanoseconds. False where
// text is no decimal (parseReal) followed by one of the units ns, us, ms, s.
bool parseDuration(const std::string &text, double *ns);

// ns as the shortest text parseDuration reads back near it, in the largest
// unit it reaches (six significant digits): "1ns", "0.5us", "8ms".
std::string durationText(double ns);

// "tlb=T,memory=M,fault=F" (any order; tlb only when withTlb): the costs,
// levels as given, each at most MAX_ACCESS_COST_NS (so that every access
// time is finite). A usage error naming --cost and the rule otherwise.
AccessCosts parseAccessCosts(const std::string &text, bool withTlb, unsigned levels);

// The mean time of one of references accesses (>= 1) in nanoseconds: each
// costs the lookup (with a TLB) and the access, each TLB miss a walk of
// levels references, each fault the service. Without a TLB every access
// walks nothing: the time is memory + faults / references * fault.
double effectiveAccessTime(const AccessCosts &c, std::uint64_t references, std::uint64_t tlbMisses,
                           std::uint64_t faults);

// One TLB's hits and misses over a run's counted references.
struct TlbResult {
    TlbShape shape;
    TlbCounts counts;
};

constexpr std::size_t NO_TLB = static_cast<std::size_t>(-1); // AccessTime::tlb of a run without one

// The effective access time of one run: policy (an index into the run's
// policies) at frames (0 for a policy of variable allocation), with
// TlbReport::tlbs[tlb] or NO_TLB; its counted references' TLB misses (with
// the pages the policy evicts dropped from the TLB) and page faults.
struct AccessTime {
    std::size_t policy = 0;
    std::uint64_t frames = 0;
    std::size_t tlb = NO_TLB;
    std::uint64_t tlbMisses = 0;
    std::uint64_t faults = 0;
    double ns = 0;
};

// What address translation adds to a run's results: the TLBs alone (every
// page resident), the access times where costs were given, and for each
// step table of the run (in its order) the TLB's recorded steps.
struct TlbReport {
    std::vector<TlbResult> tlbs;
    bool costed = false;
    AccessCosts costs;
    std::vector<AccessTime> times;
    std::vector<TlbSteps> steps;
};
