#include "frequency.h"

// The victim has the fewest references since it was loaded, ties going to the
// page loaded earliest: the least (count, load time), which the complement
// puts at the top of the heap.
std::uint64_t lfuFaults(const Run &run)
{
    return frequencyFaults(run, [](std::uint64_t count, std::uint32_t loaded) { return ~((count << 32) | loaded); });
}
