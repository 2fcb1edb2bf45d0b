#include <cstdint>
#include <vector>

#include "policies/lru_curve.h"
#include "policies/policy.h"

namespace {

// Resident pages form a doubly linked list through an array of nodes indexed
// by id, most recent at the front; node `distinct` is the sentinel, so the
// least recent page is the sentinel's prev. A page off the list has
// prev == NO_ID. Both links of a node share a cache line.
template <bool Writes> Counts lruRun(const Run &run)
{
    DirtyPages<Writes> dirty(run.refs);
    struct Node {
        std::uint32_t prev;
        std::uint32_t next;
    };
    const std::uint32_t sentinel = run.refs.distinct;
    std::vector<Node> node(run.refs.distinct + 1, Node{NO_ID, NO_ID});
    node[sentinel] = Node{sentinel, sentinel};
    std::uint32_t resident = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i++) {
            std::uint32_t id = run.refs.refs[i];
            Node &n = node[id];
            dirty.touch(id, i);
            if (n.prev != NO_ID) {
                if (n.prev == sentinel)
                    continue;
                node[n.prev].next = n.next;
                node[n.next].prev = n.prev;
            } else {
                faults++;
                if (resident < run.frames) {
                    resident++;
                } else {
                    std::uint32_t victim = node[sentinel].prev;
                    std::uint32_t before = node[victim].prev;
                    node[before].next = sentinel;
                    node[sentinel].prev = before;
                    node[victim].prev = NO_ID;
                    dirty.evict(victim);
                }
            }
            std::uint32_t first = node[sentinel].next;
            n.next = first;
            n.prev = sentinel;
            node[first].prev = id;
            node[sentinel].next = id;
        }
    });
    return Counts{faults, dirty.writebacks};
}

std::uint32_t lruVictim(FrameTable &t)
{
    return firstFrame(t, [](const TableFrame &a, const TableFrame &b) { return a.lastUse < b.lastUse; });
}

} // namespace

extern const PolicyDef LRU_POLICY = {
    .name = "lru",
    .summary = "the page referenced least recently",
    .kernel = splitOnWrites<lruRun<false>, lruRun<true>>,
    .tableVictim = lruVictim,
    .curve = lruCurve,
    .shows = SHOWS_LAST_USE,
};
