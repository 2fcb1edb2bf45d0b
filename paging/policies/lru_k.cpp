// LRU-K (O'Neil, O'Neil and Weikum, "The LRU-K page replacement algorithm
// for database disk buffering", SIGMOD 1993).
//
// A page's backward k-distance at time now is now minus the position of its
// k-th most recent reference, infinite while it has had fewer than k. The
// victim is the resident page of the largest backward k-distance, which is
// the page whose k-th most recent reference is oldest; pages of infinite
// distance go first. Among pages of infinite distance the one whose most
// recent reference is oldest is the victim (plain LRU); two pages of finite
// distance never tie, as no two pages share a reference. With k = 1 this is
// LRU exactly.
//
// History: every reference of every page counts, whether or not the page was
// resident before it; a page's history is kept for ever after it leaves (the
// paper's retained-information period is unbounded), and no references are
// merged as correlated (its correlated-reference period is zero). The modified
// bit plays no part in the victim.
//
// k is a whole number, 2 unless given, as in the paper's LRU-2. The step
// table shows the position + 1 of the k-th most recent reference, i.e. its
// step number (steps are numbered from 1 there), and 0 while the page has
// had fewer than k references.
//
// Cost: O(log frames) per reference. Every page keeps its k-th most recent
// reference, which a new reference moves on to the next reference after it
// (the next-use table), and resident pages sit in a heap keyed by (k-th
// most recent reference, most recent reference). The step table, which
// keeps nothing of pages out of the frames, costs O(frames) per reference
// plus, at a load and while a page has had fewer than k references, a walk
// back through the string to its k-th most recent reference, or, for a page
// with fewer, as far back as its first reference could lie.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/prefetch.h"
#include "policies/indexed_heap.h"
#include "policies/policy.h"

namespace {

// A page's history: count is its references so far, at most k; oldest is
// the k-th most recent of them once count == k, else the first.
struct History {
    std::uint32_t oldest;
    std::uint32_t count;
};

// The heap key of a page: the victim has the least (k-th most recent + 1, or
// 0 for fewer than k; most recent), which the complement puts at the top.
// Both are below 2^32, as positions are.
std::uint64_t lruKKey(std::uint64_t kth, std::uint64_t last)
{
    return ~((kth << 32) | last);
}

// The faults and write-backs of one run; run.refs.next must be set.
template <bool Writes, bool Outcomes> Counts lruKRun(const Run &run)
{
    const std::uint64_t k = run.params[0].whole;
    DirtyPages<Writes, Outcomes> dirty(run);
    IndexedHeap heap = makeHeap(run.refs.distinct, run.frames);
    std::vector<History> history(run.refs.distinct, History{0, 0});
    // The history of the page AHEAD references on, then the next use its
    // k-th most recent will move to, are fetched early: the second is a
    // read far back in the next-use table for all but the busiest pages.
    // Both: 1.6x at 4.45M pages, 1.5x at 17.7M, 1.1x at 200K (kernels_bench
    // lru_k, 1,000 frames).
    constexpr std::size_t AHEAD = 16;
    constexpr std::size_t NEARER = 8;
    std::uint32_t filled = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < run.refs.n)
                prefetch(&history[run.refs.refs[i + AHEAD]]);
            if (i + NEARER < run.refs.n)
                prefetch(&run.refs.next[history[run.refs.refs[i + NEARER]].oldest]);
            const std::uint32_t id = run.refs.refs[i];
            History &h = history[id];
            if (h.count == 0)
                h.oldest = static_cast<std::uint32_t>(i);
            if (h.count < k)
                h.count++;
            else
                h.oldest = run.refs.next[h.oldest];
            const std::uint64_t key = lruKKey(h.count == k ? std::uint64_t{h.oldest} + 1 : 0, i);
            dirty.touch(id, i);
            if (heap.pos[id] != NO_ID) {
                heapUpdate(heap, id, key);
                continue;
            }
            faults++;
            if (filled < run.frames) {
                filled++;
                heapPush(heap, id, key);
            } else {
                dirty.evict(heap.entries[0].id);
                heapReplaceTop(heap, id, key);
            }
        }
    });
    return Counts{faults, dirty.writebacks};
}

// The position + 1 of the k-th most recent reference to the page of
// reference i among references 0 .. i, or 0 when there are fewer than k.
// Walks back from i, O(i) at worst: block by block, counting the page's
// references in each (a loop the compiler vectorises), then one by one
// through the block where the count reaches k. No reference to the page
// lies before position id, as ids are numbered in order of first reference.
std::uint64_t kthLastUse(const RefView &refs, std::uint64_t i, std::uint64_t k)
{
    constexpr std::uint64_t BLOCK = 256;
    const std::uint32_t id = refs.refs[i];
    std::uint64_t seen = 0;
    std::uint64_t end = i + 1; // the walk has counted references end .. i
    while (end > id) {
        const std::uint64_t begin = std::max<std::uint64_t>(end > BLOCK ? end - BLOCK : 0, id);
        std::uint32_t inBlock = 0;
        for (std::uint64_t j = begin; j < end; j++)
            inBlock += refs.refs[j] == id;
        if (seen + inBlock >= k)
            for (std::uint64_t j = end; j-- > begin;)
                if (refs.refs[j] == id && ++seen == k)
                    return j + 1;
        seen += inBlock;
        end = begin;
    }
    return 0;
}

// Brings the counter of the page of reference i up to date: a page that
// already had k references moves its k-th most recent on to the next one,
// any other is counted afresh from the string.
void lruKAfter(FrameTable &t, std::uint64_t i)
{
    const RefView &refs = t.run->refs;
    for (TableFrame &f : t.frames)
        if (f.lastUse == i) {
            bool moves = f.loaded != i && f.counter != 0;
            f.counter =
                moves ? std::uint64_t{refs.next[f.counter - 1]} + 1 : kthLastUse(refs, i, t.run->params[0].whole);
            return;
        }
}

std::uint32_t lruKVictim(FrameTable &t)
{
    return firstFrame(t, [](const TableFrame &a, const TableFrame &b) {
        return a.counter < b.counter || (a.counter == b.counter && a.lastUse < b.lastUse);
    });
}

const ParamDef LRU_K_PARAMS[] = {
    {.name = "k",
     .kind = ParamKind::whole,
     .help = "which most recent reference ranks a page",
     .wholeDefault = 2,
     .wholeLeast = 1,
     .wholeMost = MAX_REFERENCES},
};

} // namespace

extern const PolicyDef LRU_K_POLICY = {
    .name = "lru-k",
    .family = PolicyFamily::textbook,
    .summary = "the oldest k-th most recent reference (fewer than k first, then least recent)",
    .rule = "evicts the page whose k-th most recent reference, k = {k}, is the oldest, counting the references a "
            "page had before it last left the frames too; a page referenced fewer than {k} times goes first, the "
            "least recently referenced of such pages first.",
    .params = LRU_K_PARAMS,
    .kernel = splitOnWritesAndOutcomes<lruKRun<false, false>, lruKRun<true, false>, lruKRun<false, true>,
                                       lruKRun<true, true>>,
    .tableVictim = lruKVictim,
    .tableAfter = lruKAfter,
    .needs = NEEDS_NEXT_USES,
    .shows = SHOWS_COUNTER,
    .counterName = "k-th last use",
};
