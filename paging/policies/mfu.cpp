#include "frequency.h"

// The victim has the most references since it was loaded, ties going to the
// page loaded earliest: the largest count, then the least load time.
std::uint64_t mfuFaults(const Run &run)
{
    return frequencyFaults(run, [](std::uint64_t count, std::uint32_t loaded) {
        return (count << 32) | (0xFFFFFFFFu - loaded);
    });
}
