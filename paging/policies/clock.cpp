#include <algorithm>
#include <any>
#include <bit>
#include <cstdint>
#include <vector>

#include "core/prefetch.h"
#include "policies/policy.h"
#include "policies/policy_util.h"
#include "policies/step_facts.h"

namespace {

// The frames' reference bits, 64 to a word: frame f's is bit f % 64 of
// words[f / 64].
using FrameRefs = std::vector<std::uint64_t>;

// The hand's sweep from frame hand (< frames) over refs: the first frame met
// going round whose bit is clear, the set bits passed before it cleared, a
// word at a time. After a whole round every bit passed is clear, so it ends.
std::uint32_t sweepToClear(FrameRefs &refs, std::uint32_t frames, std::uint32_t hand)
{
    const std::size_t last = refs.size() - 1;
    const std::uint64_t lastValid = frames % 64 ? (std::uint64_t{1} << (frames % 64)) - 1 : ~std::uint64_t{0};
    std::size_t w = hand / 64;
    std::uint64_t from = ~std::uint64_t{0} << (hand % 64);
    for (;;) {
        const std::uint64_t clear = ~refs[w] & from & (w == last ? lastValid : ~std::uint64_t{0});
        if (clear != 0) {
            const int b = std::countr_zero(clear);
            refs[w] &= ~(from & ((std::uint64_t{1} << b) - 1));
            return static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(b));
        }
        refs[w] &= ~from;
        w = w == last ? 0 : w + 1;
        from = ~std::uint64_t{0};
    }
}

// Second chance. Each frame has a reference bit, set when its page is loaded
// or hit; on a fault with every frame full the hand clears set bits until it
// reaches a clear one, whose page is the victim, and then moves one frame on.
// frameOf holds a Frame a page, 16 bits wide where the frames allow, so that
// more of it stays in the nearer caches. Once frameOf outgrows them, each
// reference's entry is fetched AHEAD references early, and after each
// eviction the entry of the page LEAD frames past the hand, which is the
// victim unless its bit is set then.
template <bool Writes, bool Ahead, class Frame> Counts clockRun(const Run &run)
{
    constexpr Frame NONE = static_cast<Frame>(~Frame{0});
    DirtyPages<Writes> dirty(run.refs);
    std::vector<Frame> frameOf(run.refs.distinct, NONE);
    std::vector<std::uint32_t> pageIn(run.frames);
    FrameRefs referenced((run.frames + 63) / 64, 0);
    std::uint32_t filled = 0;
    std::uint32_t hand = 0;
    std::uint64_t faults = 0;
    constexpr std::size_t AHEAD = 16;
    const std::uint32_t LEAD = std::min<std::uint32_t>(8, run.frames - 1);
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            if (Ahead && i + AHEAD < run.refs.n)
                prefetch(&frameOf[run.refs.refs[i + AHEAD]]);
            std::uint32_t id = run.refs.refs[i];
            std::uint32_t frame = frameOf[id];
            if (frame != NONE) {
                referenced[frame / 64] |= std::uint64_t{1} << (frame % 64);
                dirty.touch(id, i);
                continue;
            }
            faults++;
            if (filled < run.frames) {
                frame = filled++;
            } else {
                frame = sweepToClear(referenced, run.frames, hand);
                frameOf[pageIn[frame]] = NONE;
                dirty.evict(pageIn[frame]);
                hand = frame + 1 == run.frames ? 0 : frame + 1;
                if (Ahead)
                    prefetch(&frameOf[pageIn[hand + LEAD < run.frames ? hand + LEAD : hand + LEAD - run.frames]]);
            }
            frameOf[id] = static_cast<Frame>(frame);
            pageIn[frame] = id;
            referenced[frame / 64] |= std::uint64_t{1} << (frame % 64);
            dirty.touch(id, i);
        }
    });
    return Counts{faults, dirty.writebacks};
}

// A page's resident and reference bits side by side, so that one fetch
// brings both: bits 2 (id % 32) and 2 (id % 32) + 1 of words[id / 32].
struct ClockBits {
    std::vector<std::uint64_t> words;
    explicit ClockBits(std::uint32_t distinct) : words((std::size_t{distinct} + 31) / 32, 0) {}
    static constexpr std::uint64_t RESIDENT = 1, REFERENCED = 2;
    std::uint64_t of(std::uint32_t id) const { return (words[id >> 5] >> (2 * (id & 31))) & 3; }
    void set(std::uint32_t id, std::uint64_t bits) { words[id >> 5] |= bits << (2 * (id & 31)); }
    void clear(std::uint32_t id, std::uint64_t bits) { words[id >> 5] &= ~(bits << (2 * (id & 31))); }
    const void *at(std::uint32_t id) const { return &words[id >> 5]; }
};

// clockRun for many pages: the reference bit kept by page rather than by
// frame, beside the page's resident bit, so that a hit touches the page's
// bits instead of a frame number a page. Each reference's bits are fetched
// AHEAD references early, and as the hand moves, the bits of the page LEAD
// frames past it.
template <bool Writes> Counts clockBitsRun(const Run &run)
{
    DirtyPages<Writes> dirty(run.refs);
    ClockBits bits(run.refs.distinct);
    std::vector<std::uint32_t> pageIn(run.frames);
    std::uint32_t filled = 0;
    std::uint32_t hand = 0;
    std::uint64_t faults = 0;
    constexpr std::size_t AHEAD = 16;
    const std::uint32_t LEAD = std::min<std::uint32_t>(8, run.frames - 1);
    auto advance = [&] {
        hand = hand + 1 == run.frames ? 0 : hand + 1;
        prefetch(bits.at(pageIn[hand + LEAD < run.frames ? hand + LEAD : hand + LEAD - run.frames]));
    };
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < run.refs.n)
                prefetch(bits.at(run.refs.refs[i + AHEAD]));
            const std::uint32_t id = run.refs.refs[i];
            if (bits.of(id) & ClockBits::RESIDENT) {
                bits.set(id, ClockBits::REFERENCED);
                dirty.touch(id, i);
                continue;
            }
            faults++;
            std::uint32_t frame;
            if (filled < run.frames) {
                frame = filled++;
            } else {
                while (bits.of(pageIn[hand]) & ClockBits::REFERENCED) {
                    bits.clear(pageIn[hand], ClockBits::REFERENCED);
                    advance();
                }
                frame = hand;
                bits.clear(pageIn[frame], ClockBits::RESIDENT);
                dirty.evict(pageIn[frame]);
                advance();
            }
            pageIn[frame] = id;
            bits.set(id, ClockBits::RESIDENT | ClockBits::REFERENCED);
            dirty.touch(id, i);
        }
    });
    return Counts{faults, dirty.writebacks};
}

template <bool Writes> Counts clockKernel(const Run &run)
{
    if (flagsAsBits(run))
        return clockBitsRun<Writes>(run);
    if (run.frames < 0xFFFF)
        return fetchesAhead(run, 16) ? clockRun<Writes, true, std::uint16_t>(run)
                                     : clockRun<Writes, false, std::uint16_t>(run);
    return fetchesAhead(run, 32) ? clockRun<Writes, true, std::uint32_t>(run)
                                 : clockRun<Writes, false, std::uint32_t>(run);
}

// The run over batches: clockBitsRun's, the bits grown as new ids arrive.
// pages is the number of ids seen; pageIn is filled up to frames.
struct ClockStream {
    std::uint32_t frames = 0;
    ClockBits bits{0};
    std::uint32_t pages = 0;
    std::vector<std::uint32_t> pageIn;
    std::uint32_t hand = 0;
    std::uint64_t faults = 0;
};

bool clockStreamFeed(StreamRun &run, const std::uint32_t *ids, std::size_t count)
{
    ClockStream &s = std::any_cast<ClockStream &>(run.state);
    growPageWords(s.bits.words, s.pages, count, 2);
    constexpr std::size_t AHEAD = 16;
    const std::uint32_t frames = s.frames, LEAD = std::min<std::uint32_t>(8, frames - 1);
    ClockBits &bits = s.bits;
    std::uint32_t pages = s.pages, hand = s.hand;
    std::uint64_t faults = s.faults;
    auto advance = [&] {
        hand = hand + 1 == frames ? 0 : hand + 1;
        prefetch(bits.at(s.pageIn[hand + LEAD < frames ? hand + LEAD : hand + LEAD - frames]));
    };
    for (std::size_t i = 0; i < count; i++) {
        if (i + AHEAD < count)
            prefetch(bits.at(ids[i + AHEAD]));
        const std::uint32_t id = ids[i];
        pages = std::max(pages, id + 1);
        if (bits.of(id) & ClockBits::RESIDENT) {
            bits.set(id, ClockBits::REFERENCED);
            continue;
        }
        faults++;
        if (s.pageIn.size() < frames) {
            s.pageIn.push_back(id);
        } else {
            while (bits.of(s.pageIn[hand]) & ClockBits::REFERENCED) {
                bits.clear(s.pageIn[hand], ClockBits::REFERENCED);
                advance();
            }
            const std::uint32_t frame = hand;
            bits.clear(s.pageIn[frame], ClockBits::RESIDENT);
            advance();
            s.pageIn[frame] = id;
        }
        bits.set(id, ClockBits::RESIDENT | ClockBits::REFERENCED);
    }
    s.pages = pages;
    s.hand = hand;
    s.faults = faults;
    return true;
}

constexpr StreamKernel CLOCK_STREAM = {startStream<ClockStream>, clockStreamFeed, streamFaults<ClockStream>};

std::uint32_t clockVictim(FrameTable &t)
{
    auto size = static_cast<std::uint32_t>(t.frames.size());
    while (t.frames[t.hand].referenced) {
        t.frames[t.hand].referenced = false;
        t.hand = (t.hand + 1) % size;
    }
    std::uint32_t victim = t.hand;
    t.hand = (t.hand + 1) % size;
    return victim;
}

// CLOCK's sentence: where the hand was, the pages it gave a second chance,
// or that it came round; the rule alone where the derived sweep does not
// account for the victim.
std::string clockReason(const StepFacts &facts)
{
    const std::string from = fromFrame(facts);
    const std::string victim = std::to_string(facts.victim);
    if (!facts.sweep.known)
        return from + ", the first frame from the hand with its reference bit clear";
    if (facts.sweep.wrapped)
        return from + ": every reference bit was set, so the hand cleared them all and came round to frame " + victim;
    std::string out = from + ": the hand was at frame " + std::to_string(facts.hand);
    if (facts.sweep.passed.empty())
        return out + ", whose reference bit was clear";
    return out + ", gave " + facts.spared + " a second chance (clearing the reference bit" +
           (facts.sweep.passed.size() == 1 ? "" : "s") + ") and stopped at frame " + victim + ", whose bit was clear";
}

} // namespace

extern const PolicyDef CLOCK_POLICY = {
    .name = "clock",
    .summary = "second chance: the first frame from the hand on whose bit is clear",
    .rule = "(second chance) has a hand, at frame 0 until the first eviction and then one frame past the latest "
            "victim, and a reference bit for each frame, set when its page is loaded and on every hit. From the hand "
            "it clears each set bit it meets and moves on, and evicts the page of the first frame whose bit is "
            "clear.",
    .kernel = splitOnWrites<clockKernel<false>, clockKernel<true>>,
    .tableVictim = clockVictim,
    .stream = &CLOCK_STREAM,
    .evictionReason = clockReason,
};
