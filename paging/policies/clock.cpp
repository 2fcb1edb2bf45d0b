#include <algorithm>
#include <any>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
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
// Marks holds which pages are resident and the reference bits, in one of two
// forms: FrameMarks for fewer pages, ClockBits for many.

// A frame number a page and a reference bit a frame: frameOf[id] is the
// frame holding page id, NONE while it holds none. Frame is 16 bits wide
// where the frames allow, so that more of frameOf stays in the nearer
// caches.
template <class Frame> struct FrameMarks {
    static constexpr std::uint32_t BITS = 8 * sizeof(Frame); // a page's
    static constexpr Frame NONE = static_cast<Frame>(~Frame{0});
    std::vector<Frame> frameOf;
    FrameRefs referenced;
    FrameMarks(std::uint32_t distinct, std::uint32_t frames)
        : frameOf(distinct, NONE), referenced((std::size_t{frames} + 63) / 64, 0)
    {
    }
    const void *at(std::uint32_t id) const { return &frameOf[id]; }
    // Whether page id is resident; if so its frame's bit is set.
    bool hit(std::uint32_t id)
    {
        const std::uint32_t frame = frameOf[id];
        if (frame == NONE)
            return false;
        referenced[frame / 64] |= std::uint64_t{1} << (frame % 64);
        return true;
    }
    // The hand's sweep from frame hand of pageIn's frames (all filled): the
    // victim's frame, the set bits passed cleared.
    std::uint32_t sweep(const std::uint32_t *, std::uint32_t frames, std::uint32_t hand)
    {
        return sweepToClear(referenced, frames, hand);
    }
    void evict(std::uint32_t id) { frameOf[id] = NONE; }
    void load(std::uint32_t id, std::uint32_t frame)
    {
        frameOf[id] = static_cast<Frame>(frame);
        referenced[frame / 64] |= std::uint64_t{1} << (frame % 64);
    }
};

// A page's resident and reference bits side by side, so that one fetch
// brings both: bits 2 (id % 32) and 2 (id % 32) + 1 of words[id / 32]. A hit
// touches the page's bits instead of a frame number a page.
struct ClockBits {
    static constexpr std::uint32_t BITS = 2; // a page's
    std::vector<std::uint64_t> words;
    explicit ClockBits(std::uint32_t distinct = 0) : words((std::size_t{distinct} + 31) / 32, 0) {}
    static constexpr std::uint64_t RESIDENT = 1, REFERENCED = 2;
    std::uint64_t of(std::uint32_t id) const { return (words[id >> 5] >> (2 * (id & 31))) & 3; }
    void set(std::uint32_t id, std::uint64_t bits) { words[id >> 5] |= bits << (2 * (id & 31)); }
    void clear(std::uint32_t id, std::uint64_t bits) { words[id >> 5] &= ~(bits << (2 * (id & 31))); }
    const void *at(std::uint32_t id) const { return &words[id >> 5]; }
    bool hit(std::uint32_t id)
    {
        if (!(of(id) & RESIDENT))
            return false;
        set(id, REFERENCED);
        return true;
    }
    // FrameMarks::sweep a frame at a time.
    std::uint32_t sweep(const std::uint32_t *pageIn, std::uint32_t frames, std::uint32_t hand)
    {
        while (of(pageIn[hand]) & REFERENCED) {
            clear(pageIn[hand], REFERENCED);
            hand = hand + 1 == frames ? 0 : hand + 1;
        }
        return hand;
    }
    void evict(std::uint32_t id) { clear(id, RESIDENT); }
    void load(std::uint32_t id, std::uint32_t) { set(id, RESIDENT | REFERENCED); }
};

// A run's state between batches of references: pageIn[0 .. filled) holds
// the frames' pages.
template <class Marks> struct Clock {
    std::uint32_t frames = 0;
    Marks marks;
    std::vector<std::uint32_t> pageIn{};
    std::uint32_t filled = 0;
    std::uint32_t hand = 0;
    std::uint64_t faults = 0;
};

// Takes ids, the references from position at of the string on, into s (whose
// marks have room for every id, and pageIn for every frame ids may fill) and
// dirty. With Ahead (the marks outgrow the nearer caches) each reference's
// marks are fetched AHEAD references early. (Fetching the marks of the pages
// a few frames past the hand as well, the next victims, was measured to cost
// 3% to 12% rather than save.)
template <bool Writes, bool Outcomes, bool Ahead, class Marks>
void clockSteps(Clock<Marks> &s, DirtyPages<Writes, Outcomes> &dirtyPages, std::span<const std::uint32_t> ids,
                std::size_t at)
{
    constexpr std::size_t AHEAD = 16; // measured: 21% less time at 37M pages, 12% at 7.6M
    const std::uint32_t frames = s.frames;
    // The arrays are moved into locals for the steps: a byte stored through
    // a reference to the state could alias their pointers, which would then
    // be loaded again at every step.
    Marks marks = std::move(s.marks);
    DirtyPages<Writes, Outcomes> dirty = std::move(dirtyPages);
    std::uint32_t *pageIn = s.pageIn.data();
    std::uint32_t filled = s.filled, hand = s.hand;
    std::uint64_t faults = s.faults;
    for (std::size_t i = 0; i < ids.size(); i++) {
        if (Ahead && i + AHEAD < ids.size())
            prefetch(marks.at(ids[i + AHEAD]));
        const std::uint32_t id = ids[i];
        dirty.touch(id, at + i);
        if (marks.hit(id))
            continue;
        faults++;
        std::uint32_t frame;
        if (filled < frames) {
            frame = filled++;
        } else {
            frame = marks.sweep(pageIn, frames, hand);
            marks.evict(pageIn[frame]);
            dirty.evict(pageIn[frame]);
            hand = frame + 1 == frames ? 0 : frame + 1;
        }
        pageIn[frame] = id;
        marks.load(id, frame);
    }
    s.filled = filled;
    s.hand = hand;
    s.faults = faults;
    s.marks = std::move(marks);
    dirtyPages = std::move(dirty);
}

template <bool Writes, bool Outcomes, class Marks> Counts clockRun(const Run &run, Marks marks)
{
    DirtyPages<Writes, Outcomes> dirty(run);
    Clock<Marks> s{.frames = run.frames, .marks = std::move(marks), .pageIn = std::vector<std::uint32_t>(run.frames)};
    const bool ahead = fetchesAhead(run, Marks::BITS);
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        const std::span<const std::uint32_t> ids(run.refs.refs + begin, end - begin);
        if (ahead)
            clockSteps<Writes, Outcomes, true>(s, dirty, ids, begin);
        else
            clockSteps<Writes, Outcomes, false>(s, dirty, ids, begin);
    });
    return Counts{s.faults, dirty.writebacks};
}

template <bool Writes, bool Outcomes> Counts clockKernel(const Run &run)
{
    if (flagsAsBits(run))
        return clockRun<Writes, Outcomes>(run, ClockBits(run.refs.distinct));
    if (run.frames < 0xFFFF)
        return clockRun<Writes, Outcomes>(run, FrameMarks<std::uint16_t>(run.refs.distinct, run.frames));
    return clockRun<Writes, Outcomes>(run, FrameMarks<std::uint32_t>(run.refs.distinct, run.frames));
}

// The run over batches: with ClockBits, the bits grown as new ids arrive;
// pages is one past the largest id taken.
struct ClockStream : Clock<ClockBits> {
    std::uint32_t pages = 0;
};

bool clockStreamFeed(StreamRun &run, const std::uint32_t *ids, std::size_t count)
{
    ClockStream &s = std::any_cast<ClockStream &>(run.state);
    s.pages = pagesThrough(s.pages, ids, count);
    growPageWords(s.marks.words, s.pages, ClockBits::BITS);
    growFrames(s.pageIn, s.frames, s.filled, count);
    DirtyPages<false> clean(RefView{});
    if (fetchesAhead(s.pages, ClockBits::BITS))
        clockSteps<false, false, true>(s, clean, {ids, count}, 0);
    else
        clockSteps<false, false, false>(s, clean, {ids, count}, 0);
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
    .kernel = splitOnWritesAndOutcomes<clockKernel<false, false>, clockKernel<true, false>, clockKernel<false, true>,
                                       clockKernel<true, true>>,
    .tableVictim = clockVictim,
    .stream = &CLOCK_STREAM,
    .evictionReason = clockReason,
};
