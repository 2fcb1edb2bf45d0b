#include "analysis/step_sim.h"

#include <algorithm>

StepResult simulateSteps(const PolicyChoice &choice, const RefView &refs, std::uint64_t frames, bool record)
{
    // Frames beyond the number of distinct pages are never filled.
    std::uint64_t size = std::min<std::uint64_t>(frames, refs.distinct);
    Run run{refs, static_cast<std::uint32_t>(size), choice.params.data()};
    FrameTable t;
    t.run = &run;
    if (choice.def->tableStart)
        choice.def->tableStart(t);
    t.frames.reserve(size);
    std::vector<std::uint32_t> frameOf(refs.distinct, NO_ID);
    StepResult result;
    if (record)
        result.steps.reserve(refs.n);
    for (std::size_t i = 0; i < refs.n; i++) {
        std::uint32_t id = refs.refs[i];
        std::uint32_t at = frameOf[id];
        std::uint32_t victim = NO_ID;
        bool hit = at != NO_ID;
        if (hit) {
            TableFrame &f = t.frames[at];
            f.lastUse = i;
            f.count++;
            f.referenced = true;
        } else {
            result.faults++;
            TableFrame loaded{id, i, i, 1, true};
            if (t.frames.size() < size) {
                at = static_cast<std::uint32_t>(t.frames.size());
                t.frames.push_back(loaded);
            } else {
                at = choice.def->tableVictim(t);
                victim = t.frames[at].id;
                frameOf[victim] = NO_ID;
                t.frames[at] = loaded;
            }
            frameOf[id] = at;
        }
        if (record)
            result.steps.push_back(StepRecord{at, victim, hit});
    }
    return result;
}
