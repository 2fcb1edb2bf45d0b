// CAR, clock with adaptive replacement (Bansal and Modha, "CAR: Clock with
// Adaptive Replacement", FAST 2004, whose Figure 2 this follows line by line).
//
// With c frames CAR keeps two clocks of resident pages and two LRU lists of
// ghosts, and a page is in at most one of them:
// - T1 and T2, clocks: each a circular queue with a head, where its hand
//   stands, and a tail just behind the head; every resident page has a
//   reference bit. T1 holds pages that entered from no list, T2 those that
//   came back from a ghost list or survived a sweep of T1 with the bit set.
// - B1 and B2, ghosts of pages evicted from T1 and from T2, remembered by id
//   only, each ordered from its MRU to its LRU entry; they hold no frame.
// p, a whole number in [0, c], is the target size of T1; it starts at 0,
// with all lists empty. The lists obey |T1| + |T2| <= c (the frames),
// |T1| + |B1| <= c and |T1| + |T2| + |B1| + |B2| <= 2c, so at most c ghosts
// are kept. A reference to page x:
// - x in T1 or T2 (a hit) sets x's bit; nothing moves.
// - Otherwise (a fault), when every frame is full, first REPLACE, then the
//   directory: if x is in no ghost list and |T1| + |B1| = c, the LRU entry
//   of B1 is forgotten; else, if x is in no ghost list and the four lists
//   hold 2c pages, the LRU entry of B2 is forgotten. Then x is loaded with
//   its bit clear:
//   - x in no list: at the tail of T1;
//   - x in B1: p = min(c, p + max(1, floor(|B2| / |B1|))), and x leaves B1
//     for the tail of T2;
//   - x in B2: p = max(0, p - max(1, floor(|B1| / |B2|))), and x leaves B2
//     for the tail of T2.
//   The sizes in these ratios are those after REPLACE, with x still in its
//   ghost list, as the paper orders the steps.
// REPLACE repeats until it evicts: if |T1| >= max(1, p), T1's head is
// examined: bit clear, it is evicted into the MRU end of B1; bit set, the bit
// is cleared and the page moves to the tail of T2. Otherwise T2's head is
// examined: bit clear, it is evicted into the MRU end of B2; bit set, the bit
// is cleared and the page moves to the tail of T2 (the hand moves on). The
// paper's ratios are rational; here p stays whole and each ratio is rounded
// down. Ties do not arise: every choice is the head of one clock. REPLACE
// never turns to an empty T2, as then |T1| = c >= max(1, p). Victims ignore
// the modified bit.
//
// A page is evicted only by a fault with every frame full, and then exactly
// one: ghosts appear only once the frames are full. The step table shows the
// reference bit (TableFrame::referenced, which the step version clears on a
// load).
//
// Cost: amortised O(1) per reference. The four lists are doubly linked
// through one array of nodes indexed by page id, with one sentinel a list;
// each pass of REPLACE that does not evict clears a bit set by a hit. The
// step version keeps the lists as queues of ids and scans the frames for a
// page's bit, O(frames) per step of REPLACE.
#include <algorithm>
#include <cstdint>
#include <deque>

#include "core/prefetch.h"
#include "policies/id_lists.h"
#include "policies/policy.h"
#include "policies/policy_util.h"

namespace {

enum CarList : std::uint8_t { T1, T2, B1, B2, NONE = NO_LIST };

// A page's reference bit, meaningful in T1 and T2, is its node's mark. The
// clocks and ghost lists are lists 0 .. 3: a list's head is a clock's tail
// (the ghost list's MRU entry) and its tail a clock's head (the LRU entry).
// REPLACE: sweeps the clocks as the opening comment says until it evicts a
// page into B1 or B2. Needs the frames full. Returns the evicted page.
std::uint32_t carReplace(IdLists &l, std::uint32_t p)
{
    for (;;) {
        const std::uint8_t from = l.size[T1] >= std::max<std::uint32_t>(1, p) ? T1 : T2;
        const std::uint32_t head = idPopTail(l, from);
        if (!l.node[head].mark) {
            idPushHead(l, from == T1 ? B1 : B2, head);
            return head;
        }
        idPushHead(l, T2, head);
    }
}

template <bool Writes, bool Outcomes> Counts carRun(const Run &run)
{
    DirtyPages<Writes, Outcomes> dirty(run);
    IdLists l = makeIdLists(run.refs.distinct, 4);
    const std::uint32_t c = run.frames;
    std::uint32_t p = 0;
    // Nodes fetched 16 references ahead: 4.2x at 4.45M pages, 3.3x at 17.7M, 1.1x at 200K (kernels_bench car).
    constexpr std::size_t AHEAD = 16;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < run.refs.n)
                prefetch(&l.node[run.refs.refs[i + AHEAD]]);
            const std::uint32_t id = run.refs.refs[i];
            const std::uint8_t list = l.node[id].list;
            dirty.touch(id, i);
            if (list == T1 || list == T2) {
                l.node[id].mark = 1;
                continue;
            }
            faults++;
            if (l.size[T1] + l.size[T2] == c) {
                dirty.evict(carReplace(l, p));
                if (list == NONE && l.size[T1] + l.size[B1] == c)
                    idPopTail(l, B1);
                else if (list == NONE &&
                         std::uint64_t{l.size[T1]} + l.size[T2] + l.size[B1] + l.size[B2] == 2 * std::uint64_t{c})
                    idPopTail(l, B2);
            }
            if (list == B1)
                p += std::min(c - p, std::max<std::uint32_t>(1, l.size[B2] / l.size[B1]));
            else if (list == B2)
                p -= std::min(p, std::max<std::uint32_t>(1, l.size[B1] / l.size[B2]));
            if (list != NONE)
                idUnlink(l, id);
            idPushHead(l, list == NONE ? T1 : T2, id);
        }
    });
    return Counts{faults, dirty.writebacks};
}

// The step version's lists, list[k] for list k: front the clock's head (the
// ghost list's LRU end), back the tail (the MRU end); a page is on at most
// one. The reference bits are the frames' referenced flags.
struct CarQueues {
    std::deque<std::uint32_t> list[4];
    std::uint32_t p = 0;
};

void carStart(FrameTable &t)
{
    t.own = CarQueues{};
}

// The fault of the reference being taken, with every frame full: REPLACE,
// with the frames' referenced flags as the reference bits, then the
// directory's ghost trimming. Returns the evicted page's frame; carAfter then
// places the faulting page.
std::uint32_t carVictim(FrameTable &t)
{
    CarQueues &q = std::any_cast<CarQueues &>(t.own);
    const std::uint32_t x = t.run->refs.refs[t.now];
    const std::uint32_t c = t.run->frames;
    std::uint32_t victim = NO_ID;
    while (victim == NO_ID) {
        const std::uint8_t from = q.list[T1].size() >= std::max<std::uint32_t>(1, q.p) ? T1 : T2;
        const std::uint32_t head = q.list[from].front();
        q.list[from].pop_front();
        TableFrame &frame = t.frames[frameOfId(t, head)];
        if (frame.referenced) {
            frame.referenced = false;
            q.list[T2].push_back(head);
        } else {
            q.list[from == T1 ? B1 : B2].push_back(head);
            victim = head;
        }
    }
    const bool ghost = listHolding(q.list, x, NONE) != NONE;
    if (!ghost && q.list[T1].size() + q.list[B1].size() == c)
        q.list[B1].pop_front();
    else if (!ghost &&
             q.list[T1].size() + q.list[T2].size() + q.list[B1].size() + q.list[B2].size() == 2 * std::size_t{c})
        q.list[B2].pop_front();
    return frameOfId(t, victim);
}

// After reference i: a page just loaded gets its bit cleared and goes to the
// tail of T1 from no list, or to the tail of T2 from a ghost list, adapting
// p; a hit leaves the lists alone (the step simulator has set its bit).
void carAfter(FrameTable &t, std::uint64_t i)
{
    CarQueues &q = std::any_cast<CarQueues &>(t.own);
    const std::uint32_t x = t.run->refs.refs[i];
    TableFrame &frame = t.frames[frameOfId(t, x)];
    if (frame.loaded != i)
        return;
    frame.referenced = false;
    const std::uint32_t c = t.run->frames;
    auto size = [&q](std::uint8_t k) { return static_cast<std::uint32_t>(q.list[k].size()); };
    const std::uint8_t k = listHolding(q.list, x, NONE);
    if (k == B1)
        q.p += std::min(c - q.p, std::max<std::uint32_t>(1, size(B2) / size(B1)));
    else if (k == B2)
        q.p -= std::min(q.p, std::max<std::uint32_t>(1, size(B1) / size(B2)));
    if (k != NONE)
        q.list[k].erase(std::find(q.list[k].begin(), q.list[k].end(), x));
    q.list[k == NONE ? T1 : T2].push_back(x);
}

} // namespace

extern const PolicyDef CAR_POLICY = {
    .name = "car",
    .family = PolicyFamily::research,
    .summary = "clock with adaptive replacement: first clear bit from the hand of T1 or of T2, T1's target tuned by "
               "ghost hits",
    .rule = "keeps the resident pages in two clocks with a reference bit each, T1 (pages that came in from no list) "
            "and T2, and remembers pages lately evicted from each as ghosts, B1 and B2; a fault on a B1 ghost raises "
            "T1's target size p, which starts at 0, and a fault on a B2 ghost lowers it. While T1 holds at least "
            "max(1, p) pages T1's hand moves each page whose bit is set to T2, clearing the bit, and evicts the "
            "first page whose bit is clear; otherwise T2's hand clears set bits and evicts the first page whose bit "
            "is clear.",
    .kernel =
        splitOnWritesAndOutcomes<carRun<false, false>, carRun<true, false>, carRun<false, true>, carRun<true, true>>,
    .tableVictim = carVictim,
    .tableStart = carStart,
    .tableAfter = carAfter,
    .shows = SHOWS_REFERENCED,
};
