#include "io/expansion.h"

#include <algorithm>

#include "core/error.h"
#include "core/limits.h"

namespace {

constexpr std::uint64_t MOST_AHEAD = std::uint64_t{1} << 62; // ahead's terms are held below it, so their sums fit

} // namespace

ExpansionCount makeExpansionCount(const ExpansionLimit &limit, ExpansionShared *shared, std::size_t chunk)
{
    ExpansionCount c;
    c.limit = limit;
    c.endBound = limit.perByte ? UINT64_MAX / limit.perByte : UINT64_MAX;
    c.shared = shared;
    c.chunk = chunk;
    return c;
}

void chunkFailed(ExpansionShared &shared, std::size_t chunk)
{
    std::size_t seen = shared.failed.load();
    while (chunk < seen && !shared.failed.compare_exchange_weak(seen, chunk)) {
    }
}

std::uint64_t expansionCap(const ExpansionLimit &limit, std::uint64_t bytes)
{
    std::uint64_t allowed = UINT64_MAX;
    if (limit.perByte == 0 || bytes <= (UINT64_MAX - limit.allowance) / limit.perByte)
        allowed = limit.allowance + limit.perByte * bytes;
    return std::min<std::uint64_t>(allowed, MAX_REFERENCES);
}

void expansionError(const ExpansionLimit &limit, std::uint64_t references, std::uint64_t end, const std::string &name,
                    std::uint64_t line)
{
    const std::string why = name + ":" + std::to_string(line) + ": the lines so far split into " +
                            std::to_string(references) + " references, more than the ";
    if (limit.perByte == 0)
        usageError(why + std::to_string(limit.allowance) + " that --max-expanded allows");
    usageError(why + std::to_string(limit.allowance + limit.perByte * end) + " allowed (" +
               std::to_string(limit.allowance) + ", and " + std::to_string(limit.perByte) + " for each of the " +
               std::to_string(end) + " bytes read); --max-expanded N allows N");
}

void countChunkExpanded(ExpansionCount &c, std::uint64_t n, std::uint64_t end)
{
    ExpansionShared &shared = *c.shared;
    // The first chunk's offsets are the input's, with nothing before them.
    if (c.chunk == 0 && passesLimit(c, c.references, end)) {
        shared.stop.store(true);
        throw ExpansionGiveUp{};
    }
    const std::uint64_t made = std::min(c.references, MOST_AHEAD);
    const std::uint64_t allowed = end > c.endBound ? MOST_AHEAD : std::min(c.limit.perByte * end, MOST_AHEAD);
    c.ahead = std::max(c.ahead, static_cast<std::int64_t>(made) - static_cast<std::int64_t>(allowed));
    c.unpublished += n;
    if (c.unpublished < EXPANDED_PUBLISH)
        return;
    const std::uint64_t total = shared.references.fetch_add(c.unpublished) + c.unpublished;
    c.unpublished = 0;
    if (total > shared.cap)
        shared.stop.store(true);
    if (shared.stop.load() || shared.failed.load() < c.chunk)
        throw ExpansionGiveUp{};
}

bool passesInChunk(const ExpansionCount &count, std::uint64_t referencesBefore, std::uint64_t bytesBefore)
{
    if (count.ahead == INT64_MIN)
        return false;
    // The chunk passes at a line where referencesBefore + references >
    // allowance + perByte * (bytesBefore + end): where referencesBefore +
    // ahead > allowance + perByte * bytesBefore.
    const std::int64_t reached = static_cast<std::int64_t>(std::min(referencesBefore, MOST_AHEAD)) + count.ahead;
    return reached > 0 && passesLimit(count, static_cast<std::uint64_t>(reached), bytesBefore);
}
