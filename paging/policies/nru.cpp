// Not recently used. Each frame has a reference bit R, set when its page is
// loaded and on every hit, and a modified bit M, set by a write and cleared
// when a page is loaded by a read (a loading write sets it). A clock tick
// comes after every period-th reference, that is after reference i (from 0)
// when (i + 1) % period == 0: it clears every R bit and keeps the M bits.
// The period is counted in references, 8 by default: short enough that a
// hand-worked string of a few dozen references sees several ticks, as the
// textbooks' exercises do. On a fault with every frame full the frames fall
// into four classes, class = 2 R + M: 0 not referenced and clean, 1 not
// referenced and modified, 2 referenced and clean, 3 referenced and
// modified; the victim is the lowest-numbered frame of the lowest class
// that is not empty, and is written back when its M is set.
//
// The kernel keeps each class as a set of frames (FrameBits) and each
// frame's M in an array: a hit or a load moves its frame between classes
// and a fault finds the first member of the lowest non-empty class,
// O(log frames) each. A tick moves classes 2 and 3 into 0 and 1 a word at a
// time; only words holding a set R are touched, and every R was set by one
// of the period references since the previous tick, so a tick costs
// O(min(period, frames / 64) log frames), O(log frames) a reference
// amortised: there is no sweep of all frames.
#include <cstdint>
#include <string>
#include <vector>

#include "policies/frame_bits.h"
#include "policies/policy.h"
#include "policies/step_facts.h"

namespace {

template <bool Writes, bool Outcomes> Counts nruRun(const Run &run)
{
    const std::uint64_t period = run.params[0].whole;
    // classes[c] holds the filled frames of class c = 2 R + M; modified[f] is
    // frame f's M.
    FrameBits classes[4] = {makeFrameBits(run.frames), makeFrameBits(run.frames), makeFrameBits(run.frames),
                            makeFrameBits(run.frames)};
    std::vector<std::uint8_t> modified(run.frames, 0);
    std::vector<std::uint32_t> frameOf(run.refs.distinct, NO_ID);
    std::vector<std::uint32_t> pageIn(run.frames);
    std::uint32_t filled = 0;
    Counts counts;
    OutcomeLog<Outcomes> outcomes(&run);
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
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
            } else {
                counts.faults++;
                if (filled < run.frames) {
                    frame = filled++;
                } else {
                    std::uint32_t c = 0;
                    while (isEmpty(classes[c]))
                        c++;
                    frame = findNext(classes[c], 0);
                    erase(classes[c], frame);
                    outcomes.evicted(pageIn[frame]);
                    frameOf[pageIn[frame]] = NO_ID;
                    counts.writebacks += modified[frame];
                }
                frameOf[id] = frame;
                pageIn[frame] = id;
                modified[frame] = write;
                insert(classes[2u + write], frame);
            }
            if ((i + 1) % period == 0) {
                moveAll(classes[2], classes[0]);
                moveAll(classes[3], classes[1]);
            }
        }
    });
    return counts;
}

std::uint32_t nruVictim(FrameTable &t)
{
    auto classOf = [](const TableFrame &f) { return 2 * int{f.referenced} + int{f.modified}; };
    return firstFrame(t, [&](const TableFrame &a, const TableFrame &b) { return classOf(a) < classOf(b); });
}

void nruAfter(FrameTable &t, std::uint64_t i)
{
    if ((i + 1) % t.run->params[0].whole != 0)
        return;
    for (TableFrame &f : t.frames)
        f.referenced = false;
}

const ParamDef NRU_PARAMS[] = {
    {.name = "period",
     .kind = ParamKind::whole,
     .help = "references between clock ticks, which clear every reference bit",
     .wholeDefault = 8,
     .wholeLeast = 1,
     .wholeMost = MAX_REFERENCES},
};

// The class 2R+M of a recorded frame, -1 for none.
int classOf(const FrameState *state)
{
    return state ? 2 * int{state->referenced} + int{state->modified} : -1;
}

// NRU's ties: the other pages of the victim's class.
std::vector<std::uint32_t> nruTies(const StepFacts &facts)
{
    const int victimClass = classOf(recordedAt(facts, facts.victim));
    if (victimClass < 0)
        return {};
    return framesWhere(facts, [&](std::uint32_t k) { return classOf(recordedAt(facts, k)) == victimClass; });
}

// NRU's sentence: the victim's class and bits, the lowest.
std::string nruReason(const StepFacts &facts)
{
    const FrameState *was = recordedAt(facts, facts.victim);
    if (!was)
        return "";
    const std::string victimClass = std::to_string(classOf(was));
    std::string out = ", class " + victimClass + " (R=" + std::to_string(int{was->referenced}) +
                      ", M=" + std::to_string(int{was->modified}) + "), the lowest";
    if (!facts.tied.empty())
        out += "; " + facts.tied + " also in class " + victimClass + ": the lowest frame goes (frame " +
               std::to_string(facts.victim) + ")";
    return out;
}

} // namespace

extern const PolicyDef NRU_POLICY = {
    .name = "nru",
    .family = PolicyFamily::textbook,
    .summary = "not recently used: the lowest class 2R+M, ties to the lowest frame; R cleared every period",
    .rule = "(not recently used) has for each frame a reference bit R, set when its page is loaded and on every hit, "
            "and a modified bit M, set by a write; a clock tick after each step whose number is a multiple of "
            "{period} clears every R. It evicts a page of the lowest class 2R+M; among pages of that class any may "
            "go (the solution takes the one in the lowest frame).",
    .params = NRU_PARAMS,
    .kernel =
        splitOnWritesAndOutcomes<nruRun<false, false>, nruRun<true, false>, nruRun<false, true>, nruRun<true, true>>,
    .tableVictim = nruVictim,
    .tableAfter = nruAfter,
    .shows = SHOWS_REFERENCED | SHOWS_MODIFIED,
    .evictionReason = nruReason,
    .tiedFrames = nruTies,
};
