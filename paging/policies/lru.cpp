#include <cstdint>
#include <vector>

#include "policy.h"

// Resident pages form a doubly linked list through prev/next arrays indexed
// by id, most recent at the front; node `distinct` is the sentinel, so the
// least recent page is prev[sentinel]. Pages off the list have prev == NO_ID.
std::uint64_t lruFaults(const Run &run)
{
    const std::uint32_t sentinel = run.distinct;
    std::vector<std::uint32_t> prev(run.distinct + 1, NO_ID);
    std::vector<std::uint32_t> next(run.distinct + 1, NO_ID);
    prev[sentinel] = next[sentinel] = sentinel;
    std::uint32_t resident = 0;
    std::uint64_t faults = 0;
    for (std::size_t i = 0; i < run.n; i++) {
        std::uint32_t id = run.refs[i];
        if (prev[id] != NO_ID) {
            if (next[sentinel] == id)
                continue;
            next[prev[id]] = next[id];
            prev[next[id]] = prev[id];
        } else {
            faults++;
            if (resident < run.frames) {
                resident++;
            } else {
                std::uint32_t victim = prev[sentinel];
                next[prev[victim]] = sentinel;
                prev[sentinel] = prev[victim];
                prev[victim] = NO_ID;
            }
        }
        std::uint32_t first = next[sentinel];
        next[id] = first;
        prev[id] = sentinel;
        prev[first] = id;
        next[sentinel] = id;
    }
    return faults;
}
