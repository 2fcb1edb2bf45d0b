// S3-FIFO (Yang, Zhang, Qiu, Yue and Vinayak, "FIFO queues are all you need
// for cache eviction", SOSP 2023), as the paper's Algorithm 1 gives it.
//
// Resident pages are in one of two FIFO queues: S, the small queue, and M,
// the main queue. G, a FIFO of page ids with no frames, remembers the pages
// that S gave up; it holds at most Tg ids. Heads are the newest ends. Every
// resident page has a frequency: 0 when it is loaded and when it moves from S
// to M (the paper clears the access bits during the move), raised by one at
// each hit up to cap (two bits: 3).
// - A hit raises the page's frequency, unless it is at cap; nothing moves.
// - A fault on a page remembered in G takes its id out of G and, once a
//   frame is found, puts the page at M's head; a fault on any other page
//   puts it at S's head. G is looked at when the fault happens: the paper's
//   pseudo-code looks after the eviction, which can then forget the very page
//   that is coming back.
// - While a frame is free the page takes it. With every frame full exactly
//   one page leaves, chosen before the page comes in: from S when |S| >= Ts,
//   else from M.
//   From S: its tail is taken off. A tail whose frequency is above move (1:
//   the pseudo-code's t.freq > 1, i.e. hit at least twice while in S) goes to
//   M's head with frequency 0 and the next tail is tried, except that when M
//   then holds more than F - Ts pages, M evicts (below) and that is the
//   fault's eviction. The first other tail is the victim, and its id enters
//   G's head (G forgets its tail id once it holds more than Tg). Should every
//   page of S move so, M evicts. (The pseudo-code goes on taking S's tails
//   after M evicted for a move, freeing two frames for one fault; in demand
//   paging a fault evicts exactly one page.)
//   From M: a tail whose frequency is above 0 goes back to M's head with its
//   frequency lowered by one (lazy promotion), and the next tail is tried;
//   the first tail of frequency 0 is the victim and is not remembered.
// Ties cannot arise: each queue has one tail. The modified bit plays no part.
//
// Parameters: small, S's share of the frames (0.1, the paper's 10%); ghost,
// G's length in ids as a share of the frames (0.9: as many ids as M's 90% of
// the frames, the paper's G); cap, the highest frequency (3); move, the
// frequency an S page must pass to move to M (1). With F frames Ts =
// min(F, floor(small F + 1/2)) and Tg = floor(ghost F + 1/2) (halves round
// up). Nothing is reserved at tiny frame counts: Ts = 0 (F < 5 with the
// defaults) acts as Ts = 1, as either way S gives up a page whenever it has
// one; Ts = F lets S evict only once it holds every frame, and every move
// then makes M evict; Tg = 0 remembers nothing.
//
// The step table shows each frame's frequency.
//
// Cost: O(1) per reference amortised: S and M are rings of ids (pages leave
// them only at their tails) and G a doubly linked list through an array of
// nodes indexed by page id. Each trip of a page round M spends a unit of
// frequency that a hit paid for, and each page moves from S to M at most once
// a load. The step version keeps the queues as plain lists of ids and costs
// O(frames) per reference, amortised likewise.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/prefetch.h"
#include "policies/id_lists.h"
#include "policies/policy.h"
#include "policies/policy_util.h"

namespace {

// The sizes and thresholds of one run, from its parameters.
struct S3Sizes {
    std::uint64_t small; // Ts: S gives up a page while it holds at least this many
    std::uint64_t main;  // F - Ts: M evicts once a move takes it past this
    std::uint64_t ghost; // Tg: G holds at most this many ids
    std::uint32_t cap;   // the highest frequency
    std::uint32_t move;  // an S page moves to M when its frequency is above this
};

S3Sizes s3Sizes(const Run &run)
{
    const std::uint64_t small = std::min<std::uint64_t>(run.frames, shareOf(run.params[0].real, run.frames));
    return S3Sizes{small, run.frames - small, shareOf(run.params[1].real, run.frames),
                   static_cast<std::uint32_t>(run.params[2].whole), static_cast<std::uint32_t>(run.params[3].whole)};
}

// Where a page is; a page is in at most one queue. G is list GHOST of the
// kernel's IdLists; S and M are rings, and a page in one has list SMALL or
// MAIN, which name no list (it is never unlinked while there). A resident
// page's node mark is its frequency.
enum Queue : std::uint8_t { GHOST = 0, SMALL = 1, MAIN = 2, NOWHERE = NO_LIST };

// A FIFO of ids in a circular array of fixed capacity: size ids from
// buf[oldest] on, wrapping round.
struct Ring {
    std::vector<std::uint32_t> buf;
    std::size_t oldest = 0;
    std::size_t size = 0;
};

// Adds id as the newest; the ring must not be full.
void ringPush(Ring &r, std::uint32_t id)
{
    std::size_t at = r.oldest + r.size;
    if (at >= r.buf.size())
        at -= r.buf.size();
    r.buf[at] = id;
    r.size++;
}

// Takes off and returns the oldest id; the ring must not be empty.
std::uint32_t ringPop(Ring &r)
{
    const std::uint32_t id = r.buf[r.oldest];
    r.oldest = r.oldest + 1 == r.buf.size() ? 0 : r.oldest + 1;
    r.size--;
    return id;
}

// The kernel's queues. Invariant: |S| + |M| is the number of resident pages,
// at most F; G holds at most Tg ids between references.
struct S3Queues {
    S3Sizes sizes;
    IdLists lists;
    Ring small;
    Ring main;
};

// Puts id, resident no more, at G's head, forgetting G's tail id if G is
// then too long.
void remember(S3Queues &q, std::uint32_t id)
{
    idPushHead(q.lists, GHOST, id);
    if (q.lists.size[GHOST] > q.sizes.ghost)
        idPopTail(q.lists, GHOST);
}

// M's eviction; M must not be empty. Returns the victim, now in no queue.
std::uint32_t evictMain(S3Queues &q)
{
    for (;;) {
        const std::uint32_t id = ringPop(q.main);
        IdNode &n = q.lists.node[id];
        if (n.mark == 0) {
            n.list = NOWHERE;
            return id;
        }
        n.mark--;
        ringPush(q.main, id);
    }
}

// One eviction with every frame full, S's or M's by the sizes of S and M.
// Returns the victim: in G when S gave it up, else in no queue.
std::uint32_t evictOne(S3Queues &q)
{
    if (q.small.size >= q.sizes.small)
        while (q.small.size > 0) {
            const std::uint32_t id = ringPop(q.small);
            IdNode &n = q.lists.node[id];
            if (n.mark <= q.sizes.move) {
                remember(q, id);
                return id;
            }
            n.mark = 0;
            n.list = MAIN;
            ringPush(q.main, id);
            if (q.main.size > q.sizes.main)
                break;
        }
    return evictMain(q);
}

// The faults and write-backs of one run.
template <bool Writes, bool Outcomes> Counts s3fifoRun(const Run &run)
{
    DirtyPages<Writes, Outcomes> dirty(run);
    S3Queues q{s3Sizes(run), makeIdLists(run.refs.distinct, 1), Ring{std::vector<std::uint32_t>(run.frames)},
               Ring{std::vector<std::uint32_t>(run.frames)}};
    // Nodes fetched 12 references ahead: 2.5x at 17.7M pages, 2.0x at 4.45M, 1.1x at 200K (kernels_bench s3fifo).
    constexpr std::size_t AHEAD = 12;
    std::uint64_t resident = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < run.refs.n)
                prefetch(&q.lists.node[run.refs.refs[i + AHEAD]]);
            const std::uint32_t id = run.refs.refs[i];
            dirty.touch(id, i);
            const std::uint8_t where = q.lists.node[id].list;
            if (where == SMALL || where == MAIN) {
                IdNode &n = q.lists.node[id];
                if (n.mark < q.sizes.cap)
                    n.mark++;
                continue;
            }
            faults++;
            if (where == GHOST)
                idUnlink(q.lists, id);
            if (resident < run.frames) {
                resident++;
            } else {
                dirty.evict(evictOne(q));
            }
            IdNode &n = q.lists.node[id];
            n.mark = 0;
            n.list = where == GHOST ? MAIN : SMALL;
            ringPush(where == GHOST ? q.main : q.small, id);
        }
    });
    return Counts{faults, dirty.writebacks};
}

// The step version's queues, heads at the front; toMain says the page now
// faulting was remembered in G. Frequencies are the frames' counters.
struct S3Lists {
    S3Sizes sizes;
    std::deque<std::uint32_t> small;
    std::deque<std::uint32_t> main;
    std::deque<std::uint32_t> ghost;
    bool toMain = false;
};

void s3fifoStart(FrameTable &t)
{
    t.own = S3Lists{s3Sizes(*t.run), {}, {}, {}};
}

// Before a fault: the page's id leaves G, if it is there.
void s3fifoBefore(FrameTable &t, std::uint64_t i, bool fault)
{
    auto &l = std::any_cast<S3Lists &>(t.own);
    if (fault)
        l.toMain = removeFrom(l.ghost, t.run->refs.refs[i]);
}

// M's tails go round while their frequency is above 0, each losing one; the
// first at 0 is the victim.
std::uint32_t s3fifoMainVictim(FrameTable &t, S3Lists &l)
{
    for (;;) {
        const std::uint32_t id = l.main.back();
        l.main.pop_back();
        TableFrame &f = t.frames[frameOfId(t, id)];
        if (f.counter == 0)
            return frameOfId(t, id);
        f.counter--;
        l.main.push_front(id);
    }
}

// S's tails move to M while their frequency is above move, until one is
// given up (remembered in G) or a move takes M past its share, when M
// evicts; M evicts too when S is below Ts or runs out.
std::uint32_t s3fifoVictim(FrameTable &t)
{
    auto &l = std::any_cast<S3Lists &>(t.own);
    if (l.small.size() >= l.sizes.small)
        while (!l.small.empty()) {
            const std::uint32_t id = l.small.back();
            l.small.pop_back();
            TableFrame &f = t.frames[frameOfId(t, id)];
            if (f.counter <= l.sizes.move) {
                l.ghost.push_front(id);
                if (l.ghost.size() > l.sizes.ghost)
                    l.ghost.pop_back();
                return frameOfId(t, id);
            }
            f.counter = 0;
            l.main.push_front(id);
            if (l.main.size() > l.sizes.main)
                break;
        }
    return s3fifoMainVictim(t, l);
}

// After each reference: a page just loaded enters M (when remembered) or S
// with frequency 0; a hit raises the frequency up to cap.
void s3fifoAfter(FrameTable &t, std::uint64_t i)
{
    auto &l = std::any_cast<S3Lists &>(t.own);
    const std::uint32_t id = t.run->refs.refs[i];
    TableFrame &f = t.frames[frameOfId(t, id)];
    if (f.loaded == i) {
        (l.toMain ? l.main : l.small).push_front(id);
        f.counter = 0;
    } else if (f.counter < l.sizes.cap) {
        f.counter++;
    }
}

const ParamDef S3FIFO_PARAMS[] = {
    {.name = "small",
     .kind = ParamKind::real,
     .help = "the small queue's share of the frames",
     .realDefault = 0.1,
     .realLeast = 0,
     .realMost = 1},
    {.name = "ghost",
     .kind = ParamKind::real,
     .help = "the ghost queue's length (ids remembered) as a share of the frames",
     .realDefault = 0.9,
     .realLeast = 0,
     .realMost = 10},
    {.name = "cap",
     .kind = ParamKind::whole,
     .help = "the highest frequency a page's hits count to",
     .wholeDefault = 3,
     .wholeLeast = 1,
     .wholeMost = 255},
    {.name = "move",
     .kind = ParamKind::whole,
     .help = "the frequency a small-queue page must pass to move to the main queue",
     .wholeDefault = 1,
     .wholeLeast = 0,
     .wholeMost = 255},
};

} // namespace

extern const PolicyDef S3FIFO_POLICY = {
    .name = "s3fifo",
    .family = PolicyFamily::research,
    .summary = "the small FIFO's oldest page hit at most once (remembered), else the main FIFO's first at frequency 0",
    .rule = "puts a new page in a small FIFO queue S of small = {small} of the frames, and a page remembered in a "
            "ghost queue G (of ghost = {ghost} times the frames) in a main FIFO queue M; each hit raises a page's "
            "frequency, up to {cap}. While S holds its share it evicts S's oldest page and remembers it in G, but a "
            "page whose frequency is above {move} moves to M instead; otherwise it evicts M's oldest page of "
            "frequency 0, each older page going back to M's head with its frequency lowered by one.",
    .params = S3FIFO_PARAMS,
    .kernel = splitOnWritesAndOutcomes<s3fifoRun<false, false>, s3fifoRun<true, false>, s3fifoRun<false, true>,
                                       s3fifoRun<true, true>>,
    .tableVictim = s3fifoVictim,
    .tableStart = s3fifoStart,
    .tableBefore = s3fifoBefore,
    .tableAfter = s3fifoAfter,
    .shows = SHOWS_COUNTER,
    .counterName = "frequency",
};
