// Segmented LRU (Karedla, Love and Wherry, "Caching strategies to improve
// disk system performance", IEEE Computer 1994), with any number of
// segments.
//
// Resident pages are in segments numbered 1 (the probationary segment) up to
// S; each segment is an LRU list with a most recent (MRU) and a least recent
// (LRU) end. Segments 2 .. S (the protected ones) have fixed capacities; the
// probationary segment holds whatever frames they do not.
// - A fault loads the page at the MRU end of segment 1; with every frame
//   full, the victim is the page at the LRU end of segment 1 (never empty
//   then, as the protected capacities leave it at least one frame).
// - A hit in segment k < S moves the page to the MRU end of segment k + 1;
//   if that segment is then over its capacity, its LRU page moves down to the
//   MRU end of segment k (which lost the promoted page, so nothing cascades).
// - A hit in segment S moves the page to S's MRU end.
// Ties cannot arise: each segment has one LRU end. The modified bit plays no
// part. With one segment, or no frames for the protected ones, this is lru.
//
// Parameters: segments, a whole number from 1 to 16 (2 unless given), and
// probation, the probationary segment's share of the frames, a real in
// [0, 1]. probation = 0, the default, picks the standard split for the count:
// 0.2 with two segments (20% probationary, 80% protected) and equal shares,
// 1 / segments, with any other count, so segments=4 alone is the 4-segment
// SLRU with 25% each. With F frames and s >= 2 segments the probationary
// segment gets p = floor(share F + 1/2) frames, at least 1 and at most F; the
// other F - p are split among the s - 1 protected segments as evenly as they
// go, q = floor((F - p) / (s - 1)) each and one more for each of the r = (F -
// p) mod (s - 1) highest. A protected segment given no frames is dropped, and
// the segments left are numbered 1 up in the same order: a hit promotes past
// it. With F = 10: the default gives 2 and 8 frames, segments=4 gives 3, 2,
// 2 and 3; with F = 2, segments=4 gives 1 and 1 (two segments dropped).
//
// The step table shows each frame's segment number as a counter.
//
// Cost: O(1) per reference: the segments are doubly linked lists through one
// array of nodes indexed by page id. The step version keeps the segments as
// plain lists of ids and costs O(frames) per reference.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/prefetch.h"
#include "policies/id_lists.h"
#include "policies/policy.h"
#include "policies/policy_util.h"

namespace {

// The capacities of the segments that get frames, probationary first; the
// probationary one's entry is its initial share, as it takes whatever the
// protected ones leave. segments >= 1, probation in [0, 1], frames >= 1.
std::vector<std::uint32_t> segmentSizes(std::uint32_t frames, std::uint64_t segments, double probation)
{
    if (segments == 1)
        return {frames};
    const double share = probation > 0 ? probation : segments == 2 ? 0.2 : 1.0 / static_cast<double>(segments);
    const auto wanted = static_cast<std::uint64_t>(std::floor(share * frames + 0.5));
    const auto low = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(wanted, 1, frames));
    const std::uint32_t rest = frames - low;
    const auto protectedCount = static_cast<std::uint32_t>(segments - 1);
    std::vector<std::uint32_t> sizes = {low};
    for (std::uint32_t j = 0; j < protectedCount; j++) {
        const std::uint32_t size = rest / protectedCount + (j >= protectedCount - rest % protectedCount ? 1 : 0);
        if (size > 0)
            sizes.push_back(size);
    }
    return sizes;
}

std::vector<std::uint32_t> sizesOf(const Run &run)
{
    return segmentSizes(run.frames, run.params[0].whole, run.params[1].real);
}

// The faults and write-backs of one run.
template <bool Writes, bool Outcomes> Counts slruRun(const Run &run)
{
    const std::vector<std::uint32_t> capacity = sizesOf(run); // capacity[k]: segment k + 1's
    const auto top = static_cast<std::uint8_t>(capacity.size() - 1);
    DirtyPages<Writes, Outcomes> dirty(run);
    IdLists g = makeIdLists(run.refs.distinct, static_cast<std::uint8_t>(capacity.size())); // list k: segment k + 1
    // Nodes fetched 12 references ahead: 1.6x at 17.7M pages, 1.3x at 1M, 1.1x at 200K (kernels_bench slru).
    constexpr std::size_t AHEAD = 12;
    std::uint32_t resident = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i++) {
            if (i + AHEAD < run.refs.n)
                prefetch(&g.node[run.refs.refs[i + AHEAD]]);
            const std::uint32_t id = run.refs.refs[i];
            dirty.touch(id, i);
            const std::uint8_t k = g.node[id].list;
            if (k == top) {
                if (idHead(g, k) != id) {
                    idUnlink(g, id);
                    idPushHead(g, k, id);
                }
                continue;
            }
            if (k != NO_LIST) {
                const auto up = static_cast<std::uint8_t>(k + 1);
                idUnlink(g, id);
                idPushHead(g, up, id);
                if (g.size[up] > capacity[up])
                    idPushHead(g, k, idPopTail(g, up));
                continue;
            }
            faults++;
            if (resident < run.frames)
                resident++;
            else
                dirty.evict(idPopTail(g, 0));
            idPushHead(g, 0, id);
        }
    });
    return Counts{faults, dirty.writebacks};
}

// The step version's segments, MRU ends at the front: segment[k - 1] is
// segment k. They hold the resident pages between them, a protected segment
// k at most capacity[k - 1].
struct SlruLists {
    std::vector<std::deque<std::uint32_t>> segment;
    std::vector<std::uint32_t> capacity;
};

void slruStart(FrameTable &t)
{
    std::vector<std::uint32_t> capacity = sizesOf(*t.run);
    t.own = SlruLists{std::vector<std::deque<std::uint32_t>>(capacity.size()), capacity};
}

// The LRU page of segment 1, which leaves it.
std::uint32_t slruVictim(FrameTable &t)
{
    auto &l = std::any_cast<SlruLists &>(t.own);
    const std::uint32_t victim = l.segment[0].back();
    l.segment[0].pop_back();
    return frameOfId(t, victim);
}

// After each reference: a page just loaded enters segment 1; a hit moves
// the page up one segment (or to the top one's MRU end), and an overfull
// segment sends its LRU page down one. Counters show the segment numbers.
void slruAfter(FrameTable &t, std::uint64_t i)
{
    auto &l = std::any_cast<SlruLists &>(t.own);
    const std::uint32_t id = t.run->refs.refs[i];
    TableFrame &f = t.frames[frameOfId(t, id)];
    if (f.loaded == i) {
        l.segment[0].push_front(id);
        f.counter = 1;
        return;
    }
    std::size_t k = 0;
    auto at = l.segment[0].begin();
    while ((at = std::find(l.segment[k].begin(), l.segment[k].end(), id)) == l.segment[k].end())
        k++;
    l.segment[k].erase(at);
    if (k + 1 == l.segment.size()) {
        l.segment[k].push_front(id);
        return;
    }
    l.segment[k + 1].push_front(id);
    f.counter = k + 2;
    if (l.segment[k + 1].size() > l.capacity[k + 1]) {
        const std::uint32_t down = l.segment[k + 1].back();
        l.segment[k + 1].pop_back();
        l.segment[k].push_front(down);
        t.frames[frameOfId(t, down)].counter = k + 1;
    }
}

const ParamDef SLRU_PARAMS[] = {
    {.name = "segments",
     .kind = ParamKind::whole,
     .help = "the number of segments, the probationary one included",
     .wholeDefault = 2,
     .wholeLeast = 1,
     .wholeMost = 16},
    {.name = "probation",
     .kind = ParamKind::real,
     .help = "the probationary segment's share of the frames (0: 0.2 with 2 segments, else 1/segments)",
     .realDefault = 0,
     .realLeast = 0,
     .realMost = 1},
};

} // namespace

extern const PolicyDef SLRU_POLICY = {
    .name = "slru",
    .family = PolicyFamily::research,
    .summary = "the least recent page of the probationary segment; hits climb a segment",
    .rule = "keeps the resident pages in {segments} LRU segments, the first, probationary one taking probation = "
            "{probation} of the frames (0: 0.2 with 2 segments, else 1/segments); a fault loads a page into the "
            "probationary segment, and a hit moves a page up one segment, the least recent page of a segment that "
            "overflows moving down. It evicts the probationary segment's least recent page.",
    .params = SLRU_PARAMS,
    .kernel = splitOnWritesAndOutcomes<slruRun<false, false>, slruRun<true, false>, slruRun<false, true>,
                                       slruRun<true, true>>,
    .tableVictim = slruVictim,
    .tableStart = slruStart,
    .tableAfter = slruAfter,
    .shows = SHOWS_COUNTER,
    .counterName = "segment",
};
