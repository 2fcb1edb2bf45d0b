// LRU stack distances in one pass, in two halves that share nothing.
//
// The times: each page keeps the time (the reference's index) of its
// latest reference; a reference reads its page's previous time and moves
// it on. This is the only part that touches per-page state, a miss to
// memory a reference once the pages outgrow the caches.
//
// The marks: every page referenced so far carries one mark, at the
// position its latest reference took. A reference to a page last used at
// position t has stack distance (1 for the most recent page) equal to the
// number of marks at t or later. Every position takes a mark, which stays
// until the page's next reference moves it away or it is dropped (below);
// the dropped lie before every live mark. So the marks since t are the
// positions since t less those moved away from, and a Fenwick tree counts
// those per 64-bit word: a distance costs one walk and the move one more,
// a new mark nothing. Bitmap and tree stay small enough for the cache (a
// bit per position, a counter per 64). This half sees only the previous
// times, so the halves may run on two threads, a batch apart.
//
// Write-backs: with c frames a page is evicted between two references (or
// after its last) exactly when the stack distance of the next reference (or
// its depth at the end) exceeds c, and is dirty then when it was written at
// or after its latest load, that is, when every distance since its latest
// write is at most c. So each page keeps dirtyFrom, the largest distance
// since its latest write (1 right after one): it is dirty with c frames
// exactly when c >= dirtyFrom. An eviction at distance d adds one write-back
// to every c in [dirtyFrom, d), a difference array over frame counts.
//
// Only the marks of the `largest` most recent pages are kept (largest, the
// largest frame count asked for): every mark newer than a kept one is kept,
// so a kept page's count is its distance, and a page whose mark was dropped
// is at a distance beyond every count. When a new mark makes one too many,
// the oldest is dropped: the first set bit from the oldest kept position on,
// found by a scan that only moves forward. Each reference takes the next
// position of a window of a power-of-two size, several times the marks
// kept (windowFor); when it is used up the kept marks are renumbered 0, 1,
// ... in order, which keeps every distance and costs O(window) once per
// (window - marks) references. A time maps to its position by an offset
// for the references since the latest renumbering, and by a binary search
// of the kept marks' times for those before; a time found nowhere, or at a
// position no longer marked, is a dropped mark. So the marks' half stays
// small however many pages the trace has; only the times grow with them.
#include "policies/lru_curve.h"

#include <algorithm>
#include <bit>

#include "core/big_alloc.h"
#include "core/prefetch.h"
#include "core/trace.h"

// The pass is built twice on x86-64, once for processors with a population
// count instruction; its helpers are inlined into both builds.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CURVE_INLINE [[gnu::always_inline]] inline
#define HAVE_POPCNT_BUILD 1
#else
#define CURVE_INLINE inline
#endif

struct StackDistances {
    // The times' half.
    BigVector<std::uint32_t> lastUse; // time of each page's latest reference, or NO_ID; grows with the pages seen
    std::uint32_t time = 0;           // the next reference's time
    bool tooManyPages = false;        // past LRU_CURVE_MAX_PAGES: the pass stopped

    // The marks' half, on cache lines of its own: the halves may run on two
    // threads.
    alignas(64) std::vector<std::uint64_t> bits; // bit p of word p / 64: a mark at position p
    // Fenwick tree over the words, the last first: tree[x] counts, in the x & -x
    // words from word window / 64 - x on, the positions whose mark a later
    // reference moved away (not those dropped).
    std::vector<std::uint32_t> tree;
    std::uint32_t window = 0; // positions; a power of two, windowFor the marks kept
    std::uint32_t now = 0;    // next free position, the next reference's
    std::uint32_t oldest = 0; // no mark lies before this position
    std::uint64_t marks = 0;  // marks kept, at most largest
    std::uint64_t growAt = 0; // marks kept for which the window grows (none once it holds largest)
    // Position p >= base is time baseTime + (p - base); position p < base is
    // time keptTimes[p], the marks kept at the latest renumbering, ascending.
    std::uint32_t base = 0;
    std::uint32_t baseTime = 0;
    std::vector<std::uint32_t> keptTimes;
    std::vector<std::uint32_t> spareTimes; // the next renumbering's keptTimes, kept to save allocations
    std::uint64_t largest = 0;             // the largest frame count asked for
    std::vector<std::uint32_t> hits;       // hits[d]: references at stack distance d; longer than marks can be
    // Where the trace writes: dirtyFrom[id] as above (NO_ID: clean with every
    // count up to largest), and writebacks(c) = sum of wbDelta[0 .. c].
    BigVector<std::uint32_t> dirtyFrom;
    std::vector<std::int64_t> wbDelta;
};

namespace {

// Positions of words word, word + 1, ... that a later reference moved its
// mark away from.
CURVE_INLINE std::uint32_t movedFrom(const StackDistances &s, std::uint32_t word)
{
    std::uint32_t sum = 0;
    for (std::uint32_t i = s.window / 64 - word; i > 0; i &= i - 1)
        sum += s.tree[i];
    return sum;
}

CURVE_INLINE void noteMoved(StackDistances &s, std::uint32_t word)
{
    const std::uint32_t size = s.window / 64;
    for (std::uint32_t i = size - word; i <= size; i += i & (0 - i))
        s.tree[i]++;
}

// Marks in positions [from, now), from < now a marked position. Every
// unmarked position past from's word was moved away from, as a dropped mark
// lies before from.
CURVE_INLINE std::uint32_t marksSince(const StackDistances &s, std::uint32_t from)
{
    const std::uint32_t wf = from >> 6, now = s.now;
    const std::uint64_t head = s.bits[wf] >> (from & 63);
    if (wf == now >> 6)
        return static_cast<std::uint32_t>(std::popcount(head & ((std::uint64_t{1} << ((now - from) & 63)) - 1)));
    return static_cast<std::uint32_t>(std::popcount(head)) + (now - 64 * (wf + 1)) - movedFrom(s, wf + 1);
}

CURVE_INLINE bool marked(const StackDistances &s, std::uint32_t pos)
{
    return ((s.bits[pos >> 6] >> (pos & 63)) & 1) != 0;
}

// The time of position pos, pos < now.
std::uint32_t timeAt(const StackDistances &s, std::uint32_t pos)
{
    return pos < s.base ? s.keptTimes[pos] : s.baseTime + (pos - s.base);
}

// The position that took time t, t before the next reference's; NO_ID when
// that is before the latest renumbering and its mark was not kept.
CURVE_INLINE std::uint32_t positionOf(const StackDistances &s, std::uint32_t t)
{
    if (t >= s.baseTime)
        return s.base + (t - s.baseTime);
    if (s.oldest >= s.base)
        return NO_ID;
    auto first = s.keptTimes.begin() + s.oldest, last = s.keptTimes.begin() + s.base;
    auto at = std::lower_bound(first, last, t);
    return at != last && *at == t ? static_cast<std::uint32_t>(at - s.keptTimes.begin()) : NO_ID;
}

// Positions of the window a kept mark may have: several times the marks, so
// that renumbering is rare, up to WIDE_WINDOW positions, and twice them past
// that.
constexpr std::uint64_t WINDOW_PER_MARK = 8;
constexpr std::uint64_t WIDE_WINDOW = std::uint64_t{1} << 24;

// The window for marks kept marks (at most LRU_CURVE_MAX_PAGES, so that it
// fits 32 bits).
std::uint64_t windowFor(std::uint64_t marks)
{
    return std::max<std::uint64_t>(2 * marks, std::min(WINDOW_PER_MARK * marks, WIDE_WINDOW));
}

// Sets growAt for s.window and makes hits long enough for the marks it holds.
void fitWindow(StackDistances &s)
{
    std::uint64_t room =
        std::min<std::uint64_t>(s.window < WIDE_WINDOW ? s.window / WINDOW_PER_MARK : s.window / 2, s.largest);
    s.growAt = room >= s.largest ? ~std::uint64_t{0} : room;
    if (s.hits.size() <= room)
        s.hits.resize(room + 1, 0);
}

// Renumbers the marks 0, 1, ... in time order: no position is moved from.
void compact(StackDistances &s)
{
    std::vector<std::uint32_t> &kept = s.spareTimes;
    kept.clear();
    kept.reserve(s.marks);
    for (std::uint32_t w = s.oldest >> 6; w < (s.now + 63) >> 6; w++)
        for (std::uint64_t word = s.bits[w]; word != 0; word &= word - 1)
            kept.push_back(timeAt(s, w * 64 + static_cast<std::uint32_t>(std::countr_zero(word))));
    const auto marks = static_cast<std::uint32_t>(kept.size());
    s.baseTime += s.now - s.base;
    s.base = marks;
    s.keptTimes.swap(kept);
    s.now = marks;
    s.oldest = 0;
    std::fill(s.bits.begin(), s.bits.end(), 0);
    for (std::uint32_t pos = 0; pos < marks; pos++)
        s.bits[pos >> 6] |= std::uint64_t{1} << (pos & 63);
    std::fill(s.tree.begin(), s.tree.end(), 0);
}

// Doubles the window until it holds one more mark than it does now, then
// renumbers the marks.
void growWindow(StackDistances &s)
{
    while (windowFor(s.marks + 1) > s.window)
        s.window *= 2;
    s.bits.resize(s.window / 64 + 1);
    s.tree.resize(s.window / 64 + 1);
    fitWindow(s);
    compact(s);
}

// Drops the oldest mark, whose page is then beyond every frame count.
CURVE_INLINE void dropOldest(StackDistances &s)
{
    std::uint32_t w = s.oldest >> 6;
    std::uint64_t word = s.bits[w] & (~std::uint64_t{0} << (s.oldest & 63));
    while (word == 0)
        word = s.bits[++w];
    const std::uint32_t pos = w * 64 + static_cast<std::uint32_t>(std::countr_zero(word));
    s.bits[w] &= ~(std::uint64_t{1} << (pos & 63));
    s.oldest = pos + 1;
    s.marks--;
}

// Takes the next reference, whose page was last referenced at time prev
// (NO_ID: never), through the marks: its stack distance, or NO_ID for a
// first reference or one beyond largest.
CURVE_INLINE std::uint32_t markStep(StackDistances &s, std::uint32_t prev)
{
    if (s.now == s.window || s.marks >= s.growAt) {
        if (s.marks >= s.growAt)
            growWindow(s);
        else
            compact(s);
    }
    const std::uint32_t now = s.now;
    std::uint32_t distance = NO_ID;
    std::uint32_t last = prev == NO_ID ? NO_ID : positionOf(s, prev);
    if (last != NO_ID && marked(s, last)) {
        distance = marksSince(s, last);
        s.hits[distance]++;
        s.bits[last >> 6] &= ~(std::uint64_t{1} << (last & 63));
        noteMoved(s, last >> 6);
    } else if (++s.marks > s.largest) {
        dropOldest(s);
    }
    s.bits[now >> 6] |= std::uint64_t{1} << (now & 63);
    s.now = now + 1;
    return distance;
}

// Sets prev[i] to the time of the latest reference to ids[i] before it
// (NO_ID: none) and moves the times on; false, with the pass stopped, at a
// page past LRU_CURVE_MAX_PAGES. Ids are dense in order of first use.
bool takeTimes(StackDistances &s, const std::uint32_t *ids, std::size_t count, std::uint32_t *prev)
{
    // Times fetched 24 references ahead: 1.26x at 17.7M pages, 1.07x at 4.45M, none at 200K (kernels_bench
    // lruCurveHuge, lruCurve100).
    constexpr std::size_t AHEAD = 24;
    std::uint32_t *at = s.lastUse.data();
    std::size_t size = s.lastUse.size();
    std::uint32_t time = s.time;
    for (std::size_t i = 0; i < count; i++) {
        std::uint32_t id = ids[i];
        if (i + AHEAD < count && ids[i + AHEAD] < size)
            prefetch(&at[ids[i + AHEAD]]);
        if (id >= size) {
            if (id >= LRU_CURVE_MAX_PAGES) {
                s.tooManyPages = true;
                s.time = time;
                return false;
            }
            s.lastUse.resize(id + 1, NO_ID);
            at = s.lastUse.data();
            size = s.lastUse.size();
        }
        prev[i] = at[id];
        at[id] = time++;
    }
    s.time = time;
    return true;
}

// A reference at stack distance distance (NO_ID for a first one or beyond
// largest) to page id, writing or not: the write-backs its eviction made,
// and its new dirtyFrom.
CURVE_INLINE void noteWrite(StackDistances &s, std::uint32_t id, std::uint32_t distance, bool write)
{
    auto beyond = static_cast<std::uint32_t>(s.largest + 1);
    std::uint32_t d = distance > s.largest ? beyond : distance;
    std::uint32_t from = s.dirtyFrom[id];
    if (from != NO_ID && from < d) {
        s.wbDelta[from]++;
        s.wbDelta[d]--;
    }
    if (write)
        from = 1;
    else if (from != NO_ID && (from = std::max(from, d)) == beyond)
        from = NO_ID;
    s.dirtyFrom[id] = from;
}

// Takes count references through the marks, prev[i] the previous time of
// the i-th; when Writes is set, ids are their pages and writes the trace's
// write bits from reference first on.
template <bool Writes>
CURVE_INLINE void passMarks(StackDistances &s, const std::uint32_t *prev, std::size_t count, const std::uint32_t *ids,
                            const std::uint64_t *writes, std::size_t first)
{
    for (std::size_t i = 0; i < count; i++) {
        std::uint32_t distance = markStep(s, prev[i]);
        if constexpr (Writes)
            noteWrite(s, ids[i], distance, isWrite(writes, first + i));
    }
}

#ifdef HAVE_POPCNT_BUILD
template <bool Writes>
__attribute__((target("popcnt"))) void passMarksPopcnt(StackDistances &s, const std::uint32_t *prev, std::size_t count,
                                                       const std::uint32_t *ids, const std::uint64_t *writes,
                                                       std::size_t first)
{
    passMarks<Writes>(s, prev, count, ids, writes, first);
}
#endif

template <bool Writes>
void marksPass(StackDistances &s, const std::uint32_t *prev, std::size_t count, const std::uint32_t *ids = nullptr,
               const std::uint64_t *writes = nullptr, std::size_t first = 0)
{
#ifdef HAVE_POPCNT_BUILD
    if (__builtin_cpu_supports("popcnt"))
        return passMarksPopcnt<Writes>(s, prev, count, ids, writes, first);
#endif
    passMarks<Writes>(s, prev, count, ids, writes, first);
}

StackDistances makeStackDistances(std::uint32_t distinct, std::uint64_t largest)
{
    StackDistances s;
    s.largest = std::max<std::uint64_t>(largest, 1);
    s.window = 1024;
    while (s.window < windowFor(std::min<std::uint64_t>(s.largest, distinct)))
        s.window *= 2;
    s.bits.assign(s.window / 64 + 1, 0);
    s.tree.assign(s.window / 64 + 1, 0);
    s.lastUse.assign(distinct, NO_ID);
    fitWindow(s);
    return s;
}

// The depth of page id at the end (its stack distance were it referenced
// next), at most beyond.
std::uint32_t depthAtEnd(const StackDistances &s, std::uint32_t id, std::uint32_t beyond)
{
    if (id >= s.lastUse.size() || s.lastUse[id] == NO_ID)
        return beyond;
    std::uint32_t pos = positionOf(s, s.lastUse[id]);
    if (pos == NO_ID || !marked(s, pos))
        return beyond;
    return std::min(marksSince(s, pos), beyond);
}

// The write-backs at each frame count: those of the evictions seen, and of
// the dirty pages evicted since their last reference (depth beyond the count).
std::vector<std::uint64_t> writebacksOf(const StackDistances &s, const std::vector<std::uint64_t> &frames)
{
    std::vector<std::int64_t> delta = s.wbDelta;
    auto beyond = static_cast<std::uint32_t>(s.largest + 1);
    for (std::uint32_t id = 0; id < s.dirtyFrom.size(); id++) {
        std::uint32_t from = s.dirtyFrom[id];
        if (from == NO_ID)
            continue;
        std::uint32_t depth = depthAtEnd(s, id, beyond);
        if (from < depth) {
            delta[from]++;
            delta[depth]--;
        }
    }
    std::vector<std::uint64_t> writebacks;
    std::int64_t sum = 0;
    std::uint64_t c = 0;
    for (std::uint64_t f : frames) {
        for (; c <= f && c < delta.size(); c++)
            sum += delta[c];
        writebacks.push_back(f > s.largest ? 0 : static_cast<std::uint64_t>(sum));
    }
    return writebacks;
}

// The faults at each frame count from the histogram of n references.
std::vector<std::uint64_t> curveOf(const StackDistances &s, std::size_t n, const std::vector<std::uint64_t> &frames)
{
    std::vector<std::uint64_t> faults;
    std::uint64_t hitsUpTo = 0;
    std::uint64_t d = 0;
    for (std::uint64_t f : frames) {
        while (d < f && d + 1 < s.hits.size())
            hitsUpTo += s.hits[++d];
        faults.push_back(n - hitsUpTo);
    }
    return faults;
}

constexpr std::size_t PASS_BLOCK = 4096; // references whose times are taken before their marks

} // namespace

std::optional<CurveCounts> lruCurve(const RefView &refs, const std::vector<std::uint64_t> &frames)
{
    if (refs.distinct > LRU_CURVE_MAX_PAGES)
        return std::nullopt;
    std::uint64_t largest = std::min<std::uint64_t>(frames.back(), refs.distinct);
    StackDistances s = makeStackDistances(refs.distinct, largest);
    if (refs.writes) {
        s.dirtyFrom.assign(refs.distinct, NO_ID);
        s.wbDelta.assign(s.largest + 2, 0);
    }
    std::vector<std::uint32_t> prev(PASS_BLOCK);
    forEachSlice(refs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t from = begin; from < end; from += PASS_BLOCK) {
            std::size_t count = std::min(PASS_BLOCK, end - from);
            takeTimes(s, refs.refs + from, count, prev.data());
            if (refs.writes)
                marksPass<true>(s, prev.data(), count, refs.refs + from, refs.writes, from);
            else
                marksPass<false>(s, prev.data(), count);
        }
    });
    std::vector<std::uint64_t> faults = curveOf(s, refs.n, frames);
    if (!refs.writes)
        return CurveCounts{faults, std::vector<std::uint64_t>(frames.size(), 0)};
    return CurveCounts{faults, writebacksOf(s, frames)};
}

void LruPassDeleter::operator()(StackDistances *s) const
{
    delete s;
}

LruPass startLruPass(std::uint64_t largest)
{
    return LruPass(new StackDistances(makeStackDistances(0, largest)));
}

bool lruPassTimes(LruPass &p, const std::uint32_t *ids, std::size_t count, std::uint32_t *prev)
{
    return !p->tooManyPages && takeTimes(*p, ids, count, prev);
}

void lruPassMarks(LruPass &p, const std::uint32_t *prev, std::size_t count)
{
    marksPass<false>(*p, prev, count);
}

std::optional<std::vector<std::uint64_t>> lruPassCurve(const LruPass &p, std::size_t n,
                                                       const std::vector<std::uint64_t> &frames)
{
    if (p->tooManyPages)
        return std::nullopt;
    return curveOf(*p, n, frames);
}
