// LIRS (Jiang and Zhang, "LIRS: An Efficient Low Inter-reference Recency
// Set Replacement Policy to Improve Buffer Cache Performance", SIGMETRICS
// 2002).
//
// With F frames, Lhirs of them hold HIR (high inter-reference recency) pages
// and the other Llirs = F - Lhirs hold LIR pages, which are never evicted.
// Lhirs = floor(hir F + 1/2) (halves round up), but at least 1 and, with two
// frames or more, at most F - 1; with one frame Lhirs = 1 and Llirs = 0.
// Every page is LIR, resident HIR, non-resident HIR or unknown. Two lists:
// - S, a stack ordered by recency (top: the latest reference), holds every
//   LIR page and the HIR pages, resident or not, referenced since the
//   bottom's latest reference. Its bottom is always an LIR page: stack
//   pruning removes HIR entries from the bottom until an LIR page (or
//   nothing) is there; a non-resident page pruned is forgotten.
// - Q, a queue, holds the resident HIR pages; its front is the victim.
// A reference to page X is one of the paper's three cases:
// 1. X is LIR (a hit): X goes to the top of S; if it was at the bottom, S is
//    pruned.
// 2. X is resident HIR (a hit): X goes to the top of S, and
//    (a) if X was in S it turns LIR and leaves Q; the LIR page at the bottom
//        of S turns HIR and goes to the end of Q; S is pruned;
//    (b) otherwise X stays HIR and goes to the end of Q.
// 3. X is not resident (a fault): with every frame full, Q's front page is
//    evicted, remaining in S as non-resident if it is there, and forgotten
//    otherwise. X goes to the top of S, and
//    (a) if X was in S (non-resident) it turns LIR, and the LIR page at the
//        bottom of S turns HIR and goes to the end of Q; S is pruned;
//    (b) otherwise X is HIR and goes to the end of Q, except that while
//        fewer than Llirs pages are LIR (as the frames first fill) X turns
//        LIR instead.
// Once Llirs pages are LIR their number stays Llirs. S is pruned after
// cases 2(b) and 3(b) too, which changes nothing while an LIR page is at the
// bottom; with Llirs = 0 (one frame) no page is LIR and S stays empty. Ties
// cannot arise: the lists have one front and one bottom each.
//
// The paper leaves S unbounded. Here at most G = floor(ghosts F + 1/2)
// non-resident pages stay in S: after a reference that leaves G + 1 of
// them, the one nearest the bottom of S is forgotten (all the others are
// more recent). The modified bit plays no part.
//
// Parameters: hir, the resident-HIR share of the frames, a real in [0, 1]
// (0.01, the paper's 1%), and ghosts, G as a multiple of the frames, a real
// in [0, 100] (1: S holds at most 2F pages, and as many pages are
// remembered without a frame as CLOCK-Pro remembers).
//
// The step table shows each frame's status as a counter: 1 for LIR, 0 for
// HIR.
//
// Cost: O(1) per reference amortised. S and Q are doubly linked lists
// through arrays of links indexed by page id; the non-resident pages of S
// form a third list in order of eviction, which is their order in S, so the
// one nearest the bottom is its front. Pruning removes each entry at most
// once per time it was pushed. The step version keeps S and Q as plain lists
// of ids and costs O(frames + G) per reference.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/prefetch.h"
#include "policies/policy.h"
#include "policies/policy_util.h"

namespace {

// A page's status; HIR_S is a resident HIR page in S, HIR one that is not.
// LIR and GHOST pages are always in S, HIR_S ones also in Q, HIR ones only
// in Q.
enum Status : std::uint8_t { UNKNOWN = 0, LIR = 1, HIR = 2, HIR_S = 3, GHOST = 4 };

// Lhirs for frames frames and the share hir.
std::uint32_t hirFrames(double hir, std::uint32_t frames)
{
    if (frames == 1)
        return 1;
    const double wanted = std::floor(hir * frames + 0.5);
    return static_cast<std::uint32_t>(std::clamp(wanted, 1.0, static_cast<double>(frames - 1)));
}

// G for frames frames and the multiple ghosts.
std::uint64_t ghostLimit(double ghosts, std::uint32_t frames)
{
    return static_cast<std::uint64_t>(std::floor(ghosts * frames + 0.5));
}

// A page's node: its links in S, its links in Q or the ghost list (a page
// is in at most one of them), and its Status. Node `distinct` is the
// sentinel of S (through its S links) and of Q (through its queue links),
// node `distinct + 1` that of the ghost list; a sentinel's next is its
// list's first node (S's top, a queue's front), its prev the last (S's
// bottom, a queue's end).
struct Node {
    std::uint32_t sPrev;
    std::uint32_t sNext;
    std::uint32_t qPrev;
    std::uint32_t qNext;
    std::uint8_t status;
};

// The kernel's state: ghosts counts the GHOST pages, lirs the LIR ones.
struct LirsState {
    std::vector<Node> node;
    std::uint32_t top;        // S's and Q's sentinel
    std::uint32_t g;          // the ghost list's sentinel
    std::uint64_t ghosts = 0; // GHOST pages
    std::uint32_t lirs = 0;   // LIR pages
};

void unlinkS(LirsState &s, std::uint32_t id)
{
    Node &n = s.node[id];
    s.node[n.sPrev].sNext = n.sNext;
    s.node[n.sNext].sPrev = n.sPrev;
}

// Puts id at the top of S.
void pushTop(LirsState &s, std::uint32_t id)
{
    const std::uint32_t first = s.node[s.top].sNext;
    s.node[id].sPrev = s.top;
    s.node[id].sNext = first;
    s.node[first].sPrev = id;
    s.node[s.top].sNext = id;
}

void unlinkQ(LirsState &s, std::uint32_t id)
{
    Node &n = s.node[id];
    s.node[n.qPrev].qNext = n.qNext;
    s.node[n.qNext].qPrev = n.qPrev;
}

// Puts id at the end of the queue of sentinel q (Q or the ghost list).
void pushEnd(LirsState &s, std::uint32_t q, std::uint32_t id)
{
    const std::uint32_t last = s.node[q].qPrev;
    s.node[id].qPrev = last;
    s.node[id].qNext = q;
    s.node[last].qNext = id;
    s.node[q].qPrev = id;
}

// Removes HIR entries from the bottom of S until an LIR page or nothing is
// there; non-resident ones are forgotten.
void prune(LirsState &s)
{
    for (std::uint32_t b = s.node[s.top].sPrev; b != s.top && s.node[b].status != LIR; b = s.node[s.top].sPrev) {
        unlinkS(s, b);
        if (s.node[b].status == GHOST) {
            unlinkQ(s, b);
            s.ghosts--;
            s.node[b].status = UNKNOWN;
        } else {
            s.node[b].status = HIR;
        }
    }
}

// The LIR page at the bottom of S turns HIR, goes to the end of Q and, with
// the HIR entries under the next LIR page, leaves S. S holds an LIR page.
void demoteBottom(LirsState &s)
{
    const std::uint32_t b = s.node[s.top].sPrev;
    s.node[b].status = HIR_S;
    pushEnd(s, s.top, b);
    prune(s);
}

// The faults and write-backs of one run.
template <bool Writes, bool Outcomes> Counts lirsRun(const Run &run)
{
    const std::uint32_t frames = run.frames;
    const std::uint32_t lirLimit = frames - hirFrames(run.params[0].real, frames);
    const std::uint64_t limit = ghostLimit(run.params[1].real, frames);
    const std::uint32_t distinct = run.refs.distinct;
    DirtyPages<Writes, Outcomes> dirty(run);
    LirsState s{std::vector<Node>(distinct + 2, Node{0, 0, 0, 0, UNKNOWN}), distinct, distinct + 1};
    s.node[s.top] = Node{s.top, s.top, s.top, s.top, UNKNOWN};
    s.node[s.g] = Node{s.g, s.g, s.g, s.g, UNKNOWN};
    // Nodes fetched 12 references ahead: 2.1x at 17.7M pages, 1.9x at 4.45M, 1.2x at 200K (kernels_bench lirs).
    constexpr std::size_t AHEAD = 12;
    std::uint32_t resident = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < run.refs.n)
                prefetch(&s.node[run.refs.refs[i + AHEAD]]);
            const std::uint32_t id = run.refs.refs[i];
            dirty.touch(id, i);
            Node &x = s.node[id];
            const std::uint8_t status = x.status;
            if (status == LIR) {
                if (s.node[s.top].sNext == id)
                    continue;
                const bool bottom = s.node[s.top].sPrev == id;
                unlinkS(s, id);
                pushTop(s, id);
                if (bottom)
                    prune(s);
                continue;
            }
            if (status == HIR_S) {
                unlinkS(s, id);
                pushTop(s, id);
                unlinkQ(s, id);
                x.status = LIR;
                demoteBottom(s);
                continue;
            }
            if (status == HIR) {
                pushTop(s, id);
                x.status = HIR_S;
                unlinkQ(s, id);
                pushEnd(s, s.top, id);
                prune(s);
                continue;
            }
            faults++;
            if (resident < frames) {
                resident++;
            } else {
                const std::uint32_t victim = s.node[s.top].qNext;
                unlinkQ(s, victim);
                dirty.evict(victim);
                if (s.node[victim].status == HIR_S) {
                    s.node[victim].status = GHOST;
                    pushEnd(s, s.g, victim);
                    s.ghosts++;
                } else {
                    s.node[victim].status = UNKNOWN;
                }
            }
            if (status == GHOST) {
                unlinkS(s, id);
                pushTop(s, id);
                unlinkQ(s, id);
                s.ghosts--;
                x.status = LIR;
                demoteBottom(s);
            } else if (s.lirs < lirLimit) {
                pushTop(s, id);
                x.status = LIR;
                s.lirs++;
            } else {
                pushTop(s, id);
                x.status = HIR_S;
                pushEnd(s, s.top, id);
                prune(s);
            }
            if (s.ghosts > limit) {
                const std::uint32_t oldest = s.node[s.g].qNext;
                unlinkQ(s, oldest);
                unlinkS(s, oldest);
                s.ghosts--;
                s.node[oldest].status = UNKNOWN;
            }
        }
    });
    return Counts{faults, dirty.writebacks};
}

// The step version's lists: stack is S from the bottom (front) to the top
// (back), queue is Q from its front; status[id] as in the kernel.
struct LirsLists {
    std::vector<std::uint32_t> stack;
    std::vector<std::uint32_t> queue;
    std::vector<std::uint8_t> status;
    std::uint32_t lirLimit;
    std::uint64_t ghostLimit;
    std::uint32_t lirs = 0; // LIR pages
};

// Removes id from list, looking from the back.
void removeFromBack(std::vector<std::uint32_t> &list, std::uint32_t id)
{
    list.erase(std::find(list.rbegin(), list.rend(), id).base() - 1);
}

// Stack pruning, as in the kernel.
void pruneStack(LirsLists &l)
{
    while (!l.stack.empty() && l.status[l.stack.front()] != LIR) {
        const std::uint32_t b = l.stack.front();
        l.stack.erase(l.stack.begin());
        l.status[b] = l.status[b] == GHOST ? UNKNOWN : HIR;
    }
}

// X, now at the top of S, turns LIR; the bottom LIR page turns HIR and goes
// to the end of Q; S is pruned.
void swapWithBottom(LirsLists &l, std::uint32_t x)
{
    l.status[x] = LIR;
    const std::uint32_t b = l.stack.front();
    l.status[b] = HIR_S;
    l.queue.push_back(b);
    pruneStack(l);
}

void lirsStart(FrameTable &t)
{
    const std::uint32_t frames = t.run->frames;
    t.own = LirsLists{{},
                      {},
                      std::vector<std::uint8_t>(t.run->refs.distinct, UNKNOWN),
                      frames - hirFrames(t.run->params[0].real, frames),
                      ghostLimit(t.run->params[1].real, frames)};
}

// Q's front goes; it stays in S as non-resident if it is there.
std::uint32_t lirsVictim(FrameTable &t)
{
    auto &l = std::any_cast<LirsLists &>(t.own);
    const std::uint32_t victim = l.queue.front();
    l.queue.erase(l.queue.begin());
    l.status[victim] = l.status[victim] == HIR_S ? GHOST : UNKNOWN;
    return frameOfId(t, victim);
}

// The case of the reference just taken, once its page is in a frame (a
// victim's part in case 3 is lirsVictim's); then, after a fault, the bound on
// non-resident pages; then every frame's counter.
void lirsAfter(FrameTable &t, std::uint64_t i)
{
    auto &l = std::any_cast<LirsLists &>(t.own);
    const std::uint32_t id = t.run->refs.refs[i];
    const std::uint8_t status = l.status[id];
    const bool inStack = status == LIR || status == HIR_S || status == GHOST;
    if (inStack)
        removeFromBack(l.stack, id);
    l.stack.push_back(id);
    if (status == HIR_S || status == HIR)
        removeFromBack(l.queue, id);
    if (status == LIR) {
        pruneStack(l);
    } else if (status == HIR_S || status == GHOST) {
        swapWithBottom(l, id);
    } else if (status == UNKNOWN && l.lirs < l.lirLimit) {
        l.status[id] = LIR;
        l.lirs++;
    } else {
        l.status[id] = HIR_S;
        l.queue.push_back(id);
        pruneStack(l);
    }
    const bool fault = status == GHOST || status == UNKNOWN;
    if (fault && static_cast<std::uint64_t>(std::count_if(l.stack.begin(), l.stack.end(), [&](std::uint32_t p) {
                     return l.status[p] == GHOST;
                 })) > l.ghostLimit) {
        auto oldest =
            std::find_if(l.stack.begin(), l.stack.end(), [&](std::uint32_t p) { return l.status[p] == GHOST; });
        l.status[*oldest] = UNKNOWN;
        l.stack.erase(oldest);
    }
    for (TableFrame &f : t.frames)
        f.counter = l.status[f.id] == LIR;
}

const ParamDef LIRS_PARAMS[] = {
    {.name = "hir",
     .kind = ParamKind::real,
     .help = "resident-HIR share of the frames (at least one frame)",
     .realDefault = 0.01,
     .realLeast = 0,
     .realMost = 1},
    {.name = "ghosts",
     .kind = ParamKind::real,
     .help = "non-resident pages kept in the stack, as a multiple of the frames",
     .realDefault = 1,
     .realLeast = 0,
     .realMost = 100},
};

} // namespace

extern const PolicyDef LIRS_POLICY = {
    .name = "lirs",
    .family = PolicyFamily::research,
    .summary = "the front of the resident-HIR queue; a page re-referenced within the LIR pages' recency turns LIR",
    .rule = "keeps LIR pages, which are never evicted, and HIR pages, of which hir = {hir} of the frames (rounded, "
            "halves up; at least one) stay resident in a queue Q; a stack S in order of recency holds the LIR pages, "
            "the HIR pages referenced since the bottom LIR page was, and at most ghosts = {ghosts} times the frames "
            "of pages no longer resident. It evicts Q's front page; a HIR page referenced while in S turns LIR, and "
            "the LIR page at the bottom of S then turns HIR.",
    .params = LIRS_PARAMS,
    .kernel = splitOnWritesAndOutcomes<lirsRun<false, false>, lirsRun<true, false>, lirsRun<false, true>,
                                       lirsRun<true, true>>,
    .tableVictim = lirsVictim,
    .tableStart = lirsStart,
    .tableAfter = lirsAfter,
    .shows = SHOWS_COUNTER,
    .counterName = "status (1 LIR, 0 HIR)",
};
