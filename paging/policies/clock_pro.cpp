// CLOCK-Pro (Jiang, Chen and Zhang, "CLOCK-Pro: An Effective Improvement of
// the CLOCK Replacement", USENIX ATC 2005).
//
// With m frames, every page is hot or cold; a cold page is resident or not,
// and is in its test period or not (a non-resident page always is). The hot
// pages, the resident cold pages and the non-resident pages in their test
// period form one clock, ordered by recency: from HANDhot's position, the
// oldest, round to the list head just behind it, the newest. A page put at
// the head becomes the newest; HANDhot moving past an entry leaves it at the
// head (the clock turns under the hand, as the paper says). Each hand rests
// on the oldest entry of its kind, as the paper defines them: HANDhot on the
// oldest hot page, HANDcold on the oldest resident cold page, HANDtest on the
// oldest cold page in its test period. A resident page has a reference bit
// R, set by every hit; a page comes in with R clear, its first reference
// being the fault.
//
// mc, the target number of resident cold pages, leaves m - mc frames to hot
// pages. It starts at 1 and stays in [1, m - 1] (at 1 with one frame). A
// cold page found accessed in its test period raises it by one; a test
// period that ends without a re-access (of a non-resident page, or of a
// resident one whose R is clear) lowers it by one.
//
// The hands' moves:
// - HANDcold, for a free frame, takes the oldest resident cold page:
//   R clear: the page is evicted; in its test period it stays on the clock
//     as non-resident, otherwise it leaves the clock. The move ends.
//   R set, in its test period: R is cleared and the page turns hot and goes
//     to the head; mc rises, and HANDhot moves while more than m - mc pages
//     are hot. The hand goes on.
//   R set, out of its test period: R is cleared and the page goes to the
//     head, starting a new test period. The hand goes on.
// - HANDhot, to turn one hot page cold, first passes every entry older than
//   the oldest hot page (there are such entries only before it first moves,
//   and with one frame), then takes the oldest hot page:
//   R set: R is cleared and the hand passes it, then goes on to the next hot
//     page, passing the cold entries between, and repeats there;
//   R clear: the page turns cold, out of test, and the hand passes it and
//     goes on to the next hot page, passing the cold entries between; the
//     move ends there. With no hot page left it passes every other entry once
//     and ends at the page it turned cold.
//   Passing a cold entry ends its test period (lowering mc as above); a
//   non-resident one leaves the clock.
// - HANDtest, while more than m non-resident pages are on the clock, ends
//   the test period of the oldest cold page in one (lowering mc as above); a
//   non-resident one leaves the clock.
// A fault with every frame full first runs HANDcold. Then a page that is on
// the clock (non-resident, in its test period) leaves its entry and comes in
// hot at the head, R clear; mc rises and HANDhot moves while more than m - mc
// pages are hot. Any other page comes in cold at the head, in its test
// period, R clear. Last, HANDtest moves if more than m pages are
// non-resident. While a frame is free the page comes in the same way without
// HANDcold. A hit sets R and nothing else. Ties cannot arise: every hand
// takes the one oldest entry of its kind. The modified bit plays no part.
//
// Where the paper leaves details open: mc's start and range are as above;
// the hands moving "at different speeds" is HANDhot moving until at most
// m - mc pages are hot; a page comes in with R clear; a cold page HANDcold
// finds referenced out of its test period starts a new one (without it a
// resident cold page could never turn hot); HANDhot passing a referenced
// cold page in its test period ends the period without lowering mc and
// leaves R for HANDcold; entries older than the first hot page are passed at
// HANDhot's first move; a page on the clock is looked for after HANDcold's
// move, which may have removed it.
//
// The step table shows R and each frame's status as a counter: 2 for hot, 1
// for cold in its test period, 0 for cold out of it.
//
// Cost: the kernel keeps the clock as three rings of (page, stamp) entries
// in stamp order, a stamp coming from a counter whenever an entry goes to
// the head or HANDhot passes it: the hot pages and the resident cold pages,
// which leave only at the oldest end, and the cold pages in their test
// period, resident or not, whose entries that end early are dropped lazily.
// Per page it keeps one byte of flags and its position in the test ring.
// Each step of HANDcold evicts a page or clears an R set by a hit, each step
// of HANDtest ends a test period that a fault or HANDcold began, and each
// step of HANDhot over a hot page clears an R or turns the page cold (once
// for each page turned hot), and over a cold page in test ends its period:
// O(1) amortised. HANDhot also passes resident cold pages out of test, at
// most mc of them in a turn in which it passes at least m - mc hot pages, so
// the whole is O(1 + mc / (m - mc)) per reference amortised. The step
// version keeps the clock as one plain list of entries and costs O(m) per
// step of a hand.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/prefetch.h"
#include "policies/policy.h"
#include "policies/policy_util.h"

namespace {

// A page's flags in the kernel: its kind in the low two bits, TEST while it
// is in its test period (always for GHOST), REF its reference bit.
enum Flag : std::uint8_t { NONE = 0, HOT = 1, COLD = 2, GHOST = 3, KIND = 3, TEST = 4, REF = 8 };

// An entry of a ring: a page and its stamp, its position on the clock.
struct Slot {
    std::uint32_t id;
    std::uint64_t stamp;
};

// Entries at positions front .. back - 1, counted from the start; position
// p is in slot p & mask, and back - front never exceeds the ring's size.
struct Ring {
    std::vector<Slot> slot;
    std::uint64_t mask;
    std::uint64_t front = 0;
    std::uint64_t back = 0;
};

// A ring of at least least slots.
Ring makeRing(std::uint64_t least)
{
    std::uint64_t size = 1;
    while (size < least)
        size *= 2;
    return Ring{std::vector<Slot>(size), size - 1};
}

const Slot &oldest(const Ring &r)
{
    return r.slot[r.front & r.mask];
}

// Appends an entry; the ring is not full.
void append(Ring &r, std::uint32_t id, std::uint64_t stamp)
{
    r.slot[r.back++ & r.mask] = Slot{id, stamp};
}

// The kernel's clock. The hot pages and the resident cold pages are rings
// in stamp order, whose entries leave only at the oldest end. The test ring
// holds an entry for every page in its test period, in stamp order, and
// entries left by pages whose period ended early: the entry at position p
// is live while its page's flags have TEST and testAt[page] == p; the others
// are skipped at the oldest end. Past the oldest live entry every dead one
// was left by a page that turned hot since and is still hot (HANDhot would
// pass the live entry before moving such a page), so from there the ring
// holds at most m entries of resident pages, hot or cold, m + 1 of
// non-resident ones and the one being added: 2m + 2 slots are enough. Every
// stamp differs; once HANDhot has turned a page cold, no entry is older than
// the oldest hot page.
struct Clock {
    std::vector<std::uint8_t> flag;
    std::vector<std::uint64_t> testAt;
    Ring hot;
    Ring cold;
    Ring test;
    std::uint32_t frames;
    std::uint32_t mcMost;
    std::uint32_t mc = 1;
    std::uint64_t ghosts = 0; // non-resident pages
    std::uint64_t now = 0;    // the latest stamp
};

std::uint64_t hotCount(const Clock &c)
{
    return c.hot.back - c.hot.front;
}

// Whether the test ring's entry at position p is live.
bool live(const Clock &c, std::uint64_t p)
{
    const std::uint32_t id = c.test.slot[p & c.test.mask].id;
    return (c.flag[id] & TEST) && c.testAt[id] == p;
}

// Skips the dead entries at the test ring's oldest end; says whether a live
// one is left.
bool liveTest(Clock &c)
{
    while (c.test.front != c.test.back && !live(c, c.test.front))
        c.test.front++;
    return c.test.front != c.test.back;
}

// Puts id, just stamped, in the test ring, after its dead entries at the
// oldest end.
void enterTest(Clock &c, std::uint32_t id)
{
    c.testAt[id] = c.test.back;
    liveTest(c);
    append(c.test, id, c.now);
}

void raiseMc(Clock &c)
{
    c.mc = std::min(c.mc + 1, c.mcMost);
}

void lowerMc(Clock &c)
{
    c.mc = std::max(c.mc - 1, 1u);
}

// HANDhot passes every cold entry older than bound, in order: a test period
// ends, a non-resident entry leaves the clock, a resident one goes to the
// head.
void passColdOlderThan(Clock &c, std::uint64_t bound)
{
    while (c.cold.front != c.cold.back && oldest(c.cold).stamp < bound) {
        const std::uint32_t e = oldest(c.cold).id;
        c.cold.front++;
        if (c.flag[e] & TEST) {
            if (!(c.flag[e] & REF))
                lowerMc(c);
            c.flag[e] = static_cast<std::uint8_t>(c.flag[e] & ~TEST);
        }
        append(c.cold, e, ++c.now);
    }
    while (liveTest(c) && oldest(c.test).stamp < bound) {
        c.flag[oldest(c.test).id] = NONE;
        c.test.front++;
        c.ghosts--;
        lowerMc(c);
    }
}

// One move of HANDhot: one hot page turns cold. There is a hot page.
void handHot(Clock &c)
{
    passColdOlderThan(c, oldest(c.hot).stamp);
    for (;;) {
        const std::uint32_t h = oldest(c.hot).id;
        c.hot.front++;
        if (c.flag[h] & REF) {
            c.flag[h] = HOT;
            append(c.hot, h, ++c.now);
            passColdOlderThan(c, oldest(c.hot).stamp);
            continue;
        }
        c.flag[h] = COLD;
        append(c.cold, h, ++c.now);
        passColdOlderThan(c, c.hot.front == c.hot.back ? c.now : oldest(c.hot).stamp);
        return;
    }
}

// HANDhot moves while more than m - mc pages are hot.
void balanceHot(Clock &c)
{
    while (hotCount(c) > c.frames - c.mc)
        handHot(c);
}

// One move of HANDcold: the page it evicts. Every frame is full.
std::uint32_t handCold(Clock &c)
{
    for (;;) {
        const std::uint32_t e = oldest(c.cold).id;
        c.cold.front++;
        prefetch(&c.flag[oldest(c.cold).id]);
        const std::uint8_t f = c.flag[e];
        if (!(f & REF)) {
            c.flag[e] = f & TEST ? GHOST | TEST : NONE;
            c.ghosts += (f & TEST) != 0;
            return e;
        }
        if (f & TEST) {
            c.flag[e] = HOT;
            append(c.hot, e, ++c.now);
            raiseMc(c);
            balanceHot(c);
        } else {
            c.flag[e] = COLD | TEST;
            append(c.cold, e, ++c.now);
            enterTest(c, e);
        }
    }
}

// HANDtest's moves while more than m pages are non-resident.
void trimGhosts(Clock &c)
{
    // Pages fetched 8 test entries ahead: 2.9x at 17.7M pages and 1M frames, 1.07x at 4.45M, none at 1,000 frames
    // (kernels_bench clock_pro).
    constexpr std::uint64_t AHEAD = 8;
    while (c.ghosts > c.frames) {
        liveTest(c);
        const std::uint32_t t = oldest(c.test).id;
        c.test.front++;
        const std::uint32_t ahead = c.test.slot[(c.test.front + AHEAD) & c.test.mask].id;
        prefetch(&c.flag[ahead]);
        prefetch(&c.testAt[ahead]);
        if ((c.flag[t] & KIND) == GHOST) {
            c.flag[t] = NONE;
            c.ghosts--;
            lowerMc(c);
        } else {
            if (!(c.flag[t] & REF))
                lowerMc(c);
            c.flag[t] = static_cast<std::uint8_t>(c.flag[t] & ~TEST);
        }
    }
}

// The faults and write-backs of one run.
template <bool Writes, bool Outcomes> Counts clockProRun(const Run &run)
{
    const std::uint32_t frames = run.frames;
    DirtyPages<Writes, Outcomes> dirty(run);
    Clock c{std::vector<std::uint8_t>(run.refs.distinct, NONE),
            std::vector<std::uint64_t>(run.refs.distinct),
            makeRing(frames),
            makeRing(frames),
            makeRing(2 * std::uint64_t{frames} + 2),
            frames,
            frames > 1 ? frames - 1 : 1};
    // The flags of the page AHEAD references on are fetched early, then, for
    // a page that will fault, the test ring's position it will write, NEARER
    // references early (kernels_bench clock_pro, 1,000 frames). The flags: 1.4x
    // at 4.45M and 17.7M pages, none at 200K. The position, which reads the
    // page's flag to know, only from 4M pages (fetchesAhead): 1.5x at 4.45M
    // and 17.7M pages; at 200K and 1M it made the kernel 1.3x to 1.5x slower.
    constexpr std::size_t AHEAD = 16;
    constexpr std::size_t NEARER = 8;
    const bool fetchTestAt = fetchesAhead(run, 8);
    std::uint32_t resident = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < run.refs.n)
                prefetch(&c.flag[run.refs.refs[i + AHEAD]]);
            if (fetchTestAt && i + NEARER < run.refs.n) {
                const std::uint32_t nearer = run.refs.refs[i + NEARER];
                const std::uint8_t kind = c.flag[nearer] & KIND;
                if (kind != HOT && kind != COLD)
                    prefetch(&c.testAt[nearer]);
            }
            const std::uint32_t id = run.refs.refs[i];
            dirty.touch(id, i);
            const std::uint8_t kind = c.flag[id] & KIND;
            if (kind == HOT || kind == COLD) {
                c.flag[id] |= REF;
                continue;
            }
            faults++;
            if (resident < frames) {
                resident++;
            } else {
                dirty.evict(handCold(c));
            }
            if ((c.flag[id] & KIND) == GHOST) {
                c.ghosts--;
                c.flag[id] = HOT;
                append(c.hot, id, ++c.now);
                raiseMc(c);
                balanceHot(c);
            } else {
                c.flag[id] = COLD | TEST;
                append(c.cold, id, ++c.now);
                enterTest(c, id);
            }
            trimGhosts(c);
        }
    });
    return Counts{faults, dirty.writebacks};
}

// One entry of the step version's clock; a non-resident entry has test set.
struct Entry {
    std::uint32_t id;
    bool hot;
    bool resident;
    bool test;
};

// The step version's clock, from HANDhot's position (front) to the head
// (back); frameOf[id] is the frame of a resident page, whose R is the
// table's referenced.
struct ClockProLists {
    std::vector<Entry> clock;
    std::vector<std::uint32_t> frameOf;
    std::uint32_t frames;
    std::uint32_t mcMost;
    std::uint32_t mc = 1;
    std::uint32_t hot = 0;
    std::uint64_t ghosts = 0;
};

// The R bit of resident page id.
bool &referenced(FrameTable &t, const ClockProLists &l, std::uint32_t id)
{
    return t.frames[l.frameOf[id]].referenced;
}

void lower(ClockProLists &l)
{
    l.mc = std::max(l.mc - 1, 1u);
}

void raise(ClockProLists &l)
{
    l.mc = std::min(l.mc + 1, l.mcMost);
}

// Moves entry k to the head.
void rotate(ClockProLists &l, std::size_t k)
{
    const Entry e = l.clock[k];
    l.clock.erase(l.clock.begin() + static_cast<std::ptrdiff_t>(k));
    l.clock.push_back(e);
}

// HANDhot passes the cold entry at its position.
void passFront(FrameTable &t, ClockProLists &l)
{
    Entry &e = l.clock.front();
    if (!e.resident) {
        l.clock.erase(l.clock.begin());
        l.ghosts--;
        lower(l);
        return;
    }
    if (e.test && !referenced(t, l, e.id))
        lower(l);
    e.test = false;
    rotate(l, 0);
}

// One move of HANDhot: one hot page turns cold. There is a hot page.
void stepHot(FrameTable &t, ClockProLists &l)
{
    while (!l.clock.front().hot)
        passFront(t, l);
    for (;;) {
        Entry &h = l.clock.front();
        if (referenced(t, l, h.id)) {
            referenced(t, l, h.id) = false;
            rotate(l, 0);
            while (!l.clock.front().hot)
                passFront(t, l);
            continue;
        }
        const std::uint32_t demoted = h.id;
        h.hot = false;
        h.test = false;
        l.hot--;
        rotate(l, 0);
        while (!l.clock.front().hot && l.clock.front().id != demoted)
            passFront(t, l);
        return;
    }
}

// HANDhot moves while more than m - mc pages are hot.
void stepBalance(FrameTable &t, ClockProLists &l)
{
    while (l.hot > l.frames - l.mc)
        stepHot(t, l);
}

// HANDtest's moves while more than m pages are non-resident.
void stepTrim(FrameTable &t, ClockProLists &l)
{
    while (l.ghosts > l.frames) {
        auto at = std::find_if(l.clock.begin(), l.clock.end(), [](const Entry &e) { return e.test; });
        if (!at->resident) {
            l.clock.erase(at);
            l.ghosts--;
            lower(l);
        } else {
            if (!referenced(t, l, at->id))
                lower(l);
            at->test = false;
        }
    }
}

void clockProStart(FrameTable &t)
{
    const std::uint32_t frames = t.run->frames;
    t.own =
        ClockProLists{{}, std::vector<std::uint32_t>(t.run->refs.distinct, NO_ID), frames, frames > 1 ? frames - 1 : 1};
}

// HANDcold's move; its victim leaves its frame.
std::uint32_t clockProVictim(FrameTable &t)
{
    auto &l = std::any_cast<ClockProLists &>(t.own);
    for (;;) {
        const auto at =
            std::find_if(l.clock.begin(), l.clock.end(), [](const Entry &e) { return e.resident && !e.hot; });
        const std::size_t k = static_cast<std::size_t>(at - l.clock.begin());
        const Entry e = *at;
        bool &r = referenced(t, l, e.id);
        if (!r) {
            const std::uint32_t frame = l.frameOf[e.id];
            l.frameOf[e.id] = NO_ID;
            if (e.test) {
                at->resident = false;
                l.ghosts++;
            } else {
                l.clock.erase(at);
            }
            return frame;
        }
        r = false;
        if (e.test) {
            at->hot = true;
            at->test = false;
            rotate(l, k);
            l.hot++;
            raise(l);
            stepBalance(t, l);
        } else {
            at->test = true;
            rotate(l, k);
        }
    }
}

// After a fault: the page comes in, hot if it was on the clock, cold in its
// test period otherwise, then HANDtest, and each frame's counter shows its
// page's status. A hit changes no status.
void clockProAfter(FrameTable &t, std::uint64_t i)
{
    auto &l = std::any_cast<ClockProLists &>(t.own);
    const std::uint32_t id = t.run->refs.refs[i];
    std::uint32_t f = 0;
    while (t.frames[f].id != id)
        f++;
    if (t.frames[f].loaded != i)
        return;
    l.frameOf[id] = f;
    t.frames[f].referenced = false;
    auto ghost = std::find_if(l.clock.begin(), l.clock.end(), [id](const Entry &e) { return e.id == id; });
    if (ghost != l.clock.end()) {
        l.clock.erase(ghost);
        l.ghosts--;
        raise(l);
        l.clock.push_back(Entry{id, true, true, false});
        l.hot++;
        stepBalance(t, l);
    } else {
        l.clock.push_back(Entry{id, false, true, true});
    }
    stepTrim(t, l);
    for (const Entry &e : l.clock)
        if (e.resident)
            t.frames[l.frameOf[e.id]].counter = e.hot ? 2 : e.test ? 1 : 0;
}

} // namespace

extern const PolicyDef CLOCK_PRO_POLICY = {
    .name = "clock-pro",
    .family = PolicyFamily::research,
    .summary = "the oldest unreferenced cold page; cold pages referenced in their test period turn hot",
    .rule = "keeps hot and cold pages on one clock in order of recency, each resident page with a reference bit set "
            "by its hits; a cold page is in a test period after its load, and the target of resident cold pages "
            "starts at 1. The cold hand evicts the oldest resident cold page whose bit is clear; on its way a cold "
            "page with its bit set turns hot if in its test period (raising the target), else starts a new test "
            "period, and the hot hand turns the oldest unreferenced hot pages cold to keep the target.",
    .kernel = splitOnWritesAndOutcomes<clockProRun<false, false>, clockProRun<true, false>, clockProRun<false, true>,
                                       clockProRun<true, true>>,
    .tableVictim = clockProVictim,
    .tableStart = clockProStart,
    .tableAfter = clockProAfter,
    .shows = SHOWS_REFERENCED | SHOWS_COUNTER,
    .counterName = "status (2 hot, 1 cold in test, 0 cold)",
};
