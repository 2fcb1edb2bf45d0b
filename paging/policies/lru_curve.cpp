// LRU stack distances in one pass.
//
// Every page referenced so far carries one mark, at the time of its latest
// reference. A reference to a page last used at time t has stack distance
// (1 for the most recent page) equal to the number of marks at t or later.
// The marks are a bitmap over time, with a Fenwick tree counting the marks
// of each 64-bit word; together they answer the count and move a mark in
// O(log window), and stay small enough for the cache (a bit per position, a
// counter per 64).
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
// found by a scan that only moves forward. Time runs in a window of a
// power-of-two size of several times the marks that may be kept (largest,
// or the pages seen while fewer: windowFor); when it is used up the
// kept marks are renumbered 0, 1, ... in order, which keeps every distance
// and costs O(window) once per (window - largest) references. So the bitmap
// and tree stay small however many pages the trace has; only lastAt grows
// with them.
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
    std::vector<std::uint64_t> bits; // bit p of word p / 64: a mark at position p
    std::vector<std::uint32_t> tree; // Fenwick tree over words: index x covers words up to x - 1
    BigVector<std::uint32_t> lastAt; // position of each page's mark, or NO_ID; grows with the pages seen
    std::vector<std::uint32_t> idAt; // idAt[p]: the page marked at position p, where one is
    std::uint32_t window = 0;        // positions; a power of two, windowFor the marks kept
    std::uint32_t now = 0;           // next free position
    std::uint32_t oldest = 0;        // no mark lies before this position
    std::uint64_t marks = 0;         // marks kept, at most largest
    // The pages of the marks to be dropped next are fetched ahead: scout is
    // a position past the marks fetched so far, lead about how many of them
    // there are (a mark moved away meanwhile is not counted off).
    std::uint32_t scout = 0;
    std::uint32_t lead = 0;
    std::uint64_t largest = 0;       // the largest frame count asked for
    std::vector<std::uint32_t> hits; // hits[d]: references at stack distance d, d <= largest
    bool tooManyPages = false;       // past LRU_CURVE_MAX_PAGES: the pass stopped
    // Where the trace writes: dirtyFrom[id] as above (NO_ID: clean with every
    // count up to largest), and writebacks(c) = sum of wbDelta[0 .. c].
    BigVector<std::uint32_t> dirtyFrom;
    std::vector<std::int64_t> wbDelta;
};

namespace {

// Sum of the word counts of words [from, to), from <= to. The prefix walk
// from `to` reaches the walk from `from` at its first node not above from
// (their common high bits); only the parts below that node are read. Each
// loop runs to a bound, so its branch is predictable.
CURVE_INLINE std::uint32_t wordsBetween(const StackDistances &s, std::uint32_t from, std::uint32_t to)
{
    std::uint32_t sum = 0;
    for (; to > from; to &= to - 1)
        sum += s.tree[to];
    for (; from > to; from &= from - 1)
        sum -= s.tree[from];
    return sum;
}

// Marks in positions [from, to), from < to.
CURVE_INLINE std::uint32_t marksBetween(const StackDistances &s, std::uint32_t from, std::uint32_t to)
{
    std::uint32_t wf = from >> 6, wt = to >> 6;
    std::uint64_t head = s.bits[wf] >> (from & 63);
    if (wf == wt)
        return static_cast<std::uint32_t>(std::popcount(head & ((std::uint64_t{1} << ((to - from) & 63)) - 1)));
    std::uint64_t tail = s.bits[wt] & ((std::uint64_t{1} << (to & 63)) - 1);
    return static_cast<std::uint32_t>(std::popcount(head) + std::popcount(tail)) + wordsBetween(s, wf + 1, wt);
}

// Moves one mark's count from word a to word b, a < b. The update walk from
// a first reaches b's walk at its first node not below b, the smallest node
// covering both; above it the -1 and the +1 cancel, and the tree size is a
// power of two, so that node exists.
CURVE_INLINE void moveCount(StackDistances &s, std::uint32_t a, std::uint32_t b)
{
    std::uint32_t i = a + 1, j = b + 1;
    for (; i < j; i += i & (0 - i))
        s.tree[i]--;
    for (; j < i; j += j & (0 - j))
        s.tree[j]++;
}

CURVE_INLINE void addCount(StackDistances &s, std::uint32_t word)
{
    auto size = static_cast<std::uint32_t>(s.tree.size());
    for (std::uint32_t i = word + 1; i < size; i += i & (0 - i))
        s.tree[i]++;
}

// Renumbers the marks 0, 1, ... in time order and rebuilds bitmap and tree.
void compact(StackDistances &s)
{
    std::uint32_t marks = 0;
    for (std::uint32_t w = s.oldest >> 6; w < (s.now + 63) >> 6; w++)
        for (std::uint64_t word = s.bits[w]; word != 0; word &= word - 1) {
            const std::uint32_t id = s.idAt[w * 64 + static_cast<std::uint32_t>(std::countr_zero(word))];
            s.lastAt[id] = marks;
            s.idAt[marks++] = id;
        }
    s.now = marks;
    s.oldest = 0;
    s.scout = 0;
    s.lead = 0;
    std::fill(s.bits.begin(), s.bits.end(), 0);
    for (std::uint32_t pos = 0; pos < marks; pos++)
        s.bits[pos >> 6] |= std::uint64_t{1} << (pos & 63);
    // Linear-time build: each node adds its sum to its parent.
    std::fill(s.tree.begin(), s.tree.end(), 0);
    auto size = static_cast<std::uint32_t>(s.tree.size());
    for (std::uint32_t i = 1; i < size; i++) {
        s.tree[i] += static_cast<std::uint32_t>(std::popcount(s.bits[i - 1]));
        std::uint32_t parent = i + (i & (0 - i));
        if (parent < size)
            s.tree[parent] += s.tree[i];
    }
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
    auto size = static_cast<std::uint32_t>(s.tree.size());
    for (std::uint32_t i = w + 1; i < size; i += i & (0 - i))
        s.tree[i]--;
    s.lastAt[s.idAt[pos]] = NO_ID;
    s.oldest = pos + 1;
    s.marks--;
    constexpr std::uint32_t LEAD = 8;
    s.lead = s.lead > 0 ? s.lead - 1 : 0;
    if (s.scout < s.oldest) {
        s.scout = s.oldest;
        s.lead = 0;
    }
    for (std::uint32_t steps = s.lead < LEAD ? 2 : 1; steps > 0 && s.scout < s.now; steps--) {
        std::uint32_t v = s.scout >> 6;
        std::uint64_t bits = s.bits[v] & (~std::uint64_t{0} << (s.scout & 63));
        while (bits == 0 && ++v <= (s.now - 1) >> 6)
            bits = s.bits[v];
        if (bits == 0) {
            s.scout = s.now;
            break;
        }
        const std::uint32_t next = v * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
        prefetch(&s.lastAt[s.idAt[next]]);
        s.scout = next + 1;
        s.lead++;
    }
}

} // namespace

namespace {

// Positions of the window a kept mark may have: a compaction rewrites every
// kept page's lastAt, a miss each once the pages outgrow the caches, so the
// window is several times the marks, up to WIDE_WINDOW positions (idAt of
// 64 MiB), and twice them past that.
constexpr std::uint64_t WINDOW_PER_MARK = 8;
constexpr std::uint64_t WIDE_WINDOW = std::uint64_t{1} << 24;

// The window for marks kept marks (at most LRU_CURVE_MAX_PAGES, so that it
// fits 32 bits).
std::uint64_t windowFor(std::uint64_t marks)
{
    return std::max<std::uint64_t>(2 * marks, std::min(WINDOW_PER_MARK * marks, WIDE_WINDOW));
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
    s.idAt.assign(s.window, NO_ID);
    s.lastAt.assign(distinct, NO_ID);
    return s;
}

// Doubles the window for kept marks beyond half of it.
void growWindow(StackDistances &s)
{
    s.window *= 2;
    s.bits.resize(s.window / 64 + 1);
    s.tree.resize(s.window / 64 + 1);
    s.idAt.resize(s.window);
    compact(s);
}

// A reference to page id at stack distance distance (NO_ID for its first),
// writing or not: the write-backs its eviction made, and its new dirtyFrom.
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

// Takes references [from, to) of refs through the pass; writes, when Writes
// is set, are the trace's write bits.
template <bool Writes>
CURVE_INLINE void passRange(StackDistances &s, const std::uint32_t *refs, const std::uint64_t *writes, std::size_t from,
                            std::size_t to)
{
    constexpr std::size_t AHEAD = 16; // references whose lastAt is fetched early
    for (std::size_t i = from; i < to; i++) {
        std::uint32_t id = refs[i];
        if (i + AHEAD < to && refs[i + AHEAD] < s.lastAt.size())
            prefetch(&s.lastAt[refs[i + AHEAD]]);
        if (id >= s.lastAt.size()) {
            // A page seen for the first time: ids come in order of first use.
            if (id >= LRU_CURVE_MAX_PAGES) {
                s.tooManyPages = true;
                return;
            }
            s.lastAt.resize(id + 1, NO_ID);
            if (windowFor(std::min<std::uint64_t>(s.largest, s.lastAt.size())) > s.window)
                growWindow(s);
            if (s.hits.size() <= std::min<std::uint64_t>(s.largest, s.lastAt.size()))
                s.hits.resize(std::min<std::uint64_t>(s.largest, 2 * s.lastAt.size()) + 1, 0);
        }
        if (s.now == s.window)
            compact(s);
        std::uint32_t now = s.now;
        std::uint32_t last = s.lastAt[id];
        if (last != NO_ID) {
            std::uint32_t distance = marksBetween(s, last, now);
            if (distance <= s.largest)
                s.hits[distance]++;
            if constexpr (Writes)
                noteWrite(s, id, distance, isWrite(writes, i));
            s.bits[last >> 6] &= ~(std::uint64_t{1} << (last & 63));
            if ((last >> 6) != (now >> 6))
                moveCount(s, last >> 6, now >> 6);
        } else {
            addCount(s, now >> 6);
            if constexpr (Writes)
                noteWrite(s, id, NO_ID, isWrite(writes, i));
            if (++s.marks > s.largest)
                dropOldest(s);
        }
        s.bits[now >> 6] |= std::uint64_t{1} << (now & 63);
        s.lastAt[id] = now;
        s.idAt[now] = id;
        s.now = now + 1;
    }
}

#ifdef HAVE_POPCNT_BUILD
template <bool Writes>
__attribute__((target("popcnt"))) void passRangePopcnt(StackDistances &s, const std::uint32_t *refs,
                                                       const std::uint64_t *writes, std::size_t from, std::size_t to)
{
    passRange<Writes>(s, refs, writes, from, to);
}
#endif

template <bool Writes>
void pass(StackDistances &s, const std::uint32_t *refs, const std::uint64_t *writes, std::size_t from, std::size_t to)
{
#ifdef HAVE_POPCNT_BUILD
    if (__builtin_cpu_supports("popcnt"))
        return passRangePopcnt<Writes>(s, refs, writes, from, to);
#endif
    passRange<Writes>(s, refs, writes, from, to);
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
        std::uint32_t depth = s.lastAt[id] == NO_ID ? beyond : std::min(marksBetween(s, s.lastAt[id], s.now), beyond);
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

} // namespace

std::optional<CurveCounts> lruCurve(const RefView &refs, const std::vector<std::uint64_t> &frames)
{
    if (refs.distinct > LRU_CURVE_MAX_PAGES)
        return std::nullopt;
    std::uint64_t largest = std::min<std::uint64_t>(frames.back(), refs.distinct);
    StackDistances s = makeStackDistances(refs.distinct, largest);
    s.hits.assign(largest + 1, 0);
    if (!refs.writes) {
        forEachSlice(refs, [&](std::size_t begin, std::size_t end) { pass<false>(s, refs.refs, nullptr, begin, end); });
        return CurveCounts{curveOf(s, refs.n, frames), std::vector<std::uint64_t>(frames.size(), 0)};
    }
    s.dirtyFrom.assign(refs.distinct, NO_ID);
    s.wbDelta.assign(largest + 2, 0);
    forEachSlice(refs, [&](std::size_t begin, std::size_t end) { pass<true>(s, refs.refs, refs.writes, begin, end); });
    return CurveCounts{curveOf(s, refs.n, frames), writebacksOf(s, frames)};
}

void LruPassDeleter::operator()(StackDistances *s) const
{
    delete s;
}

LruPass startLruPass(std::uint64_t largest)
{
    return LruPass(new StackDistances(makeStackDistances(0, largest)));
}

bool lruPassFeed(LruPass &p, const std::uint32_t *ids, std::size_t count)
{
    if (!p->tooManyPages)
        pass<false>(*p, ids, nullptr, 0, count);
    return !p->tooManyPages;
}

std::optional<std::vector<std::uint64_t>> lruPassCurve(const LruPass &p, std::size_t n,
                                                       const std::vector<std::uint64_t> &frames)
{
    if (p->tooManyPages)
        return std::nullopt;
    return curveOf(*p, n, frames);
}
