#include "analysis/next_uses.h"

#include <vector>

BigVector<std::uint32_t> nextUses(const RefView &refs)
{
    BigVector<std::uint32_t> next(refs.n);
    std::vector<std::uint32_t> seen(refs.distinct, static_cast<std::uint32_t>(refs.n));
    for (std::size_t i = refs.n; i-- > 0;) {
        next[i] = seen[refs.refs[i]];
        seen[refs.refs[i]] = static_cast<std::uint32_t>(i);
    }
    return next;
}
