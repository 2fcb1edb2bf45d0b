// WSClock (Carr and Hennessy, SOSP 1981; as Tanenbaum's Modern Operating
// Systems tells it): the working set's window applied by a clock hand over
// fixed frames.
//
// Time is virtual: the position of the reference, from 0. The frames form a
// ring, filled in order 0, 1, ... while one is free, with a hand that starts
// at frame 0. Each frame has
// - R, set when its page is loaded and on every hit;
// - M, set by a write: a loaded page is clean unless the loading reference
//   writes, and a write-back clears it;
// - T, its time of last use: set to the time when its page is loaded and
//   whenever the hand finds R set; a hit sets R but leaves T alone until the
//   hand passes.
// A frame's age is now - T, and the frame is old when its age exceeds tau.
//
// On a fault with every frame full, now being the faulting reference's
// position, the hand examines one frame after another from where it stands:
// - R set: R is cleared, T = now, and the hand moves on;
// - R clear, old and clean: this frame is the victim;
// - R clear, old and dirty: a write-back is scheduled. It is taken to
//   complete at once, so it counts as one write-back and clears M, but the
//   frame is not chosen on this turn; the hand moves on;
// - R clear and not old: the hand moves on.
// When the hand is back where it started without a victim:
// - if this turn scheduled a write-back, the hand keeps moving to the first
//   frame with R clear, old and clean, which is the first frame cleaned on
//   this turn (every R is clear by now, and the frames whose R it cleared
//   have T = now);
// - else the victim is the first clean frame from where the hand started,
//   or, when every frame is dirty, the frame at the hand, whose eviction is
//   a write-back.
// The hand then stands one frame past the victim. Write-backs are the
// scheduled cleanings plus the evictions of dirty pages.
//
// tau is a whole number of references, 10 unless given, the window of the
// textbook's working-set example (and of ws). The step table shows R, M and
// T + 1, the step number of the last use, as steps are numbered from 1 there.
//
// Cost: amortised O(log frames) per reference. The hand's stops that change
// something are paid for by what set them: clearing an R by the hit or load
// that set it, a cleaning by the write that dirtied the page, and one victim
// per fault. The frames it merely passes, R clear and young, are skipped by
// a set of the frames that have R set or are old (FrameBits), with
// find-next. Frames age by time passing, not by any reference: T values are
// assigned in non-decreasing order, so a queue of (frame, T) assignments in
// that order tells, at each fault, which frames have become old since the
// last.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "policies/frame_bits.h"
#include "policies/policy.h"
#include "policies/policy_util.h"

namespace {

// A queue of T assignments in the order made, which is non-decreasing in
// time: a ring buffer of capacity a power of two, doubled when full.
struct Stamp {
    std::uint32_t frame;
    std::uint32_t time;
};

struct StampQueue {
    std::vector<Stamp> ring = std::vector<Stamp>(64);
    std::size_t head = 0;  // index of the oldest stamp
    std::size_t count = 0; // stamps held, ring[head .. head + count) modulo the capacity
};

void stampPush(StampQueue &q, Stamp s)
{
    if (q.count == q.ring.size()) {
        std::vector<Stamp> wider(2 * q.ring.size());
        for (std::size_t k = 0; k < q.count; k++)
            wider[k] = q.ring[(q.head + k) & (q.ring.size() - 1)];
        q.ring = std::move(wider);
        q.head = 0;
    }
    q.ring[(q.head + q.count) & (q.ring.size() - 1)] = s;
    q.count++;
}

// One frame of the kernel: its page, R, M and T, and whether it is old,
// which is brought up to date at each fault before the hand moves.
struct ClockFrame {
    std::uint32_t page;
    std::uint32_t lastUse; // T
    std::uint8_t referenced;
    std::uint8_t modified;
    std::uint8_t old; // now - T > tau, as of the latest fault
};

// The faults and write-backs of one run by the rules above, the hand
// jumping from one frame of `due` to the next.
template <bool Writes, bool Outcomes> Counts wsclockRun(const Run &run)
{
    const std::uint64_t tau = run.params[0].whole;
    const std::uint32_t size = run.frames;
    std::vector<std::uint32_t> frameOf(run.refs.distinct, NO_ID);
    std::vector<ClockFrame> frames(size);
    // Invariants: due holds exactly the filled frames with R set or old;
    // with writes, clean holds exactly the filled frames with M clear;
    // stamps holds every T assignment not yet found to have aged, in the
    // order made (a frame's latest is the one whose time is its T).
    FrameBits due = makeFrameBits(size);
    FrameBits clean = makeFrameBits(size);
    StampQueue stamps;
    std::uint32_t filled = 0;
    std::uint32_t hand = 0;
    Counts counts;
    OutcomeLog<Outcomes> outcomes(&run);
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            const std::uint32_t id = run.refs.refs[i];
            outcomes.take(id, i);
            const bool write = Writes && isWrite(run.refs.writes, i);
            const auto now = static_cast<std::uint32_t>(i);
            std::uint32_t f = frameOf[id];
            if (f != NO_ID) {
                ClockFrame &hit = frames[f];
                if (!hit.referenced) {
                    hit.referenced = 1;
                    insert(due, f);
                }
                if (write && !hit.modified) {
                    hit.modified = 1;
                    erase(clean, f);
                }
                continue;
            }
            counts.faults++;
            if (filled < size) {
                f = filled++;
            } else {
                while (stamps.count > 0) {
                    Stamp s = stamps.ring[stamps.head];
                    if (s.time + tau >= now)
                        break;
                    stamps.head = (stamps.head + 1) & (stamps.ring.size() - 1);
                    stamps.count--;
                    ClockFrame &aged = frames[s.frame];
                    if (aged.lastUse == s.time && !aged.old) {
                        aged.old = 1;
                        insert(due, s.frame);
                    }
                }
                const std::uint32_t start = hand;
                std::uint32_t victim = NO_FRAME;
                std::uint32_t firstCleaned = NO_FRAME;
                // The turn: frames start .. size - 1, then 0 .. start - 1.
                for (int part = 0; part < 2 && victim == NO_FRAME; part++) {
                    const std::uint32_t stop = part == 0 ? size : start;
                    for (std::uint32_t g = findNext(due, part == 0 ? start : 0); g < stop; g = findNext(due, g + 1)) {
                        ClockFrame &at = frames[g];
                        if (at.referenced) {
                            at.referenced = 0;
                            at.lastUse = now;
                            at.old = 0;
                            erase(due, g);
                            stampPush(stamps, Stamp{g, now});
                        } else if (!at.modified) {
                            victim = g;
                            break;
                        } else {
                            at.modified = 0;
                            counts.writebacks++;
                            insert(clean, g);
                            if (firstCleaned == NO_FRAME)
                                firstCleaned = g;
                        }
                    }
                }
                if (victim == NO_FRAME)
                    victim = firstCleaned;
                if (victim == NO_FRAME && Writes)
                    victim = findCyclic(clean, start);
                if (victim == NO_FRAME)
                    victim = start;
                f = victim;
                outcomes.evicted(frames[f].page);
                frameOf[frames[f].page] = NO_ID;
                counts.writebacks += frames[f].modified;
                hand = f + 1 == size ? 0 : f + 1;
            }
            frames[f] = ClockFrame{id, now, 1, static_cast<std::uint8_t>(write), 0};
            frameOf[id] = f;
            insert(due, f);
            if (write)
                erase(clean, f);
            else if (Writes)
                insert(clean, f);
            stampPush(stamps, Stamp{f, now});
        }
    });
    return counts;
}

// The victim of the turn above, over a full table whose counters hold T + 1.
// Clears R and sets T on the frames found with R set, cleans the old dirty
// ones (adding each to t.writebacks) and leaves the hand one past the
// victim. now is the faulting reference's position, one past the latest use
// of any frame (the reference before it went to a page still resident).
std::uint32_t wsclockVictim(FrameTable &t)
{
    const std::uint64_t tau = t.run->params[0].whole;
    const auto size = static_cast<std::uint32_t>(t.frames.size());
    std::uint64_t now = 0;
    for (const TableFrame &f : t.frames)
        now = std::max(now, f.lastUse + 1);
    auto old = [&](const TableFrame &f) { return now - (f.counter - 1) > tau; };
    auto take = [&](std::uint32_t victim) {
        t.hand = (victim + 1) % size;
        return victim;
    };
    const std::uint32_t start = t.hand;
    bool scheduled = false;
    for (std::uint32_t seen = 0; seen < size; seen++, t.hand = (t.hand + 1) % size) {
        TableFrame &f = t.frames[t.hand];
        if (f.referenced) {
            f.referenced = false;
            f.counter = now + 1;
        } else if (old(f) && !f.modified) {
            return take(t.hand);
        } else if (old(f)) {
            f.modified = false;
            t.writebacks++;
            scheduled = true;
        }
    }
    if (scheduled) {
        while (t.frames[t.hand].referenced || !old(t.frames[t.hand]) || t.frames[t.hand].modified)
            t.hand = (t.hand + 1) % size;
        return take(t.hand);
    }
    for (std::uint32_t seen = 0; seen < size; seen++)
        if (!t.frames[(start + seen) % size].modified)
            return take((start + seen) % size);
    return take(start);
}

// A page loaded by reference i takes T = i.
void wsclockAfter(FrameTable &t, std::uint64_t i)
{
    if (t.lastFault != i)
        return;
    for (TableFrame &f : t.frames)
        if (f.loaded == i)
            f.counter = i + 1;
}

const ParamDef WSCLOCK_PARAMS[] = {
    {.name = "tau",
     .kind = ParamKind::whole,
     .help = "age, in references, past which an unreferenced frame may go",
     .wholeDefault = 10,
     .wholeLeast = 1,
     .wholeMost = MAX_REFERENCES},
};

} // namespace

extern const PolicyDef WSCLOCK_POLICY = {
    .name = "wsclock",
    .family = PolicyFamily::textbook,
    .summary = "clock over the working set: the first clean frame from the hand unused for over tau references",
    .rule = "has a hand, at frame 0 until the first eviction and then one frame past the latest victim, and for each "
            "frame a reference bit R, set when its page is loaded and on every hit, a modified bit M, set by a "
            "write, and a time of last use, set when its page is loaded and whenever the hand finds R set. From the "
            "hand it clears a set R and moves on, and evicts the page of the first frame with R clear, clean and "
            "unused for more than {tau} references; an old dirty frame is written back and passed. After a whole "
            "turn without a victim it takes the first frame that turn cleaned, or else the first clean frame from "
            "where it started.",
    .params = WSCLOCK_PARAMS,
    .kernel = splitOnWritesAndOutcomes<wsclockRun<false, false>, wsclockRun<true, false>, wsclockRun<false, true>,
                                       wsclockRun<true, true>>,
    .tableVictim = wsclockVictim,
    .tableAfter = wsclockAfter,
    .shows = SHOWS_REFERENCED | SHOWS_MODIFIED | SHOWS_COUNTER,
    .counterName = "last use",
};
