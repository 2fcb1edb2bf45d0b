#include <cstdint>
#include <string>
#include <vector>

#include "core/rng.h"
#include "policies/policy.h"
#include "policies/step_facts.h"

namespace {

// The victim is the frame drawn uniformly by the project's generator, seeded
// with the run's seed; one draw per eviction and none otherwise.
template <bool Writes, bool Outcomes> Counts randomRun(const Run &run)
{
    DirtyPages<Writes, Outcomes> dirty(run);
    Rng rng = makeRng(run.params[0].whole);
    std::vector<std::uint32_t> frameOf(run.refs.distinct, NO_ID);
    std::vector<std::uint32_t> pageIn(run.frames);
    std::uint32_t filled = 0;
    std::uint64_t faults = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i++) {
            std::uint32_t id = run.refs.refs[i];
            dirty.touch(id, i);
            if (frameOf[id] != NO_ID)
                continue;
            faults++;
            std::uint32_t frame;
            if (filled < run.frames) {
                frame = filled++;
            } else {
                frame = static_cast<std::uint32_t>(rngBelow(rng, run.frames));
                frameOf[pageIn[frame]] = NO_ID;
                dirty.evict(pageIn[frame]);
            }
            frameOf[id] = frame;
            pageIn[frame] = id;
        }
    });
    return Counts{faults, dirty.writebacks};
}

void randomStart(FrameTable &t)
{
    t.rng = makeRng(t.run->params[0].whole);
}

std::uint32_t randomVictim(FrameTable &t)
{
    return static_cast<std::uint32_t>(rngBelow(t.rng, t.frames.size()));
}

const ParamDef RANDOM_PARAMS[] = {
    {.name = "seed", .kind = ParamKind::whole, .help = "seed of the draws (default: --seed)", .wholeDefault = 1},
};

// RANDOM's sentence: the victim's frame was drawn.
std::string randomReason(const StepFacts &facts)
{
    return fromFrame(facts) + ", the frame its seeded generator drew";
}

} // namespace

extern const PolicyDef RANDOM_POLICY = {
    .name = "random",
    .summary = "a frame drawn uniformly by the seeded generator",
    .params = RANDOM_PARAMS,
    .kernel = splitOnWritesAndOutcomes<randomRun<false, false>, randomRun<true, false>, randomRun<false, true>,
                                       randomRun<true, true>>,
    .tableVictim = randomVictim,
    .tableStart = randomStart,
    .evictionReason = randomReason,
};
