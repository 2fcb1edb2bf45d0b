// ARC, the adaptive replacement cache (Megiddo and Modha, "ARC: A
// Self-Tuning, Low Overhead Replacement Cache", FAST 2003, whose Figure 4
// this follows case by case).
//
// With c frames ARC keeps four LRU lists, each ordered from its most
// recently used (MRU) page to its least recently used (LRU) one, and a page
// is in at most one of them:
// - T1, resident pages referenced once since they last entered the lists;
// - T2, resident pages referenced at least twice since then;
// - B1 and B2, ghosts: pages lately evicted from T1 and from T2, remembered
//   by id only; they hold no frame.
// p, a whole number in [0, c], is the target size of T1; it starts at 0,
// with all lists empty. The lists obey |T1| + |T2| <= c (the frames),
// |T1| + |B1| <= c and |T1| + |T2| + |B1| + |B2| <= 2c, so at most c ghosts
// are kept. A reference to page x is one of four cases:
// I.   x in T1 or T2 (a hit): x moves to the MRU end of T2.
// II.  x in B1 (a fault): p = min(c, p + d), where d = 1 when |B1| >= |B2|
//      and d = floor(|B2| / |B1|) otherwise; then REPLACE; x leaves B1 and
//      is loaded at the MRU end of T2.
// III. x in B2 (a fault): p = max(0, p - d), where d = 1 when |B2| >= |B1|
//      and d = floor(|B1| / |B2|) otherwise; then REPLACE; x leaves B2 and
//      is loaded at the MRU end of T2.
// IV.  x in no list (a fault), loaded at the MRU end of T1 after:
//      A. |T1| + |B1| = c: when |T1| < c, the LRU page of B1 is forgotten
//         and REPLACE runs; when |T1| = c (B1 is empty), the LRU page of T1
//         is evicted and forgotten, with no ghost.
//      B. |T1| + |B1| < c: when the four lists hold c pages or more (the
//         frames are full), the LRU page of B2 is forgotten if they hold
//         exactly 2c, and REPLACE runs; otherwise a frame is free and nothing
//         is evicted.
// REPLACE evicts the LRU page of T1 into the MRU end of B1 when T1 is not
// empty and either |T1| > p or (x is in B2 and |T1| = p); otherwise it evicts
// the LRU page of T2 into the MRU end of B2. The paper's delta is a ratio;
// here p and d are whole numbers and the ratio is rounded down, which keeps
// p whole and lets REPLACE's test |T1| = p mean what it says. Cases II and
// III adapt p before REPLACE, so REPLACE sees the new p. Ties do not arise:
// every choice is the LRU end of one list. REPLACE never turns to an empty
// T2: with the frames full that needs |T1| = c = p and x not in B2, so x in
// B1 (case IV A would not call it), which |T1| + |B1| <= c rules out.
// Victims ignore the modified bit.
//
// A page is evicted only by a fault with every frame full, and then exactly
// one: ghosts appear only once the frames are full, and from then on every
// fault evicts one page (by REPLACE or case IV A) and loads one.
//
// Cost: O(1) per reference. The four lists are doubly linked through one
// array of nodes indexed by page id, with one sentinel a list; the step
// version keeps them as queues of ids, O(frames) per reference.
#include <algorithm>
#include <cstdint>
#include <deque>

#include "core/prefetch.h"
#include "policies/id_lists.h"
#include "policies/policy.h"
#include "policies/policy_util.h"

namespace {

enum ArcList : std::uint8_t { T1, T2, B1, B2, NONE = NO_LIST };

// The whole-number steps of p: d for a ghost hit in the list of size own
// against the other ghost list's size other (own >= 1).
std::uint32_t arcDelta(std::uint32_t own, std::uint32_t other)
{
    return own >= other ? 1 : other / own;
}

// REPLACE: evicts the LRU page of T1 into B1 or of T2 into B2 as the opening
// comment says, given whether the faulting page is in B2. Needs the frames
// full. Returns the evicted page.
std::uint32_t arcReplace(IdLists &l, std::uint32_t p, bool inB2)
{
    const std::uint32_t t1 = l.size[T1];
    const std::uint8_t from = t1 > 0 && (t1 > p || (inB2 && t1 == p)) ? T1 : T2;
    const std::uint32_t victim = idPopTail(l, from);
    idPushHead(l, from == T1 ? B1 : B2, victim);
    return victim;
}

template <bool Writes, bool Outcomes> Counts arcRun(const Run &run)
{
    DirtyPages<Writes, Outcomes> dirty(run);
    IdLists l = makeIdLists(run.refs.distinct, 4);
    const std::uint32_t c = run.frames;
    std::uint32_t p = 0;
    // Nodes fetched 16 references ahead: 2.4x at 17.7M pages, 2.3x at 4.45M, 1.1x at 200K (kernels_bench arc).
    constexpr std::size_t AHEAD = 16;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < run.refs.n)
                prefetch(&l.node[run.refs.refs[i + AHEAD]]);
            const std::uint32_t id = run.refs.refs[i];
            const std::uint8_t list = l.node[id].list;
            dirty.touch(id, i);
            if (list == T2 && idHead(l, T2) == id)
                continue;
            if (list == T1 || list == T2) {
                idUnlink(l, id);
                idPushHead(l, T2, id);
                continue;
            }
            faults++;
            if (list == B1 || list == B2) {
                if (list == B1)
                    p += std::min(c - p, arcDelta(l.size[B1], l.size[B2]));
                else
                    p -= std::min(p, arcDelta(l.size[B2], l.size[B1]));
                dirty.evict(arcReplace(l, p, list == B2));
                idUnlink(l, id);
                idPushHead(l, T2, id);
                continue;
            }
            const std::uint64_t total = std::uint64_t{l.size[T1]} + l.size[T2] + l.size[B1] + l.size[B2];
            if (l.size[T1] + l.size[B1] == c) {
                if (l.size[T1] < c) {
                    idPopTail(l, B1);
                    dirty.evict(arcReplace(l, p, false));
                } else {
                    dirty.evict(idPopTail(l, T1));
                }
            } else if (total >= c) {
                if (total == 2 * std::uint64_t{c})
                    idPopTail(l, B2);
                dirty.evict(arcReplace(l, p, false));
            }
            idPushHead(l, T1, id);
        }
    });
    return Counts{faults, dirty.writebacks};
}

// The step version's lists, list[k] for list k, front the LRU end and back
// the MRU end; a page is on at most one.
struct ArcQueues {
    std::deque<std::uint32_t> list[4];
    std::uint32_t p = 0;
};

// Takes the front of queue k off it and returns it; k must not be empty.
std::uint32_t popFront(ArcQueues &a, std::uint8_t k)
{
    const std::uint32_t id = a.list[k].front();
    a.list[k].pop_front();
    return id;
}

void arcStart(FrameTable &t)
{
    t.own = ArcQueues{};
}

// The fault of the reference being taken, with every frame full: cases II to
// IV up to the eviction (p adapted, ghosts forgotten, REPLACE). Returns the
// evicted page's frame; arcAfter then places the faulting page.
std::uint32_t arcVictim(FrameTable &t)
{
    ArcQueues &a = std::any_cast<ArcQueues &>(t.own);
    const std::uint32_t x = t.run->refs.refs[t.now];
    const std::uint32_t c = t.run->frames;
    auto size = [&a](std::uint8_t k) { return static_cast<std::uint32_t>(a.list[k].size()); };
    auto replace = [&](bool inB2) {
        const bool fromT1 = size(T1) > 0 && (size(T1) > a.p || (inB2 && size(T1) == a.p));
        const std::uint32_t victim = popFront(a, fromT1 ? T1 : T2);
        a.list[fromT1 ? B1 : B2].push_back(victim);
        return victim;
    };
    std::uint32_t victim;
    switch (listHolding(a.list, x, NONE)) {
    case B1:
        a.p += std::min(c - a.p, size(B1) >= size(B2) ? 1 : size(B2) / size(B1));
        victim = replace(false);
        break;
    case B2:
        a.p -= std::min(a.p, size(B2) >= size(B1) ? 1 : size(B1) / size(B2));
        victim = replace(true);
        break;
    default: // case IV: x is in no list
        if (size(T1) + size(B1) == c) {
            if (size(T1) < c) {
                popFront(a, B1);
                victim = replace(false);
            } else {
                victim = popFront(a, T1);
            }
        } else {
            if (std::uint64_t{size(T1)} + size(T2) + size(B1) + size(B2) == 2 * std::uint64_t{c})
                popFront(a, B2);
            victim = replace(false);
        }
    }
    return frameOfId(t, victim);
}

// After reference i: a page found in T1, T2, B1 or B2 moves to the MRU end
// of T2 (cases I to III), any other enters at the MRU end of T1 (case IV).
void arcAfter(FrameTable &t, std::uint64_t i)
{
    ArcQueues &a = std::any_cast<ArcQueues &>(t.own);
    const std::uint32_t x = t.run->refs.refs[i];
    const std::uint8_t k = listHolding(a.list, x, NONE);
    if (k != NONE)
        a.list[k].erase(std::find(a.list[k].begin(), a.list[k].end(), x));
    a.list[k == NONE ? T1 : T2].push_back(x);
}

} // namespace

extern const PolicyDef ARC_POLICY = {
    .name = "arc",
    .family = PolicyFamily::research,
    .summary = "adaptive replacement cache: LRU of T1 or of T2, T1's target size tuned by ghost hits",
    .rule = "keeps the resident pages in two LRU lists, T1 (pages referenced once since they came in) and T2 (pages "
            "referenced again), and remembers pages lately evicted from each as ghosts, B1 and B2; a fault on a B1 "
            "ghost raises T1's target size p, which starts at 0, and a fault on a B2 ghost lowers it. It evicts T1's "
            "least recent page when T1 holds more than p pages (or exactly p, on a fault on a B2 ghost), else T2's "
            "least recent page.",
    .kernel =
        splitOnWritesAndOutcomes<arcRun<false, false>, arcRun<true, false>, arcRun<false, true>, arcRun<true, true>>,
    .tableVictim = arcVictim,
    .tableStart = arcStart,
    .tableAfter = arcAfter,
};
