// Page-fault frequency with a threshold (in references). Each resident page
// has a reference bit, set when it is loaded or hit. On every fault but the
// first, when more than threshold references have passed since the previous
// fault, every resident page whose bit is clear (not referenced since that
// fault) is released first, written back if dirty; then, on every fault,
// all bits are cleared and the page is loaded with its bit set. Faults that
// come closer together than that only add pages. There is no frame count:
// the run reports the mean and the peak of the resident set's size after
// each reference. O(1) per reference amortised: the resident pages form a
// list in order of latest reference, and a release takes pages from its old
// end, each page once per load.
#include <cstdint>
#include <string>
#include <vector>

#include "policies/policy.h"
#include "policies/step_facts.h"

namespace {

template <bool Writes> Counts pffRun(const Run &run)
{
    const std::uint64_t threshold = run.params[0].whole;
    DirtyPages<Writes> dirty(run.refs);
    // Resident pages in a doubly linked list by id, latest reference at the
    // front; node `distinct` is the sentinel; a page off the list has prev
    // == NO_ID. lastUse[id] is the position of its latest reference.
    struct Node {
        std::uint32_t prev;
        std::uint32_t next;
    };
    const std::uint32_t sentinel = run.refs.distinct;
    std::vector<Node> node(run.refs.distinct + 1, Node{NO_ID, NO_ID});
    node[sentinel] = Node{sentinel, sentinel};
    std::vector<std::uint32_t> lastUse(run.refs.distinct, 0);
    VariableTally tally;
    Counts &counts = tally.counts;
    std::uint64_t resident = 0;
    std::size_t lastFault = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i++) {
            std::uint32_t id = run.refs.refs[i];
            Node &n = node[id];
            if (n.prev != NO_ID) {
                node[n.prev].next = n.next;
                node[n.next].prev = n.prev;
            } else {
                if (counts.faults > 0 && i - lastFault > threshold) {
                    for (std::uint32_t old = node[sentinel].prev; old != sentinel && lastUse[old] < lastFault;
                         old = node[sentinel].prev) {
                        std::uint32_t before = node[old].prev;
                        node[before].next = sentinel;
                        node[sentinel].prev = before;
                        node[old].prev = NO_ID;
                        dirty.evict(old);
                        resident--;
                    }
                }
                counts.faults++;
                resident++;
                lastFault = i;
            }
            std::uint32_t first = node[sentinel].next;
            n.next = first;
            n.prev = sentinel;
            node[first].prev = id;
            node[sentinel].next = id;
            lastUse[id] = static_cast<std::uint32_t>(i);
            dirty.touch(id, i);
            tallyStep(tally, run, i, resident, dirty.writebacks);
        }
    });
    return finishTally(tally, run, dirty.writebacks);
}

void pffBefore(FrameTable &t, std::uint64_t i, bool fault)
{
    if (!fault)
        return;
    bool release = i > 0 && i - t.lastFault > t.run->params[0].whole;
    for (std::uint32_t f = 0; f < t.frames.size(); f++) {
        if (t.frames[f].id == NO_ID)
            continue;
        if (release && !t.frames[f].referenced)
            releaseFrame(t, f);
        else
            t.frames[f].referenced = false;
    }
}

const ParamDef PFF_PARAMS[] = {
    {.name = "threshold",
     .kind = ParamKind::whole,
     .help = "references between faults above which unreferenced pages are released",
     .wholeDefault = 10,
     .wholeLeast = 1,
     .wholeMost = MAX_REFERENCES},
};

// PFF's release sentence: the fault came long after the one before, and the
// pages were not referenced between them.
std::string pffRelease(const StepFacts &facts)
{
    return ": more than " + plural(facts.params[0].whole, "reference", "references") + " since the fault at step " +
           std::to_string(facts.lastFault) + ", and not referenced since it";
}

} // namespace

extern const PolicyDef PFF_POLICY = {
    .name = "pff",
    .family = PolicyFamily::textbook,
    .summary = "page-fault frequency: grows on close faults, sheds unreferenced pages on far ones (variable "
               "allocation)",
    .params = PFF_PARAMS,
    .kernel = splitOnWrites<pffRun<false>, pffRun<true>>,
    .tableBefore = pffBefore,
    .variable = true,
    .shows = SHOWS_REFERENCED | SHOWS_MODIFIED,
    .releaseReason = pffRelease,
};
