#include "policies/frequency.h"

namespace {

// The victim has the fewest references since it was loaded, ties going to the
// page loaded earliest: the least (count, load time), which the complement
// puts at the top of the heap.
std::uint64_t lfuFaults(const Run &run)
{
    return frequencyFaults(run, [](std::uint64_t count, std::uint32_t loaded) { return ~((count << 32) | loaded); });
}

std::uint32_t lfuVictim(FrameTable &t)
{
    const std::vector<TableFrame> &f = t.frames;
    std::uint32_t best = 0;
    for (std::uint32_t j = 1; j < f.size(); j++)
        if (f[j].count < f[best].count || (f[j].count == f[best].count && f[j].loaded < f[best].loaded))
            best = j;
    return best;
}

}  // namespace

extern const PolicyDef LFU_POLICY = {
    .name = "lfu",
    .summary = "the page with the fewest references since it was loaded (ties: loaded earliest)",
    .kernel = lfuFaults,
    .tableVictim = lfuVictim,
};
