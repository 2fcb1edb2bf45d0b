// Random reference strings for the property tests: uniform references mixed
// with revisits of recent pages, so that hits and evictions both occur.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rng.h"

// n references over pages pages; each is, with probability 1 / revisitOneIn
// (never when 0), a repeat of one of the reach previous references.
inline std::vector<std::uint64_t> randomString(Rng &rng, std::size_t n, std::uint64_t pages, std::uint64_t revisitOneIn,
                                               std::size_t reach)
{
    std::vector<std::uint64_t> string(n);
    for (std::size_t i = 0; i < n; i++) {
        bool revisit = i > 0 && revisitOneIn > 0 && rngBelow(rng, revisitOneIn) == 0;
        string[i] = revisit ? string[i - 1 - rngBelow(rng, std::min(i, reach))] : rngBelow(rng, pages);
    }
    return string;
}
