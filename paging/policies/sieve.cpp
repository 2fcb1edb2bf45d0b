// SIEVE (Zhang, Yang, Yue, Vigfusson and Rashmi, "SIEVE is Simpler than LRU:
// an Efficient Turn-Key Eviction Algorithm for Web Caches", NSDI 2024).
//
// Resident pages form one queue in the order they were loaded, the newest at
// the head and the oldest at the tail; a page keeps its place from its load
// to its eviction, as hits never move pages. Each page has a visited bit,
// clear when the page is loaded and set by every hit. The hand points at a
// page of the queue or at nothing, as it does at the start.
// - On a fault with every frame full the hand starts from the page it points
//   at, or from the tail when it points at nothing, and walks toward the
//   head: a page whose bit is set has it cleared and is passed; the first
//   page whose bit is clear is the victim. Passing the head wraps to the
//   tail, so a walk ends by the time it is back where it started.
// - After the eviction the hand points at the page next newer than the
//   victim, or at nothing when the victim was the head (the page then loaded
//   goes to the head, and the next walk starts at the tail).
// Ties cannot arise: the walk stops at one page. The modified bit plays no
// part. There are no parameters. The step table shows the visited bits as R.
//
// Cost: a hit is O(1); a fault is O(1) plus one step for each bit the hand
// clears, and every bit cleared was set by a hit, so O(1) per reference
// amortised. The queue is a doubly linked list through an array of nodes
// indexed by page id. The step version takes the queue's order from the
// frames' load times and keeps the hand as a frame number: O(frames) per
// fault.
#include <cstdint>
#include <string>
#include <vector>

#include "core/prefetch.h"
#include "policies/policy.h"
#include "policies/step_facts.h"

namespace {

// A page's node: newer and older are its neighbours in the queue, node
// `distinct` (the sentinel) standing for "past the end" on both sides, so the
// sentinel's newer is the tail and its older the head. A page off the queue
// has older == NO_ID.
struct Node {
    std::uint32_t newer;
    std::uint32_t older;
    std::uint8_t visited;
};

// The faults and write-backs of one run.
template <bool Writes, bool Outcomes> Counts sieveRun(const Run &run)
{
    DirtyPages<Writes, Outcomes> dirty(run);
    const std::uint32_t sentinel = run.refs.distinct;
    std::vector<Node> node(std::size_t{sentinel} + 1, Node{NO_ID, NO_ID, 0});
    node[sentinel] = Node{sentinel, sentinel, 0};
    std::uint32_t hand = sentinel; // sentinel: the hand points at nothing
    // Nodes fetched 12 references ahead: 1.7x at 70.7M pages, 1.5x at 4.45M, 1.1x at 200K (kernels_bench sieve).
    constexpr std::size_t AHEAD = 12;
    std::uint32_t resident = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < run.refs.n)
                prefetch(&node[run.refs.refs[i + AHEAD]]);
            const std::uint32_t id = run.refs.refs[i];
            Node &n = node[id];
            dirty.touch(id, i);
            if (n.older != NO_ID) {
                n.visited = 1;
                continue;
            }
            faults++;
            if (resident < run.frames) {
                resident++;
            } else {
                std::uint32_t o = hand == sentinel ? node[sentinel].newer : hand;
                while (node[o].visited) {
                    node[o].visited = 0;
                    o = node[o].newer;
                    if (o == sentinel)
                        o = node[sentinel].newer;
                }
                hand = node[o].newer;
                node[node[o].older].newer = node[o].newer;
                node[node[o].newer].older = node[o].older;
                node[o].older = NO_ID;
                dirty.evict(o);
            }
            const std::uint32_t head = node[sentinel].older;
            n = Node{sentinel, head, 0};
            node[head].newer = id;
            node[sentinel].older = id;
        }
    });
    return Counts{faults, dirty.writebacks};
}

// The frame of the oldest page.
std::uint32_t tailFrame(const FrameTable &t)
{
    return firstFrame(t, [](const TableFrame &a, const TableFrame &b) { return a.loaded < b.loaded; });
}

// The frame of the page loaded next after frame f's, or NO_ID when f's page
// is the newest.
std::uint32_t newerFrame(const FrameTable &t, std::uint32_t f)
{
    std::uint32_t best = NO_ID;
    for (std::uint32_t j = 0; j < t.frames.size(); j++)
        if (t.frames[j].loaded > t.frames[f].loaded && (best == NO_ID || t.frames[j].loaded < t.frames[best].loaded))
            best = j;
    return best;
}

void sieveStart(FrameTable &t)
{
    t.hand = NO_ID;
}

// The hand's walk, on the frames' R bits as visited bits; t.hand is the
// frame the hand points at, NO_ID for nothing.
std::uint32_t sieveVictim(FrameTable &t)
{
    std::uint32_t o = t.hand == NO_ID ? tailFrame(t) : t.hand;
    while (t.frames[o].referenced) {
        t.frames[o].referenced = false;
        o = newerFrame(t, o);
        if (o == NO_ID)
            o = tailFrame(t);
    }
    t.hand = newerFrame(t, o);
    return o;
}

// A page loaded by reference i starts unvisited (the table sets R on loads).
void sieveAfter(FrameTable &t, std::uint64_t i)
{
    for (TableFrame &f : t.frames)
        if (f.loaded == i)
            f.referenced = false;
}

// SIEVE's sentence: the victim is the first unvisited page from the hand.
std::string sieveReason(const StepFacts &)
{
    return ", the first page from the hand not visited since the hand last passed it";
}

} // namespace

extern const PolicyDef SIEVE_POLICY = {
    .name = "sieve",
    .family = PolicyFamily::research,
    .summary = "from the hand toward the newest, wrapping: the first page not visited since the hand passed",
    .rule = "keeps the pages in the order they were loaded, a visited bit for each, clear at its load and set by "
            "each hit, and a hand, at first on the oldest page. From the hand toward the newest page, wrapping to "
            "the oldest, it clears each set bit and evicts the first page whose bit is clear; the hand then stays at "
            "the next newer page (the oldest, when the victim was the newest).",
    .kernel = splitOnWritesAndOutcomes<sieveRun<false, false>, sieveRun<true, false>, sieveRun<false, true>,
                                       sieveRun<true, true>>,
    .tableVictim = sieveVictim,
    .tableStart = sieveStart,
    .tableAfter = sieveAfter,
    .shows = SHOWS_REFERENCED,
    .evictionReason = sieveReason,
};
