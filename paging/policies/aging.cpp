// Aging. Each frame has a reference bit R, set when its page is loaded and
// on every hit, and an aging counter of bits bits (8 by default, 1 to 64). A
// clock tick comes after every period-th reference, that is after reference
// i (from 0) when (i + 1) % period == 0 (8 by default, as for nru): every
// filled frame's counter becomes (counter >> 1) | (R << (bits - 1)), and R
// is cleared. A loaded page's counter starts at 0; its R, set by the load,
// enters the counter at the next tick. On a fault with every frame full the
// victim is the frame with the smallest counter, ties going to the
// lowest-numbered frame; the modified bit plays no part, and a page written
// while resident is written back when evicted.
//
// The kernel never sweeps the frames. A tick shifts every counter, but one
// whose R is clear only halves: frame f keeps the counter stored[f] it had
// at tick since[f], and after tick T its counter is stored[f] >> (T -
// since[f]). Only the frames whose R is set, at most the period references
// since the previous tick, are stored anew at a tick. Halving keeps the
// order of the exact values stored[f] / 2^(T - since[f]), whose integer
// parts are the counters, so a tournament tree over the frames keyed by the
// exact value finds the least counter m at its root, and the lowest frame
// whose value is below m + 1, the victim, by one descent. A tick and a fault
// cost O(log frames) per frame changed: O(log frames) per reference
// amortised.
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "policies/policy.h"
#include "policies/policy_util.h"
#include "policies/step_facts.h"

namespace {

// The exact value s / 2^(T - u) of a counter s stored at tick u, as of any
// tick T, written as a number in floating point: 2^(exponent - T) times
// mantissa / 2^64, the mantissa's top bit set, so that values compare as
// (exponent, mantissa) do whatever T is. A zero counter has both zero.
struct AgeKey {
    std::uint64_t exponent;
    std::uint64_t mantissa;
};

bool operator<(AgeKey a, AgeKey b)
{
    return a.exponent < b.exponent || (a.exponent == b.exponent && a.mantissa < b.mantissa);
}

constexpr AgeKey NO_KEY = {UINT64_MAX, UINT64_MAX}; // above every counter's value

AgeKey ageKey(std::uint64_t counter, std::uint64_t tick)
{
    if (counter == 0)
        return AgeKey{0, 0};
    auto width = static_cast<std::uint64_t>(std::bit_width(counter));
    return AgeKey{tick + width, counter << (64 - width)};
}

// The counter, the integer part of a key's value, after tick T.
std::uint64_t counterOf(AgeKey key, std::uint64_t ticks)
{
    if (key.exponent <= ticks)
        return 0;
    return key.mantissa >> (64 - (key.exponent - ticks));
}

// A tournament tree over the frames: node k > 0 holds the least key of its
// leaves, leaf f is node base + f, and leaves past the frames hold NO_KEY.
struct AgeTree {
    std::size_t base;
    std::vector<AgeKey> node;
};

AgeTree makeAgeTree(std::uint32_t frames)
{
    std::size_t base = std::bit_ceil(std::size_t{frames});
    return AgeTree{base, std::vector<AgeKey>(2 * base, NO_KEY)};
}

// Gives frame its key and mends the least keys above it; a node whose least
// key stays as it was leaves those above it as they were.
void setKey(AgeTree &tree, std::uint32_t frame, AgeKey key)
{
    std::size_t k = tree.base + frame;
    tree.node[k] = key;
    for (k /= 2; k > 0; k /= 2) {
        AgeKey left = tree.node[2 * k], right = tree.node[2 * k + 1];
        AgeKey least = right < left ? right : left;
        if (least.exponent == tree.node[k].exponent && least.mantissa == tree.node[k].mantissa)
            return;
        tree.node[k] = least;
    }
}

// The lowest frame whose key is below bound; one must be.
std::uint32_t lowestBelow(const AgeTree &tree, AgeKey bound)
{
    std::size_t k = 1;
    while (k < tree.base)
        k = tree.node[2 * k] < bound ? 2 * k : 2 * k + 1;
    return static_cast<std::uint32_t>(k - tree.base);
}

template <bool Writes, bool Outcomes> Counts agingRun(const Run &run)
{
    const std::uint64_t period = run.params[0].whole;
    const std::uint64_t bits = run.params[1].whole;
    const std::uint64_t top = std::uint64_t{1} << (bits - 1);
    DirtyPages<Writes, Outcomes> dirty(run);
    // Frame f's counter after tick `ticks` is stored[f] >> (ticks - since[f])
    // (0 from a shift of 64 on), and the tree holds ageKey(stored[f],
    // since[f]). referenced[f] is frame f's R, and marked lists the frames
    // whose R is set, each once.
    AgeTree tree = makeAgeTree(run.frames);
    std::vector<std::uint64_t> stored(run.frames, 0);
    std::vector<std::uint64_t> since(run.frames, 0);
    std::vector<std::uint8_t> referenced(run.frames, 0);
    std::vector<std::uint32_t> marked;
    std::vector<std::uint32_t> frameOf(run.refs.distinct, NO_ID);
    std::vector<std::uint32_t> pageIn(run.frames);
    std::uint32_t filled = 0;
    std::uint64_t ticks = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            std::uint32_t id = run.refs.refs[i];
            dirty.touch(id, i);
            std::uint32_t frame = frameOf[id];
            if (frame == NO_ID) {
                faults++;
                if (filled < run.frames) {
                    frame = filled++;
                } else {
                    std::uint64_t least = counterOf(tree.node[1], ticks);
                    frame = lowestBelow(tree, least + 1 == 0 ? NO_KEY : ageKey(least + 1, ticks));
                    frameOf[pageIn[frame]] = NO_ID;
                    dirty.evict(pageIn[frame]);
                }
                frameOf[id] = frame;
                pageIn[frame] = id;
                stored[frame] = 0;
                since[frame] = ticks;
                setKey(tree, frame, ageKey(0, ticks));
            }
            if (!referenced[frame]) {
                referenced[frame] = 1;
                marked.push_back(frame);
            }
            if ((i + 1) % period == 0) {
                ticks++;
                for (std::uint32_t f : marked) {
                    std::uint64_t shift = ticks - since[f];
                    stored[f] = (shift < 64 ? stored[f] >> shift : 0) | top;
                    since[f] = ticks;
                    referenced[f] = 0;
                    setKey(tree, f, ageKey(stored[f], ticks));
                }
                marked.clear();
            }
        }
    });
    return Counts{faults, dirty.writebacks};
}

std::uint32_t agingVictim(FrameTable &t)
{
    return firstFrame(t, [](const TableFrame &a, const TableFrame &b) { return a.counter < b.counter; });
}

void agingAfter(FrameTable &t, std::uint64_t i)
{
    if ((i + 1) % t.run->params[0].whole != 0)
        return;
    const std::uint64_t bits = t.run->params[1].whole;
    for (TableFrame &f : t.frames) {
        f.counter = (f.counter >> 1) | (std::uint64_t{f.referenced} << (bits - 1));
        f.referenced = false;
    }
}

const ParamDef AGING_PARAMS[] = {
    {.name = "period",
     .kind = ParamKind::whole,
     .help = "references between clock ticks, which shift each reference bit into its counter and clear it",
     .wholeDefault = 8,
     .wholeLeast = 1,
     .wholeMost = MAX_REFERENCES},
    {.name = "bits",
     .kind = ParamKind::whole,
     .help = "width of the aging counters",
     .wholeDefault = 8,
     .wholeLeast = 1,
     .wholeMost = 64},
};

constexpr const char *AGING_COUNTER = "aging counter";

// AGING's sentence: the victim's counter, the smallest.
std::string agingReason(const StepFacts &facts)
{
    return counterReason(facts, AGING_COUNTER);
}

} // namespace

extern const PolicyDef AGING_POLICY = {
    .name = "aging",
    .family = PolicyFamily::textbook,
    .summary = "aging: the smallest counter of R bits shifted in at each tick, ties to the lowest frame",
    .rule = "has for each frame a reference bit R, set when its page is loaded and on every hit, and a counter of "
            "{bits} bits, 0 when its page is loaded; a clock tick after each step whose number is a multiple of "
            "{period} shifts each counter right by one bit, puts R in its top bit and clears R. It evicts a page "
            "with the smallest counter; among those any may go (the solution takes the one in the lowest frame).",
    .params = AGING_PARAMS,
    .kernel = splitOnWritesAndOutcomes<agingRun<false, false>, agingRun<true, false>, agingRun<false, true>,
                                       agingRun<true, true>>,
    .tableVictim = agingVictim,
    .tableAfter = agingAfter,
    .shows = SHOWS_REFERENCED | SHOWS_COUNTER,
    .counterName = AGING_COUNTER,
    .evictionReason = agingReason,
    .tiedFrames = sameCounterTies,
};
