// Enhanced second chance, the clock with reference and modified bits in the
// three-step form of the operating-systems textbooks. Each frame has a
// reference bit R, set when its page is loaded and on every hit, and a
// modified bit M, set by a write and cleared when a page is loaded by a read
// (a loading write sets it); nothing clears R but the hand. The frames form
// a ring 0, 1, ..., frames-1 with a hand, at frame 0 until the first
// eviction. On a fault with every frame full:
//   1. The hand goes once round from where it is, changing nothing, and
//      stops at the first frame with (R, M) = (0, 0): the victim. Without
//      one it is back where it started.
//   2. Otherwise it goes once round again and stops at the first frame with
//      (0, 1): the victim; every frame it passes over on the way has its R
//      cleared. Without one it is back where it started and every R is
//      clear.
//   3. Otherwise steps 1 and 2 are repeated from there: step 1 takes the
//      first frame that was (1, 0) before step 2, and without one step 2
//      takes the frame at the hand.
// After the choice the hand moves one frame past the victim. A modified
// victim is written back. There is no period.
//
// The kernel keeps the frames of each class 2 R + M as a set (FrameBits)
// and each frame's M in an array, and jumps to candidates instead of passing frames: a step
// is a cyclic find in class 0 or class 1, O(log frames); the R bits that
// step 2 clears, those of the frames from the hand up to the victim (or of
// every frame), move from classes 2 and 3 into 0 and 1 a word at a time,
// touching only words that hold a set R. Each R cleared was set by one
// reference and is cleared once, so the clearing costs O(log frames) per
// reference amortised, and the whole policy O(log frames) per reference.
#include <cstdint>
#include <string>
#include <vector>

#include "policies/frame_bits.h"
#include "policies/policy.h"
#include "policies/policy_util.h"
#include "policies/step_facts.h"

namespace {

// Moves the frames of classes 2 and 3 in the ring from the hand (included)
// to end (excluded; end != hand) into classes 0 and 1: step 2 clearing R as
// it passes over them on its way to the victim at end.
void clearPassed(FrameBits (&classes)[4], std::uint32_t hand, std::uint32_t end)
{
    const std::uint32_t size = classes[0].size;
    for (std::uint32_t r = 2; r < 4; r++) {
        if (hand < end) {
            moveRange(classes[r], classes[r - 2], hand, end);
        } else {
            moveRange(classes[r], classes[r - 2], hand, size);
            moveRange(classes[r], classes[r - 2], 0, end);
        }
    }
}

// The victim of a full ring (steps 1 to 3), taken out of its class; the
// hand moves one frame past it. Step 1 finds the first member of class 0
// from the hand; step 2 the first of class 1, after clearing R up to it,
// or, finding none, clears every R; then step 1 finds the first frame that
// was of class 2, and without one the repeated step 2 takes the frame at the
// hand, every frame being of class 1 by then.
std::uint32_t eclockChoose(FrameBits (&classes)[4], std::uint32_t &hand)
{
    std::uint32_t victim = findCyclic(classes[0], hand);
    if (victim == NO_FRAME) {
        victim = findCyclic(classes[1], hand);
        if (victim != NO_FRAME && victim != hand) {
            clearPassed(classes, hand, victim);
        } else if (victim == NO_FRAME) {
            moveAll(classes[2], classes[0]);
            moveAll(classes[3], classes[1]);
            victim = findCyclic(classes[0], hand);
            if (victim == NO_FRAME)
                victim = hand;
        }
    }
    erase(classes[contains(classes[0], victim) ? 0 : 1], victim);
    hand = victim + 1 == classes[0].size ? 0 : victim + 1;
    return victim;
}

template <bool Writes, bool Outcomes> Counts eclockRun(const Run &run)
{
    // classes[c] holds the filled frames of class c = 2 R + M; modified[f] is
    // frame f's M.
    FrameBits classes[4] = {makeFrameBits(run.frames), makeFrameBits(run.frames), makeFrameBits(run.frames),
                            makeFrameBits(run.frames)};
    std::vector<std::uint8_t> modified(run.frames, 0);
    std::vector<std::uint32_t> frameOf(run.refs.distinct, NO_ID);
    std::vector<std::uint32_t> pageIn(run.frames);
    std::uint32_t filled = 0;
    std::uint32_t hand = 0;
    Counts counts;
    OutcomeLog<Outcomes> outcomes(&run);
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            std::uint32_t id = run.refs.refs[i];
            outcomes.take(id, i);
            std::uint8_t write = Writes && isWrite(run.refs.writes, i) ? 1 : 0;
            std::uint32_t frame = frameOf[id];
            if (frame != NO_ID) {
                std::uint32_t m = modified[frame];
                std::uint32_t was = contains(classes[2 + m], frame) ? 2 + m : m;
                modified[frame] |= write;
                std::uint32_t now = 2u + modified[frame];
                if (was != now) {
                    erase(classes[was], frame);
                    insert(classes[now], frame);
                }
                continue;
            }
            counts.faults++;
            if (filled < run.frames) {
                frame = filled++;
            } else {
                frame = eclockChoose(classes, hand);
                outcomes.evicted(pageIn[frame]);
                frameOf[pageIn[frame]] = NO_ID;
                counts.writebacks += modified[frame];
            }
            frameOf[id] = frame;
            pageIn[frame] = id;
            modified[frame] = write;
            insert(classes[2u + write], frame);
        }
    });
    return counts;
}

// Steps 1 to 3 as written, frame by frame.
std::uint32_t eclockVictim(FrameTable &t)
{
    auto size = static_cast<std::uint32_t>(t.frames.size());
    for (;;) {
        for (std::uint32_t k = 0; k < size; k++) {
            std::uint32_t f = (t.hand + k) % size;
            if (!t.frames[f].referenced && !t.frames[f].modified) {
                t.hand = (f + 1) % size;
                return f;
            }
        }
        for (std::uint32_t k = 0; k < size; k++) {
            TableFrame &f = t.frames[t.hand];
            std::uint32_t at = t.hand;
            t.hand = (t.hand + 1) % size;
            if (!f.referenced && f.modified)
                return at;
            f.referenced = false;
        }
    }
}

// ECLOCK's sentence: the class the hand found the victim in, on which round.
// The rule looks for (0,0), then for (0,1) clearing R as it passes, and then
// again: a victim whose R was set had it cleared on the way.
std::string eclockReason(const StepFacts &facts)
{
    const FrameState *was = recordedAt(facts, facts.victim);
    if (!was)
        return "";
    const std::string from = fromFrame(facts) + ": ";
    const std::string first = "the first from the hand (at frame " + std::to_string(facts.hand) +
                              ") with (R,M) = " + (was->modified ? "(0,1)" : "(0,0)");
    if (!was->referenced)
        return from + (was->modified ? "no frame had (R,M) = (0,0); " : "") + first;
    return from + "no frame had (R,M) = (0,0) or (0,1), so the hand cleared every R bit; then " + first;
}

} // namespace

extern const PolicyDef ECLOCK_POLICY = {
    .name = "eclock",
    .family = PolicyFamily::textbook,
    .summary = "enhanced second chance: from the hand, the first (R,M) = (0,0), else the first (0,1) clearing R",
    .rule = "(enhanced second chance) has a hand, at frame 0 until the first eviction and then one frame past the "
            "latest victim, and for each frame a reference bit R, set when its page is loaded and on every hit, and "
            "a modified bit M, set by a write. From the hand it goes once round looking for the first frame with "
            "(R,M) = (0,0); failing that, once round again for the first with (0,1), clearing R in every frame it "
            "passes; failing that, it makes both rounds again.",
    .kernel = splitOnWritesAndOutcomes<eclockRun<false, false>, eclockRun<true, false>, eclockRun<false, true>,
                                       eclockRun<true, true>>,
    .tableVictim = eclockVictim,
    .shows = SHOWS_REFERENCED | SHOWS_MODIFIED,
    .evictionReason = eclockReason,
};
