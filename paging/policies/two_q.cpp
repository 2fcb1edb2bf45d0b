// 2Q, the full version (Johnson and Shasha, "2Q: A Low Overhead High
// Performance Buffer Management Replacement Algorithm", VLDB 1994).
//
// Resident pages are in one of two queues: A1in, a FIFO of pages referenced
// once since they came in, and Am, an LRU list of pages that came back while
// remembered. A1out, a FIFO of page ids with no frames, remembers the pages
// that A1in gave up; it holds at most Kout ids. Heads are the newest ends.
// - A hit in Am moves the page to Am's head; a hit in A1in changes nothing
//   (the paper's correlated references).
// - A fault on a page remembered in A1out takes its id out of A1out and, once
//   a frame is found, puts the page at Am's head; a fault on any other page
//   puts it at A1in's head. New pages always enter A1in.
// - While a frame is free the page takes it. With every frame full the
//   paper's reclaimfor chooses the victim before the page comes in: when
//   |A1in| > Kin, A1in's tail goes and its id enters A1out's head (A1out's
//   tail id is forgotten once A1out holds more than Kout); otherwise Am's
//   tail goes and is not remembered.
// Ties cannot arise: each queue has one tail. The modified bit plays no part.
//
// Parameters: kin, A1in's threshold as a share of the frames (0.25, the
// paper's 25%), and kout, A1out's length as a share of the frames (0.5, the
// paper's 50%), both reals in [0, 1]. With F frames, Kin = floor(kin F + 1/2)
// and Kout = floor(kout F + 1/2) (halves round up). The test is the paper's
// strict |A1in| > Kin, made before the new page enters, so A1in may hold
// Kin + 1 pages after a load, and while the frames fill every new page
// enters A1in whatever Kin is. Nothing is reserved at tiny frame counts:
// with Kin = 0 (one frame, or kin = 0) A1in gives up its page at every fault
// while it has one; Am gets frames only as remembered pages come back, and
// when Am is empty at a fault, which with every frame full happens only if
// Kin >= F (e.g. kin = 1), A1in's tail goes (the paper's pseudo-code would
// take Am's tail, which does not exist). Kout = 0 remembers nothing, which
// makes every page an A1in page: fifo.
//
// The step table shows each frame's queue as a counter: 1 for A1in, 2 for Am.
//
// Cost: O(1) per reference: the three queues are doubly linked lists through
// one array of nodes indexed by page id. The step version keeps the queues as
// plain lists of ids and costs O(frames) per reference.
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

// Where a page is; a page is in at most one queue. The queues are lists
// 1 .. 3 (list 0 is unused, so that the step table's counter shows a queue's
// number), a list's head the queue's head.
enum Queue : std::uint8_t { A1IN = 1, AM = 2, A1OUT = 3, NOWHERE = NO_LIST };

// The faults and write-backs of one run.
template <bool Writes, bool Outcomes> Counts twoQRun(const Run &run)
{
    const std::uint64_t kin = shareOf(run.params[0].real, run.frames);
    const std::uint64_t kout = shareOf(run.params[1].real, run.frames);
    DirtyPages<Writes, Outcomes> dirty(run);
    IdLists q = makeIdLists(run.refs.distinct, 4);
    // Nodes fetched 12 references ahead: 2.1x at 4.45M pages, 2.0x at 17.7M, 1.2x at 200K (kernels_bench two_q).
    constexpr std::size_t AHEAD = 12;
    std::uint32_t resident = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < run.refs.n)
                prefetch(&q.node[run.refs.refs[i + AHEAD]]);
            const std::uint32_t id = run.refs.refs[i];
            dirty.touch(id, i);
            const std::uint8_t where = q.node[id].list;
            if (where == AM) {
                if (idHead(q, AM) != id) {
                    idUnlink(q, id);
                    idPushHead(q, AM, id);
                }
                continue;
            }
            if (where == A1IN)
                continue;
            faults++;
            if (where == A1OUT)
                idUnlink(q, id);
            if (resident < run.frames) {
                resident++;
            } else if (q.size[A1IN] > kin || q.size[AM] == 0) {
                const std::uint32_t victim = idPopTail(q, A1IN);
                dirty.evict(victim);
                idPushHead(q, A1OUT, victim);
                if (q.size[A1OUT] > kout)
                    idPopTail(q, A1OUT);
            } else {
                const std::uint32_t victim = idPopTail(q, AM);
                dirty.evict(victim);
            }
            idPushHead(q, where == A1OUT ? AM : A1IN, id);
        }
    });
    return Counts{faults, dirty.writebacks};
}

// The step version's queues, heads at the front: a1in and am hold the
// resident pages between them, a1out at most kout ids of pages that are not;
// toAm says the page now faulting was remembered in A1out.
struct TwoQLists {
    std::deque<std::uint32_t> a1in;
    std::deque<std::uint32_t> am;
    std::deque<std::uint32_t> a1out;
    std::uint64_t kin;
    std::uint64_t kout;
    bool toAm = false;
};

void twoQStart(FrameTable &t)
{
    t.own = TwoQLists{
        {}, {}, {}, shareOf(t.run->params[0].real, t.run->frames), shareOf(t.run->params[1].real, t.run->frames)};
}

// Before a fault: the page's id leaves A1out, if it is there.
void twoQBefore(FrameTable &t, std::uint64_t i, bool fault)
{
    auto &l = std::any_cast<TwoQLists &>(t.own);
    if (fault)
        l.toAm = removeFrom(l.a1out, t.run->refs.refs[i]);
}

// reclaimfor: A1in's tail, remembered in A1out, when A1in is over Kin or Am
// is empty; else Am's tail.
std::uint32_t twoQVictim(FrameTable &t)
{
    auto &l = std::any_cast<TwoQLists &>(t.own);
    if (l.a1in.size() > l.kin || l.am.empty()) {
        const std::uint32_t victim = l.a1in.back();
        l.a1in.pop_back();
        l.a1out.push_front(victim);
        if (l.a1out.size() > l.kout)
            l.a1out.pop_back();
        return frameOfId(t, victim);
    }
    const std::uint32_t victim = l.am.back();
    l.am.pop_back();
    return frameOfId(t, victim);
}

// After each reference: a page just loaded enters Am (when remembered) or
// A1in; a hit in Am goes to Am's head. The frame's counter shows its queue.
void twoQAfter(FrameTable &t, std::uint64_t i)
{
    auto &l = std::any_cast<TwoQLists &>(t.own);
    const std::uint32_t id = t.run->refs.refs[i];
    TableFrame &f = t.frames[frameOfId(t, id)];
    if (f.loaded == i) {
        (l.toAm ? l.am : l.a1in).push_front(id);
        f.counter = l.toAm ? AM : A1IN;
    } else if (removeFrom(l.am, id)) {
        l.am.push_front(id);
    }
}

const ParamDef TWO_Q_PARAMS[] = {
    {.name = "kin",
     .kind = ParamKind::real,
     .help = "A1in's threshold as a share of the frames",
     .realDefault = 0.25,
     .realLeast = 0,
     .realMost = 1},
    {.name = "kout",
     .kind = ParamKind::real,
     .help = "A1out's length (ids remembered) as a share of the frames",
     .realDefault = 0.5,
     .realLeast = 0,
     .realMost = 1},
};

} // namespace

extern const PolicyDef TWO_Q_POLICY = {
    .name = "2q",
    .family = PolicyFamily::research,
    .summary = "A1in's oldest while A1in passes kin (remembered in A1out), else Am's least recent",
    .rule = "puts a new page in a FIFO queue A1in, and a page remembered in A1out (of up to kout = {kout} of the "
            "frames, rounded, halves up) in an LRU list Am. While A1in holds more than kin = {kin} of the frames "
            "(rounded, halves up), it evicts A1in's oldest page and remembers it in A1out; otherwise it evicts Am's "
            "least recent page.",
    .params = TWO_Q_PARAMS,
    .kernel = splitOnWritesAndOutcomes<twoQRun<false, false>, twoQRun<true, false>, twoQRun<false, true>,
                                       twoQRun<true, true>>,
    .tableVictim = twoQVictim,
    .tableStart = twoQStart,
    .tableBefore = twoQBefore,
    .tableAfter = twoQAfter,
    .shows = SHOWS_COUNTER,
    .counterName = "queue (1 A1in, 2 Am)",
};
