#include "analysis/next_uses.h"

#include <algorithm>
#include <vector>

SpillVector<std::uint32_t> nextUses(const RefView &refs)
{
    SpillVector<std::uint32_t> next(refs.n);
    std::vector<std::uint32_t> seen(refs.distinct, static_cast<std::uint32_t>(refs.n));
    // A slice at a time from the end, each let go of once passed where the
    // string is held in a file.
    const std::size_t slice = SPILL_SLICE / sizeof(std::uint32_t);
    for (std::size_t end = refs.n; end > 0;) {
        stopIfAsked(refs.stop);
        const std::size_t begin = end - std::min(end, slice);
        for (std::size_t i = end; i-- > begin;) {
            next[i] = seen[refs.refs[i]];
            seen[refs.refs[i]] = static_cast<std::uint32_t>(i);
        }
        releaseBehind(refs.refs + begin, (end - begin) * sizeof(std::uint32_t));
        releaseBehind(next.data() + begin, (end - begin) * sizeof(std::uint32_t));
        end = begin;
    }
    return next;
}
