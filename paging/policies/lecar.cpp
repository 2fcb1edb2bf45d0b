// LeCaR (Vietri, Rodriguez, Martinez, Lyons, Liu, Rangaswami, Zhao and
// Narasimhan, "Driving Cache Replacement with ML-based LeCaR", HotStorage
// 2018): two experts, LRU and LFU, each proposing a victim, and a weight for
// each that regret minimisation moves; the eviction follows an expert drawn
// by the weights.
//
// With N frames:
// - The LRU expert's victim is the resident page referenced least recently;
//   the LFU expert's the resident page of the least count, ties going to the
//   one referenced least recently (two pages never tie on both).
// - Each expert has a history, a FIFO of the pages evicted on its advice:
//   their ids, counts, and the position of the evicting reference. It holds
//   at most N pages (the paper's histories as large as the cache), forgetting
//   its oldest when it passes N. A page is resident, in one history, or
//   nowhere.
// - A page's count is its references while resident, carried through its
//   stay in a history: a load starts at the count its history entry kept,
//   plus one for the reference that loads it, or at 1 for a page in no
//   history.
// - Weights wLRU and wLFU start at 1/2 each. A fault on a page in a history
//   takes it out of that history and charges the expert that evicted it:
//   with t the references since that eviction (t >= 1) the regret is
//   r = d^t, d = discount^(1/N); a page in LRU's history multiplies wLFU by
//   e^(rate r), one in LFU's multiplies wLRU by it; then wLRU becomes
//   wLRU / (wLRU + wLFU) and wLFU 1 - wLRU. (The paper's pseudo-code takes
//   the page out of its history before the update that asks which history
//   holds it; here the history is noted first.)
// - While a frame is free the page takes it, and nothing is drawn. With every
//   frame full, after the weights are updated, one draw u in [0, 1) of the
//   project's generator seeded with seed picks the expert: LRU when u < wLRU,
//   else LFU. Its victim is evicted and enters the head of that expert's
//   history, whether or not the other expert would have chosen it too.
// The modified bit plays no part.
//
// This is the paper's Algorithm 1 rule for rule: histories of N pages each,
// first in first out, the oldest forgotten when full; a fault on a page in a
// history takes it out and updates the weights before the draw; the reward
// d^t with t the time since the eviction, the other expert's weight times
// e^(rate r), then the normalisation; the victim into the history of the
// expert that chose it. The pseudo-code leaves two rules open, and these are
// ours: LFU's ties go to the least recent page, and a page loaded from a
// history resumes its count. Counts that started afresh at every load would
// throw a popular page's count away at each eviction on LRU's advice, LFU
// would evict it again soon after it came back, and LeCaR would fault nearly
// as often as LRU: on 1,000,000 references of Zipf 1.0 over 100,000 pages,
// 0.557 and 0.425 at 500 and 2,000 frames against LRU's 0.561 and 0.427,
// where kept counts give 0.459 and 0.347 (ARC 0.462 and 0.350). On a Zipf
// hot set mixed with long sequential scans counting from 1 adds 0.05 to the
// miss ratio at 500 frames and 0.02 at 2,000: most of the gap to a research
// simulator whose counts start afresh.
//
// Parameters: rate, the learning rate (0.45, as published); discount, the
// regret of an eviction N references old (0.005, the published d =
// 0.005^(1/N)); seed, of the draws (1; --seed unless given).
// d comes from the project's portable power, d^t by repeated squaring and
// e^x by a fixed series, so that the weights round the same on every IEEE
// platform that does not fuse multiply-adds.
//
// The step table shows each frame's count (and the last uses).
//
// Cost: O(log frames) per reference, amortised. Everything but a page's
// place (its frame, its history node, or none) is kept by frame or by history
// node, so the working set follows the frames, not the pages. LRU's victim
// comes from a log of (frame, position) stamps, one per reference: its oldest
// stamp that is still its frame's latest reference. LFU's comes from a queue
// of the load stamps of pages of count 1 (whose oldest live one is the least
// of all) and a 4-ary heap of the others, filed lazily: a hit only raises
// the page's count and latest reference, a heap top whose key has gone stale
// is filed again before the heap's least is taken, and dead entries (of pages
// gone, or of a count passed) are dropped as they surface, or when the log or
// the queue fills its 4N or 2N places and is compacted, or the heap passes
// 2N and is rebuilt (O(frames) once per frames entries added). The histories
// are doubly linked lists through a pool of nodes. A regret's d^t multiplies
// the squares of d, computed once, picked by the bits of t. The step version
// scans the frames for both victims and keeps the histories as plain lists,
// O(frames) per reference.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/big_alloc.h"
#include "core/portable_math.h"
#include "core/prefetch.h"
#include "core/rng.h"
#include "policies/policy.h"

namespace {

constexpr int SERIES = 18; // terms of the series for e^x with 0 <= x <= 1/2

// 1 / k! for k < SERIES.
constexpr std::array<double, SERIES> inverseFactorials()
{
    std::array<double, SERIES> c{};
    double factorial = 1;
    for (int k = 0; k < SERIES; k++) {
        if (k > 0)
            factorial *= k;
        c[static_cast<std::size_t>(k)] = 1 / factorial;
    }
    return c;
}

constexpr std::array<double, SERIES> INVERSE_FACTORIALS = inverseFactorials();

static_assert(SERIES == 18, "expOf's scheme sums 18 terms");

// e^x for 0 <= x <= 64: x is halved to at most 1/2, e^x summed by its Taylor
// series, and the sum squared back. The series is summed by Estrin's scheme
// (pairs of terms, then pairs of pairs by x^2, x^4, x^8, x^16), whose
// products are mostly independent, rather than by Horner's rule, whose 17
// steps each wait for the last: a charge is on the path of every fault on a
// page in a history.
double expOf(double x)
{
    int halvings = 0;
    while (x > 0.5) {
        x /= 2;
        halvings++;
    }
    const auto &c = INVERSE_FACTORIALS;
    const double x2 = x * x, x4 = x2 * x2, x8 = x4 * x4, x16 = x8 * x8;
    double pair[9];
    for (std::size_t k = 0; k < 9; k++)
        pair[k] = c[2 * k] + c[2 * k + 1] * x;
    const double quad[4] = {pair[0] + pair[1] * x2, pair[2] + pair[3] * x2, pair[4] + pair[5] * x2,
                            pair[6] + pair[7] * x2};
    const double low = (quad[0] + quad[1] * x4) + (quad[2] + quad[3] * x4) * x8;
    double sum = low + pair[8] * x16;
    for (int k = 0; k < halvings; k++)
        sum *= sum;
    return sum;
}

// The experts' weights and the learning parameters of one run. squares[k] =
// d^(2^k), each the square of the one before, so that d^t is the product of
// squares[k] over the bits k of t, taken from the lowest: repeated squaring.
struct Weights {
    double lru = 0.5;
    double lfu = 0.5;
    double rate; // the learning rate
    std::array<double, 64> squares;
};

Weights makeWeights(const Run &run)
{
    Weights w{0.5, 0.5, run.params[0].real, {}};
    double square = portablePowNeg(1 / run.params[1].real, 1 / static_cast<double>(run.frames));
    for (double &s : w.squares) {
        s = square;
        square *= square;
    }
    return w;
}

// d^t by repeated squaring (w.squares): the factors of the set bits of t,
// lowest first. Leaving out the factors 1 of the clear bits is exact, so the
// product rounds as the plain loop's does.
double regretOf(const Weights &w, std::uint64_t t)
{
    double result = 1;
    for (; t != 0; t &= t - 1)
        result *= w.squares[static_cast<std::size_t>(std::countr_zero(t))];
    return result;
}

// Charges an eviction made t references ago on the advice of LRU (byLru) or
// LFU: the other expert's weight grows by e^(rate d^t), then both are
// normalised.
void charge(Weights &w, bool byLru, std::uint64_t t)
{
    const double factor = expOf(w.rate * regretOf(w, t));
    (byLru ? w.lfu : w.lru) *= factor;
    w.lru = w.lru / (w.lru + w.lfu);
    w.lfu = 1 - w.lru;
}

constexpr std::uint32_t NOWHERE = 0xFFFFFFFFu;

// A cached page, by frame: its LFU count, its latest reference, its id, and
// the reference that loaded it, which names the load (no two loads share a
// position).
struct Use {
    std::uint32_t count;
    std::uint32_t last;
    std::uint32_t id;
    std::uint32_t at;
};

// A frame and a position: a reference to the frame's page, or its load.
struct Stamp {
    std::uint32_t frame;
    std::uint32_t at;
};

// How far a scan of stamps fetches their frames' uses ahead: 1.14x at 1M pages and 100,000 frames, 1.12x at 4.45M
// pages and 1M frames, none at 1,000 frames (kernels_bench lecar).
constexpr std::size_t STAMPS_AHEAD = 8;

// Stamps in the order taken; entries[head ..) are those not yet taken out.
// Entries go dead as their frames move on; once the vector fills its
// capacity (reserved at 2N or more) it is compacted to its live entries.
struct StampQueue {
    BigVector<Stamp> entries;
    std::size_t head = 0;
};

// Moves q's entries that live(e) keeps, in order, to the front of its
// vector, dropping the rest; live reads the frames' uses.
template <class Live> void compact(StampQueue &q, const Use *use, Live live)
{
    std::size_t kept = 0;
    Stamp *const entries = q.entries.data();
    const std::size_t size = q.entries.size();
    const std::size_t fetched = size > STAMPS_AHEAD ? size - STAMPS_AHEAD : 0;
    std::size_t k = q.head;
    for (; k < fetched; k++) {
        prefetch(&use[entries[k + STAMPS_AHEAD].frame]);
        const Stamp e = entries[k];
        entries[kept] = e;
        kept += live(e) ? std::size_t{1} : std::size_t{0};
    }
    for (; k < size; k++) {
        const Stamp e = entries[k];
        entries[kept] = e;
        kept += live(e) ? std::size_t{1} : std::size_t{0};
    }
    q.entries.resize(kept);
    q.head = 0;
}

// Appends stamp s to q, first compacting q when its places are full; at most
// N entries may be live, so a compaction frees at least half of them.
template <class Live> void enqueue(StampQueue &q, Stamp s, const Use *use, Live live)
{
    if (q.entries.size() == q.entries.capacity()) [[unlikely]]
        compact(q, use, live);
    q.entries.push_back(s);
}

// Takes out q's oldest live entry and returns its frame; one must exist.
template <class Live> std::uint32_t dequeueLive(StampQueue &q, const Use *use, Live live)
{
    for (;;) {
        if (q.head + STAMPS_AHEAD < q.entries.size())
            prefetch(&use[q.entries[q.head + STAMPS_AHEAD].frame]);
        const Stamp e = q.entries[q.head++];
        if (live(e))
            return e.frame;
    }
}

// A page in a history, by ghost node: prev/next link the nodes of history
// `list` (0 LRU's, 1 LFU's) newest at the head, through sentinel nodes G and
// G + 1 (G the pool's size); count is the count it keeps, at the reference
// that evicted it. A free node's next is the next free one.
struct Ghost {
    std::uint32_t prev;
    std::uint32_t next;
    std::uint32_t id;
    std::uint32_t count;
    std::uint32_t at;
    std::uint32_t list;
};

// An entry of the LFU heap: a page's key when filed, its frame and the load
// it was filed in.
struct LfuEntry {
    std::uint64_t key;
    std::uint32_t frame;
    std::uint32_t loaded;
};

// The LFU heap is 4-ary, greatest key first: entry k's children are 4k + 1
// .. 4k + 4, none of greater key. Keys are distinct (no two references share
// a position), so the order of the top is the heap's whatever its shape.

// Restores the order for entry k, whose key may exceed its parent's.
void siftUp(BigVector<LfuEntry> &heap, std::size_t k)
{
    const LfuEntry e = heap[k];
    while (k > 0) {
        const std::size_t parent = (k - 1) / 4;
        if (heap[parent].key >= e.key)
            break;
        heap[k] = heap[parent];
        k = parent;
    }
    heap[k] = e;
}

// Restores the order for entry k, whose key may be below its children's.
void siftDown(BigVector<LfuEntry> &heap, std::size_t k)
{
    const LfuEntry e = heap[k];
    const std::size_t n = heap.size();
    for (;;) {
        const std::size_t first = 4 * k + 1;
        if (first >= n)
            break;
        std::size_t best = first;
        const std::size_t end = std::min(first + 4, n);
        for (std::size_t c = first + 1; c < end; c++)
            if (heap[c].key > heap[best].key)
                best = c;
        if (heap[best].key <= e.key)
            break;
        heap[k] = heap[best];
        k = best;
    }
    heap[k] = e;
}

// Takes out the top of a heap that is not empty.
void popTop(BigVector<LfuEntry> &heap)
{
    heap[0] = heap.back();
    heap.pop_back();
    if (!heap.empty())
        siftDown(heap, 0);
}

// The kernel's state. slot[id] is page id's frame (< N) while cached, N + g
// while in a history at ghost node g, NOWHERE otherwise; frames 0 ..
// resident-1 hold pages. Invariants: the recency log holds a stamp of every
// reference, in order, of which the live ones (the frame's last is the
// stamp's position) are the cached pages' latest references, so its oldest
// live entry is LRU's victim; the ones hold a stamp of the load of every
// cached page of count 1, in load order, onesLive of them live (count still 1
// and that load's last); every cached page of count 2 or more has one entry
// of its current load in the heap, whose key is at most its key now. Dead
// entries leave as they surface or when their store is compacted (the heap
// once it passes 2N). A history holds at most N nodes; the pool of ghost
// nodes is min(2N, distinct - N) large, as a page is cached, in one history,
// or nowhere.
struct LecarState {
    std::uint32_t frames;
    std::uint32_t resident = 0;
    BigVector<std::uint32_t> slot;
    BigVector<Use> use;
    StampQueue recency;
    StampQueue ones;
    std::uint32_t onesLive = 0;
    BigVector<LfuEntry> heap;
    BigVector<Ghost> ghost;
    std::uint32_t freeGhost = 0;
    std::uint32_t historySize[2] = {0, 0};
};

LecarState makeState(std::uint32_t distinct, std::uint32_t frames)
{
    LecarState s;
    s.frames = frames;
    s.slot.assign(distinct, NOWHERE);
    s.use.assign(frames, Use{0, 0, 0, 0});
    s.recency.entries.reserve(4 * std::size_t{frames});
    s.ones.entries.reserve(2 * std::size_t{frames});
    s.heap.reserve(2 * std::size_t{frames} + 1);
    const auto pool = static_cast<std::uint32_t>(std::min(2 * std::uint64_t{frames}, std::uint64_t{distinct - frames}));
    s.ghost.assign(std::size_t{pool} + 2, Ghost{0, 0, 0, 0, 0, 0});
    for (std::uint32_t g = 0; g < pool; g++)
        s.ghost[g].next = g + 1;
    for (std::uint32_t h = 0; h < 2; h++)
        s.ghost[pool + h] = Ghost{pool + h, pool + h, 0, 0, 0, h};
    return s;
}

// Takes ghost node g off its history and frees it.
void dropGhost(LecarState &s, std::uint32_t g)
{
    const Ghost &x = s.ghost[g];
    s.ghost[x.prev].next = x.next;
    s.ghost[x.next].prev = x.prev;
    s.historySize[x.list]--;
    s.ghost[g].next = s.freeGhost;
    s.freeGhost = g;
}

// Page id, evicted at position now with count count on the advice of history
// h's expert, enters the head of history h, whose oldest page is forgotten
// first when it holds N. The next to be forgotten, its place and the one
// after it are fetched ahead, for the next eviction on h's advice.
void remember(LecarState &s, std::uint32_t h, std::uint32_t id, std::uint32_t count, std::uint32_t now)
{
    const auto sentinel = static_cast<std::uint32_t>(s.ghost.size() - 2 + h);
    if (s.historySize[h] == s.frames) {
        const std::uint32_t oldest = s.ghost[sentinel].prev;
        s.slot[s.ghost[oldest].id] = NOWHERE;
        dropGhost(s, oldest);
    }
    const std::uint32_t g = s.freeGhost;
    s.freeGhost = s.ghost[g].next;
    const std::uint32_t first = s.ghost[sentinel].next;
    s.ghost[g] = Ghost{sentinel, first, id, count, now, h};
    s.ghost[first].prev = g;
    s.ghost[sentinel].next = g;
    s.historySize[h]++;
    s.slot[id] = s.frames + g;
    const Ghost &oldest = s.ghost[s.ghost[sentinel].prev];
    prefetch(&s.slot[oldest.id]);
    prefetch(&s.ghost[oldest.prev]);
}

// The LFU heap key of a cached page: the victim has the least (count, latest
// reference), which the complement puts at the top.
std::uint64_t lfuKey(const Use &u)
{
    return ~((std::uint64_t{u.count} << 32) | u.last);
}

// Files the page in frame f, of count 2 or more, in the heap; once the heap
// passes 2N entries it is rebuilt of its live ones, under their keys now.
void fileInHeap(LecarState &s, std::uint32_t f)
{
    s.heap.push_back(LfuEntry{lfuKey(s.use[f]), f, s.use[f].at});
    siftUp(s.heap, s.heap.size() - 1);
    if (s.heap.size() <= 2 * std::size_t{s.frames})
        return;
    std::size_t kept = 0;
    for (const LfuEntry &e : s.heap)
        if (s.use[e.frame].at == e.loaded)
            s.heap[kept++] = LfuEntry{lfuKey(s.use[e.frame]), e.frame, e.loaded};
    s.heap.resize(kept);
    for (std::size_t k = kept / 4 + 1; k-- > 0;)
        if (k < kept)
            siftDown(s.heap, k);
}

// Whether a stamp of the ones is of a cached page's load that still has
// count 1.
bool isLiveOne(const LecarState &s, Stamp e)
{
    const Use &u = s.use[e.frame];
    return u.count == 1 && u.last == e.at;
}

// Whether a stamp of the recency log is its frame's latest reference.
bool isLatest(const LecarState &s, Stamp e)
{
    return s.use[e.frame].last == e.at;
}

// The frame of the heap's least page, full frames and no live one, taken
// out. Hits raise a page's count and latest reference without touching the
// heap, so a live entry's key can only have fallen since it was filed. Dead
// tops are dropped, and a live top whose key is stale is filed again under
// its key now, until a top's key is current: that page is the true least, as
// no other page's key now is below its entry's.
std::uint32_t heapVictim(LecarState &s)
{
    for (;;) {
        LfuEntry &top = s.heap[0];
        const Use &u = s.use[top.frame];
        if (u.at != top.loaded) {
            popTop(s.heap);
            continue;
        }
        const std::uint64_t key = lfuKey(u);
        if (key == top.key) {
            const std::uint32_t f = top.frame;
            popTop(s.heap);
            return f;
        }
        top.key = key;
        siftDown(s.heap, 0);
    }
}

// The LFU victim's frame, full frames: the oldest live one, or else the
// heap's least, taken out. The heap's part stays out of line, so that the
// common case, a page of count 1, pays no call.
inline std::uint32_t lfuVictim(LecarState &s)
{
    if (s.onesLive > 0) {
        s.onesLive--;
        return dequeueLive(s.ones, s.use.data(), [&s](Stamp e) { return isLiveOne(s, e); });
    }
    return heapVictim(s);
}

// The faults and write-backs of one run.
template <bool Writes, bool Outcomes> Counts lecarRun(const Run &run)
{
    DirtyPages<Writes, Outcomes> dirty(run);
    Weights w = makeWeights(run);
    Rng rng = makeRng(run.params[2].whole);
    LecarState s = makeState(run.refs.distinct, run.frames);
    // Slots fetched AHEAD references ahead: 2.9x at 17.7M pages, 3.4x at 70.7M (1,000 frames); the slot's use or
    // ghost, NEAR ahead: 1.4x at 4.45M pages and 1M frames, none at 1,000 frames (kernels_bench lecar).
    constexpr std::size_t AHEAD = 24, NEAR = 10;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
        // The slice's own copies of what the loop reads or counts often,
        // kept in registers rather than reloaded through the captures.
        const std::uint32_t *refs = run.refs.refs;
        const std::size_t n = run.refs.n;
        const std::uint32_t frames = run.frames;
        const auto latest = [&s](Stamp e) { return isLatest(s, e); };
        const auto ghostSentinel = static_cast<std::uint32_t>(s.ghost.size() - 2);
        Rng draws = rng;
        std::uint64_t sliceFaults = 0;
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < n) {
                prefetch(&s.slot[refs[i + AHEAD]]);
                const std::uint32_t soon = s.slot[refs[i + NEAR]];
                prefetch(&s.use[std::min(soon, frames - 1)]);
                prefetch(&s.ghost[std::min(soon - frames, ghostSentinel)]);
            }
            const std::uint32_t id = refs[i];
            dirty.touch(id, i);
            const std::uint32_t at = s.slot[id];
            const auto now = static_cast<std::uint32_t>(i);
            if (at < frames) {
                Use &u = s.use[at];
                u.last = now;
                if (u.count++ == 1) {
                    s.onesLive--;
                    fileInHeap(s, at);
                }
                enqueue(s.recency, Stamp{at, now}, s.use.data(), latest);
                continue;
            }
            sliceFaults++;
            std::uint32_t count = 1;
            if (at != NOWHERE) {
                const std::uint32_t g = at - frames;
                const Ghost &x = s.ghost[g];
                charge(w, x.list == 0, i - x.at);
                count = x.count + 1;
                dropGhost(s, g);
            }
            std::uint32_t f;
            if (s.resident < frames) {
                f = s.resident++;
            } else {
                const bool byLru = rngUnit(draws) < w.lru;
                if (byLru) {
                    f = dequeueLive(s.recency, s.use.data(), latest);
                    s.onesLive -= s.use[f].count == 1 ? 1u : 0u;
                } else {
                    f = lfuVictim(s);
                }
                const std::uint32_t victim = s.use[f].id;
                dirty.evict(victim);
                remember(s, byLru ? 0 : 1, victim, s.use[f].count, now);
            }
            s.use[f] = Use{count, now, id, now};
            s.slot[id] = f;
            enqueue(s.recency, Stamp{f, now}, s.use.data(), latest);
            if (count == 1) {
                enqueue(s.ones, Stamp{f, now}, s.use.data(), [&s](Stamp e) { return isLiveOne(s, e); });
                s.onesLive++;
            } else {
                fileInHeap(s, f);
            }
        }
        faults += sliceFaults;
        rng = draws;
    });
    return Counts{faults, dirty.writebacks};
}

// An id in a history, the position of the reference that evicted it, and
// its count then.
struct Evicted {
    std::uint32_t id;
    std::uint64_t at;
    std::uint64_t count;
};

// The step version's histories, newest at the front: [0] LRU's, [1] LFU's;
// resumed is the count kept for the page now faulting (0 for none). The
// frames' counters are their LFU counts.
struct LecarHistories {
    Weights weights;
    std::deque<Evicted> history[2];
    std::uint64_t resumed = 0;
};

void lecarStart(FrameTable &t)
{
    t.rng = makeRng(t.run->params[2].whole);
    t.own = LecarHistories{makeWeights(*t.run), {}, 0};
}

// Before a fault: a page remembered in a history leaves it, its count kept
// for its load, and the expert that evicted it is charged.
void lecarBefore(FrameTable &t, std::uint64_t i, bool fault)
{
    if (!fault)
        return;
    auto &h = std::any_cast<LecarHistories &>(t.own);
    const std::uint32_t id = t.run->refs.refs[i];
    h.resumed = 0;
    for (int e = 0; e < 2; e++) {
        auto at = std::find_if(h.history[e].begin(), h.history[e].end(), [id](const Evicted &x) { return x.id == id; });
        if (at != h.history[e].end()) {
            charge(h.weights, e == 0, i - at->at);
            h.resumed = at->count;
            h.history[e].erase(at);
            return;
        }
    }
}

// The draw picks the expert: LRU's victim is the least recent frame, LFU's
// the least (count, latest reference). Its id and count enter its history.
std::uint32_t lecarVictim(FrameTable &t)
{
    auto &h = std::any_cast<LecarHistories &>(t.own);
    const bool byLru = rngUnit(t.rng) < h.weights.lru;
    const std::uint32_t victim =
        byLru ? firstFrame(t, [](const TableFrame &a, const TableFrame &b) { return a.lastUse < b.lastUse; })
              : firstFrame(t, [](const TableFrame &a, const TableFrame &b) {
                    return a.counter < b.counter || (a.counter == b.counter && a.lastUse < b.lastUse);
                });
    auto &history = h.history[byLru ? 0 : 1];
    history.push_front(Evicted{t.frames[victim].id, t.now, t.frames[victim].counter});
    if (history.size() > t.run->frames)
        history.pop_back();
    return victim;
}

// After each reference: the page's count goes up by one, from its kept count
// (or 0) when just loaded.
void lecarAfter(FrameTable &t, std::uint64_t i)
{
    auto &h = std::any_cast<LecarHistories &>(t.own);
    const std::uint32_t id = t.run->refs.refs[i];
    for (TableFrame &f : t.frames)
        if (f.id == id) {
            f.counter = (f.loaded == i ? h.resumed : f.counter) + 1;
            return;
        }
}

const ParamDef LECAR_PARAMS[] = {
    {.name = "rate",
     .kind = ParamKind::real,
     .help = "the learning rate",
     .realDefault = 0.45,
     .realLeast = 0,
     .realMost = 64},
    {.name = "discount",
     .kind = ParamKind::real,
     .help = "the regret of an eviction as many references old as there are frames",
     .realDefault = 0.005,
     .realLeast = 0.000001,
     .realMost = 1},
    {.name = "seed", .kind = ParamKind::whole, .help = "seed of the draws (default: --seed)", .wholeDefault = 1},
};

} // namespace

extern const PolicyDef LECAR_POLICY = {
    .name = "lecar",
    .family = PolicyFamily::research,
    .summary = "LRU's or LFU's victim, the expert drawn by weights that regret moves",
    .params = LECAR_PARAMS,
    .kernel = splitOnWritesAndOutcomes<lecarRun<false, false>, lecarRun<true, false>, lecarRun<false, true>,
                                       lecarRun<true, true>>,
    .tableVictim = lecarVictim,
    .tableStart = lecarStart,
    .tableBefore = lecarBefore,
    .tableAfter = lecarAfter,
    .shows = SHOWS_COUNTER | SHOWS_LAST_USE,
    .counterName = "frequency",
};
