// paging's frame and policy lists on arbitrary text: either a usage error or
// a list that keeps its promises.
#include <algorithm>
#include <cstdint>

#include "fuzz_target.h"
#include <cstdlib>
#include <string>

#include "cli/options.h"
#include "core/error.h"
#include "core/limits.h"
#include "policies/policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    try {
        std::vector<std::uint64_t> frames = parseFrameList(text);
        if (frames.empty() || frames.size() > MAX_FRAME_COUNTS || frames.front() < 1 || frames.back() > MAX_FRAMES ||
            !std::is_sorted(frames.begin(), frames.end()) ||
            std::adjacent_find(frames.begin(), frames.end()) != frames.end())
            std::abort();
    } catch (const PagingError &e) {
        if (e.status != EXIT_USAGE)
            std::abort();
    }
    try {
        std::vector<PolicyChoice> policies = parsePolicyList(text);
        if (policies.empty())
            std::abort();
        for (const PolicyChoice &c : policies)
            if (c.params.size() != c.def->params.size() || parsePolicyChoice(c.label).label != c.label)
                std::abort();
    } catch (const PagingError &e) {
        if (e.status != EXIT_USAGE)
            std::abort();
    }
    return 0;
}
