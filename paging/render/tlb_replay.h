// What the renderers share of the TLB: its miss ratio, its shape as a
// label, and its contents after a recorded step.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/trace.h"
#include "render/step_replay.h"
#include "vm/tlb.h"

// misses / (hits + misses); 0 for no lookups.
inline double tlbMissRatio(const TlbCounts &c)
{
    const std::uint64_t lookups = c.hits + c.misses;
    return lookups == 0 ? 0.0 : static_cast<double>(c.misses) / static_cast<double>(lookups);
}

// "64 entries, fully associative, lru", "16 entries, 4-way, fifo".
inline std::string tlbLabel(const TlbShape &t)
{
    std::string ways = t.ways == t.entries ? "fully associative" : std::to_string(t.ways) + "-way";
    if (t.ways == 1)
        ways = "direct-mapped";
    return std::to_string(t.entries) + " entr" + (t.entries == 1 ? "y" : "ies") + ", " + ways + ", " +
           tlbPolicyName(t.policy);
}

// The id in entry slot (set-major) of the TLB after step i, or NO_SLOT.
inline std::uint32_t tlbEntryAt(const TlbSteps &t, std::size_t i, std::uint64_t slot)
{
    return t.contents[i * t.shape.entries + slot];
}

// Appends the TLB's entries after step i to out, set-major, sep between
// them, empty for a free way.
inline void appendTlbEntries(std::string &out, const TlbSteps &t, std::size_t i, const Trace &trace, char sep,
                             const char *empty)
{
    for (std::uint64_t slot = 0; slot < t.shape.entries; slot++) {
        if (slot > 0)
            out += sep;
        std::uint32_t id = tlbEntryAt(t, i, slot);
        out += id == NO_SLOT ? std::string(empty) : pageName(trace, id);
    }
}

// The entries dropped before step i (their pages left memory): indices
// from .. to-1 into TlbSteps::invalidated.
struct TlbRange {
    std::uint32_t from, to;
};
inline TlbRange tlbDroppedAt(const TlbSteps &t, std::size_t i)
{
    return {i == 0 ? 0 : t.steps[i - 1].invalidatedEnd, t.steps[i].invalidatedEnd};
}

// The TLB's rows above the frames': a lookup's miss, an entry each (set by
// set), the entry its fill evicted, and as many rows of entries dropped
// (their pages left memory) as the busiest step needs.
inline std::vector<std::string> tlbRowLabels(const TlbSteps &tlb)
{
    std::vector<std::string> labels = {"TLB"};
    const bool sets = tlb.shape.ways != tlb.shape.entries;
    for (std::uint64_t slot = 0; slot < tlb.shape.entries; slot++)
        labels.push_back(sets ? "tlb " + std::to_string(slot / tlb.shape.ways) + "." +
                                    std::to_string(slot % tlb.shape.ways)
                              : "tlb " + std::to_string(slot));
    labels.push_back("tlb out");
    std::uint32_t dropRows = 0;
    for (std::size_t i = 0; i < tlb.steps.size(); i++) {
        TlbRange dropped = tlbDroppedAt(tlb, i);
        dropRows = std::max(dropRows, dropped.to - dropped.from);
    }
    for (std::uint32_t k = 0; k < dropRows; k++)
        labels.push_back(k == 0 ? "tlb drop" : "");
    return labels;
}
