// W-TinyLFU (Einziger, Friedman and Manes, "TinyLFU: A Highly Efficient Cache
// Admission Policy", ACM Transactions on Storage 13(4), 2017): a small LRU
// window in front of a main SLRU cache, whose door TinyLFU keeps by an
// approximate count of how often each page was referenced lately.
//
// Frames: the window holds at most Fw = max(1, floor(window F + 1/2)) pages
// (window 0.01, the paper's 1%), the main cache the other Fm = F - Fw. The
// main cache is the paper's SLRU: a probation segment and a protected one of
// at most Fp pages, Fp = min(floor(protected Fm + 1/2), Fm - 1) (protected
// 0.8, the paper's 80%; one frame is always left to probation, so that a full
// main cache has a probation page to offer). Each segment is an LRU list.
// - Every reference, hit or fault, is first counted in the sketch (below).
// - A hit in the window or in protected moves the page to its segment's most
//   recent end. A hit in probation moves it to protected's most recent end;
//   should protected then hold more than Fp pages, its least recent page
//   goes to probation's most recent end.
// - A fault puts the page at the window's most recent end. Once the window
//   holds more than Fw pages, its least recent page, the candidate, leaves
//   it: while the main cache holds fewer than Fm pages the candidate enters
//   probation's most recent end; else (every frame full) the candidate and
//   probation's least recent page, the victim, compete by estimated
//   frequency: a candidate estimated strictly more frequent enters probation
//   and the victim is evicted; otherwise, ties included (the paper admits
//   only a more frequent candidate), the candidate is evicted. With Fm = 0
//   (one frame, or window 1) the candidate is evicted: plain LRU.
//
// Frequency sketch: the paper's TinyLFU with a doorkeeper. A count-min sketch
// of four rows of 4-bit counters (saturating at 15), each row w counters,
// w the least power of two >= max(16, frames); in front of it a doorkeeper,
// a blocked Bloom filter of d 64-bit words, d the least power of two with
// 64 d >= max(128, 4W) (at most 2^26 words), in which a page has two bits,
// both in the same word. Counting a reference: a page not in the doorkeeper
// (not both its bits set) is put there; a page already there adds one to
// each of its four counters below 15. The estimate of a page is the least
// of its four counters, plus one when it is in the doorkeeper. Reset: every
// counted reference adds one to the sample count; when it reaches W =
// sample F (sample 10), every counter and the sample count are halved
// (rounding down) and the doorkeeper is cleared.
// Hashing is the project's own and fixed. A page's hash h is the first
// output of the project's generator (core/rng.h, SplitMix64) seeded with its
// dense id; m0 .. m5 are the first six outputs of that generator seeded with
// 0, each with its lowest bit set; products are taken modulo 2^64. Row r's
// counter of the page is number (h m_r) >> (64 - log2 w) of row r (counter
// c of a row is bits 4 (c mod 16) .. 4 (c mod 16) + 3 of the row's 64-bit
// word c / 16); its doorkeeper word is number (h m4) >> (64 - log2 d); its
// two bits in that word are numbers (h m5) >> 58 and ((h m5) >> 52) mod 64
// (one bit when the two agree). Dense ids number pages in order of first
// reference, so a trace gives the same results on every platform.
//
// The step table shows each frame's segment as a counter: 1 window, 2
// probation, 3 protected.
//
// Cost: O(1) per reference, plus a halving every W/2 references (after the
// first W) that sweeps the sketch and the doorkeeper, O(frames) and so O(1)
// amortised. The segments are doubly linked lists through one array of nodes
// indexed by page id, beside a byte per page naming its segment; the kernel
// works out each reference's probes 16 references early and fetches its
// node, its segment byte and its sketch words then. The step version keeps
// the segments as plain lists of ids and costs O(frames) per reference; it
// counts in the same sketch.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/big_alloc.h"
#include "core/prefetch.h"
#include "core/rng.h"
#include "policies/policy.h"
#include "policies/policy_util.h"

namespace {

// The segments' limits of one run, from its parameters.
struct TinySizes {
    std::uint64_t window;  // Fw
    std::uint64_t main;    // Fm = F - Fw
    std::uint64_t protect; // Fp <= Fm - 1 (0 when Fm = 0)
    std::uint64_t sample;  // W
};

TinySizes tinySizes(const Run &run)
{
    const std::uint64_t frames = run.frames;
    const std::uint64_t window = std::clamp<std::uint64_t>(shareOf(run.params[0].real, frames), 1, frames);
    const std::uint64_t main = frames - window;
    const std::uint64_t protect = main == 0 ? 0 : std::min(shareOf(run.params[1].real, main), main - 1);
    return TinySizes{window, main, protect, run.params[2].whole * frames};
}

// The frequency sketch. Invariant: counters holds 4 rows of w = 2^widthLog
// 4-bit counters, 16 a word (counter j of a word at its bits 4j .. 4j + 3),
// row r at words [r w / 16, (r + 1) w / 16), widthLog >= 4; door holds d =
// 2^doorLog words, 1 <= doorLog <= 26; added < sample.
struct Sketch {
    BigVector<std::uint64_t> counters;
    unsigned widthLog;
    BigVector<std::uint64_t> door; // the doorkeeper
    unsigned doorLog;
    std::uint64_t added = 0;
    std::uint64_t sample;
};

constexpr int ROWS = 4;
constexpr unsigned MAX_DOOR_LOG = 26;

// The multipliers m0 .. m5 of the probes: the first six outputs of the
// project's generator seeded with 0, each with its lowest bit set.
constexpr std::uint64_t MIX[6] = {0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F5ull, 0x06C45D188009454Full,
                                  0xF88BB8A8724C81EDull, 0x1B39896A51A8749Bull, 0x53CB9F0C747EA2EBull};

// The log2 of the least power of two >= n.
unsigned log2AtLeast(std::uint64_t n)
{
    unsigned b = 0;
    while ((std::uint64_t{1} << b) < n)
        b++;
    return b;
}

Sketch makeSketch(std::uint64_t frames, std::uint64_t sample)
{
    const unsigned widthLog = log2AtLeast(std::max<std::uint64_t>(16, frames));
    const unsigned doorLog = std::min(log2AtLeast(std::max<std::uint64_t>(128, 4 * sample)) - 6, MAX_DOOR_LOG);
    return Sketch{BigVector<std::uint64_t>(std::size_t{ROWS} << (widthLog - 4), 0),
                  widthLog,
                  BigVector<std::uint64_t>(std::size_t{1} << doorLog, 0),
                  doorLog,
                  0,
                  sample};
}

// The hash of page id: the first output of the project's generator seeded
// with id.
inline std::uint64_t hashOf(std::uint32_t id)
{
    Rng g = makeRng(id);
    return rngNext(g);
}

// Where a page has its counters and doorkeeper bits: its row-r counter is
// bits shift[r] .. shift[r] + 3 of *word[r]; doorMask holds its bits in
// *doorWord.
struct Probes {
    std::uint64_t *word[ROWS];
    unsigned shift[ROWS];
    std::uint64_t *doorWord;
    std::uint64_t doorMask;
};

// What working out probes reads of a sketch, apart from it, so that the
// kernel keeps it in registers: row[r] is row r's first word; the shifts are
// 64 - log2 w and 64 - log2 d. Valid while the sketch lives (its vectors
// never grow).
struct ProbeBase {
    std::uint64_t *row[ROWS];
    std::uint64_t *door;
    unsigned counterShift;
    unsigned doorShift;
};

ProbeBase probeBase(Sketch &s)
{
    ProbeBase b{};
    for (int r = 0; r < ROWS; r++)
        b.row[r] = s.counters.data() + (std::size_t{static_cast<unsigned>(r)} << (s.widthLog - 4));
    b.door = s.door.data();
    b.counterShift = 64 - s.widthLog;
    b.doorShift = 64 - s.doorLog;
    return b;
}

// Sets p to the probes of the page of hash h, as the opening comment defines
// them, in place: the kernel fills a slot of its ring of probes at every
// reference.
inline void fillProbes(Probes &p, const ProbeBase &base, std::uint64_t h)
{
    for (int r = 0; r < ROWS; r++) {
        const std::uint64_t c = (h * MIX[r]) >> base.counterShift;
        p.word[r] = base.row[r] + (c >> 4);
        p.shift[r] = static_cast<unsigned>(c << 2) & 60;
    }
    p.doorWord = base.door + ((h * MIX[4]) >> base.doorShift);
    const std::uint64_t b = h * MIX[5];
    p.doorMask = (std::uint64_t{1} << (b >> 58)) | (std::uint64_t{1} << ((b >> 52) & 63));
}

// The probes of the page of hash h.
inline Probes probesOf(Sketch &s, std::uint64_t h)
{
    Probes p;
    fillProbes(p, probeBase(s), h);
    return p;
}

// Fetches the probes' words early.
inline void prefetchProbes(const Probes &p)
{
    for (const std::uint64_t *word : p.word)
        prefetch(word);
    prefetch(p.doorWord);
}

inline std::uint64_t counterAt(const Probes &p, int r)
{
    return (*p.word[r] >> p.shift[r]) & 15;
}

// 1 when the page of the probes is in the doorkeeper, else 0.
inline std::uint64_t doorHas(const Probes &p)
{
    return static_cast<std::uint64_t>((*p.doorWord & p.doorMask) == p.doorMask);
}

// The estimated frequency of the page of the probes: the least of its
// counters, plus one when it is in the doorkeeper. The kernel and the step
// version both compare pages by it.
inline std::uint64_t estimate(const Probes &p)
{
    const std::uint64_t least =
        std::min(std::min(counterAt(p, 0), counterAt(p, 1)), std::min(counterAt(p, 2), counterAt(p, 3)));
    return least + doorHas(p);
}

// Halves every counter and the sample count, and clears the doorkeeper.
void halve(Sketch &s)
{
    for (std::uint64_t &word : s.counters)
        word = (word >> 1) & 0x7777777777777777u;
    std::fill(s.door.begin(), s.door.end(), 0);
    s.added /= 2;
}

// Counts one reference to the page of the probes: into the doorkeeper if it
// is not there (setting bits already set changes nothing), else into its
// counters below 15; then halves once the sample is complete.
inline void countReference(Sketch &s, const Probes &p)
{
    const std::uint64_t has = doorHas(p);
    *p.doorWord |= p.doorMask;
    for (int r = 0; r < ROWS; r++)
        *p.word[r] += (has & static_cast<std::uint64_t>(counterAt(p, r) != 15)) << p.shift[r];
    if (++s.added == s.sample)
        halve(s);
}

// Where a page is; a page is in at most one segment.
enum Segment : std::uint8_t { OUTSIDE = 0, WINDOW = 1, PROBATION = 2, PROTECTED = 3 };

// A node of the segments' lists, by page id; nodes distinct + WINDOW, +
// PROBATION and + PROTECTED are the lists' sentinels, whose next is the most
// recent page and prev the least recent. A page in no segment has stale
// links.
struct Node {
    std::uint32_t prev;
    std::uint32_t next;
};

// The segments. Invariant: segment[id] is page id's segment, OUTSIDE for a
// page in none; size[s] counts the pages in segment s. The segment bytes
// are kept apart from the links, so that telling a hit from a fault reads
// a small array.
struct Segments {
    BigVector<Node> node;
    BigVector<Segment> segment;
    std::uint32_t sentinel0; // node index of segment s's sentinel is sentinel0 + s
    std::uint64_t size[4] = {0, 0, 0, 0};
};

Segments makeSegments(std::uint32_t distinct)
{
    Segments g{BigVector<Node>(std::size_t{distinct} + 4, Node{0, 0}),
               BigVector<Segment>(distinct, OUTSIDE),
               distinct - 1,
               {}};
    for (std::uint32_t s = WINDOW; s <= PROTECTED; s++)
        g.node[g.sentinel0 + s] = Node{g.sentinel0 + s, g.sentinel0 + s};
    return g;
}

// Takes page id out of its segment (it must be in one).
void unlink(Segments &g, std::uint32_t id)
{
    const Node &n = g.node[id];
    g.node[n.prev].next = n.next;
    g.node[n.next].prev = n.prev;
    g.size[g.segment[id]]--;
    g.segment[id] = OUTSIDE;
}

// Puts page id, in no segment, at segment s's most recent end.
void pushRecent(Segments &g, Segment s, std::uint32_t id)
{
    const std::uint32_t sentinel = g.sentinel0 + s;
    const std::uint32_t first = g.node[sentinel].next;
    g.node[id] = Node{sentinel, first};
    g.segment[id] = s;
    g.node[first].prev = id;
    g.node[sentinel].next = id;
    g.size[s]++;
}

std::uint32_t leastRecent(const Segments &g, Segment s)
{
    return g.node[g.sentinel0 + s].prev;
}

// Least frames for which the kernel fetches neighbours: 1.24x at 4.45M pages and 1M frames, 1.1x at 17.7M, 7% slower
// at 1M pages and 100,000 frames; at 1,000 frames, with the sketch fetched too, 8% to 17% slower from 4.45M to 70.7M
// pages (kernels_bench tinylfu).
constexpr std::uint64_t NEIGHBOURS_FROM = 1u << 12;
constexpr std::size_t SKETCH_NEAR = std::size_t{1} << 16; // most bytes of sketch and doorkeeper not fetched ahead

// The faults and write-backs of one run.
template <bool Writes, bool Outcomes> Counts tinylfuRun(const Run &run)
{
    const TinySizes z = tinySizes(run);
    DirtyPages<Writes, Outcomes> dirty(run);
    Sketch sketch = makeSketch(run.frames, z.sample);
    Segments g = makeSegments(run.refs.distinct);
    // The probes of reference j are worked out AHEAD references early, kept
    // in ahead[j % LOOK], and its node, segment byte and sketch words
    // fetched then. With frames enough that the resident pages' nodes spill
    // out of the nearer caches, its node's neighbours, which a hit unlinks,
    // are fetched NEAR references early too. Fetching ahead at all: 2.7x at
    // 17.7M pages and 1M frames, 2.5x at 70.7M and 1,000 frames, 1.16x at 1M
    // pages and 100,000 frames, none at 200K (kernels_bench tinylfu).
    constexpr std::size_t AHEAD = 16;
    constexpr std::size_t NEAR = 8;
    const bool neighbours = run.frames >= NEIGHBOURS_FROM;
    // A sketch that stays in the nearer caches is not worth fetching ahead.
    const bool fetchSketch = (sketch.counters.size() + sketch.door.size()) * sizeof(std::uint64_t) > SKETCH_NEAR;
    constexpr std::size_t LOOK = 32;
    const ProbeBase base = probeBase(sketch);
    Probes ahead[LOOK];
    for (std::size_t j = 0; j < AHEAD && j < run.refs.n; j++)
        fillProbes(ahead[j], base, hashOf(run.refs.refs[j]));
    // The probes of the last incumbent, which often meets many candidates.
    std::uint32_t known = NO_ID;
    Probes knownProbes{};
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < run.refs.n) {
                const std::uint32_t later = run.refs.refs[i + AHEAD];
                prefetch(&g.node[later]);
                prefetch(&g.segment[later]);
                Probes &p = ahead[(i + AHEAD) % LOOK];
                fillProbes(p, base, hashOf(later));
                if (fetchSketch)
                    prefetchProbes(p);
                if (neighbours) {
                    const Node &soon = g.node[run.refs.refs[i + NEAR]];
                    prefetch(&g.node[soon.prev]);
                    prefetch(&g.node[soon.next]);
                }
            }
            const std::uint32_t id = run.refs.refs[i];
            dirty.touch(id, i);
            countReference(sketch, ahead[i % LOOK]);
            const Segment where = g.segment[id];
            if (where != OUTSIDE) {
                unlink(g, id);
                pushRecent(g, where == WINDOW ? WINDOW : PROTECTED, id);
                if (g.size[PROTECTED] > z.protect) {
                    const std::uint32_t demoted = leastRecent(g, PROTECTED);
                    unlink(g, demoted);
                    pushRecent(g, PROBATION, demoted);
                }
                continue;
            }
            faults++;
            pushRecent(g, WINDOW, id);
            if (g.size[WINDOW] <= z.window)
                continue;
            const std::uint32_t candidate = leastRecent(g, WINDOW);
            unlink(g, candidate);
            if (g.size[PROBATION] + g.size[PROTECTED] < z.main) {
                pushRecent(g, PROBATION, candidate);
                continue;
            }
            std::uint32_t victim = candidate;
            if (z.main > 0) {
                const std::uint32_t incumbent = leastRecent(g, PROBATION);
                if (incumbent != known) {
                    known = incumbent;
                    fillProbes(knownProbes, base, hashOf(incumbent));
                }
                Probes candidateProbes;
                fillProbes(candidateProbes, base, hashOf(candidate));
                if (estimate(candidateProbes) > estimate(knownProbes)) {
                    victim = incumbent;
                    unlink(g, incumbent);
                    pushRecent(g, PROBATION, candidate);
                }
            }
            dirty.evict(victim);
        }
    });
    return Counts{faults, dirty.writebacks};
}

// The step version's segments, most recent at the front, and the sketch.
struct TinyLists {
    TinySizes sizes;
    Sketch sketch;
    std::deque<std::uint32_t> segment[4]; // by Segment; segment[OUTSIDE] unused
};

void tinylfuStart(FrameTable &t)
{
    const TinySizes z = tinySizes(*t.run);
    t.own = TinyLists{z, makeSketch(t.run->frames, z.sample), {}};
}

// Before each reference: it is counted in the sketch.
void tinylfuBefore(FrameTable &t, std::uint64_t i, bool)
{
    auto &l = std::any_cast<TinyLists &>(t.own);
    countReference(l.sketch, probesOf(l.sketch, hashOf(t.run->refs.refs[i])));
}

// Every frame full: the window's least recent page competes with
// probation's; the victim is probation's when the window's is estimated
// strictly more frequent (which then enters probation), else the window's.
std::uint32_t tinylfuVictim(FrameTable &t)
{
    auto &l = std::any_cast<TinyLists &>(t.own);
    auto &window = l.segment[WINDOW];
    auto &probation = l.segment[PROBATION];
    const std::uint32_t candidate = window.back();
    window.pop_back();
    if (l.sizes.main == 0 ||
        estimate(probesOf(l.sketch, hashOf(candidate))) <= estimate(probesOf(l.sketch, hashOf(probation.back()))))
        return frameOfId(t, candidate);
    const std::uint32_t victim = probation.back();
    probation.pop_back();
    probation.push_front(candidate);
    t.frames[frameOfId(t, candidate)].counter = PROBATION;
    return frameOfId(t, victim);
}

// After each reference: a page just loaded enters the window, which passes
// its least recent page to probation if it then holds more than Fw (frames
// are still free then); a hit moves the page to its segment's front, or from
// probation to protected's, protected passing its least recent page back to
// probation if over Fp. The frames' counters show the segments.
void tinylfuAfter(FrameTable &t, std::uint64_t i)
{
    auto &l = std::any_cast<TinyLists &>(t.own);
    const std::uint32_t id = t.run->refs.refs[i];
    TableFrame &f = t.frames[frameOfId(t, id)];
    if (f.loaded == i) {
        l.segment[WINDOW].push_front(id);
        f.counter = WINDOW;
        if (l.segment[WINDOW].size() > l.sizes.window) {
            const std::uint32_t passed = l.segment[WINDOW].back();
            l.segment[WINDOW].pop_back();
            l.segment[PROBATION].push_front(passed);
            t.frames[frameOfId(t, passed)].counter = PROBATION;
        }
        return;
    }
    const auto where = static_cast<Segment>(f.counter);
    removeFrom(l.segment[where], id);
    const Segment to = where == WINDOW ? WINDOW : PROTECTED;
    l.segment[to].push_front(id);
    f.counter = to;
    if (l.segment[PROTECTED].size() > l.sizes.protect) {
        const std::uint32_t demoted = l.segment[PROTECTED].back();
        l.segment[PROTECTED].pop_back();
        l.segment[PROBATION].push_front(demoted);
        t.frames[frameOfId(t, demoted)].counter = PROBATION;
    }
}

const ParamDef TINYLFU_PARAMS[] = {
    {.name = "window",
     .kind = ParamKind::real,
     .help = "the LRU window's share of the frames",
     .realDefault = 0.01,
     .realLeast = 0,
     .realMost = 1},
    {.name = "protected",
     .kind = ParamKind::real,
     .help = "the protected segment's share of the main cache",
     .realDefault = 0.8,
     .realLeast = 0,
     .realMost = 1},
    {.name = "sample",
     .kind = ParamKind::whole,
     .help = "references counted between halvings of the sketch, as a multiple of the frames",
     .wholeDefault = 10,
     .wholeLeast = 1,
     .wholeMost = 1000},
};

} // namespace

extern const PolicyDef TINYLFU_POLICY = {
    .name = "tinylfu",
    .family = PolicyFamily::research,
    .summary = "W-TinyLFU: the window's least recent page, or probation's if estimated less frequent",
    .rule = "puts a new page in an LRU window of window = {window} of the frames (at least one), in front of a main "
            "SLRU cache whose protected segment takes protected = {protected} of it, and estimates how often each "
            "page was referenced lately by a hashed sketch, halved every {sample} times the frames references. A "
            "page leaving a full window competes with the main cache's least recent probation page: the one "
            "estimated less frequent is evicted, the window's page on a tie.",
    .params = TINYLFU_PARAMS,
    .kernel = splitOnWritesAndOutcomes<tinylfuRun<false, false>, tinylfuRun<true, false>, tinylfuRun<false, true>,
                                       tinylfuRun<true, true>>,
    .tableVictim = tinylfuVictim,
    .tableStart = tinylfuStart,
    .tableBefore = tinylfuBefore,
    .tableAfter = tinylfuAfter,
    .shows = SHOWS_COUNTER,
    .counterName = "segment (1 window, 2 probation, 3 protected)",
};
