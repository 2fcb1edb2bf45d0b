#include <cstdint>
#include <vector>

#include "policy.h"
#include "rng.h"

// The victim is the frame drawn uniformly by the project's generator, seeded
// with the run's seed; one draw per eviction and none otherwise.
std::uint64_t randomFaults(const Run &run)
{
    Rng rng = makeRng(run.seed);
    std::vector<std::uint32_t> frameOf(run.distinct, NO_ID);
    std::vector<std::uint32_t> pageIn(run.frames);
    std::uint32_t filled = 0;
    std::uint64_t faults = 0;
    for (std::size_t i = 0; i < run.n; i++) {
        std::uint32_t id = run.refs[i];
        if (frameOf[id] != NO_ID)
            continue;
        faults++;
        std::uint32_t frame;
        if (filled < run.frames) {
            frame = filled++;
        } else {
            frame = static_cast<std::uint32_t>(rngBelow(rng, run.frames));
            frameOf[pageIn[frame]] = NO_ID;
        }
        frameOf[id] = frame;
        pageIn[frame] = id;
    }
    return faults;
}
