// The working set with window tau (in references). After reference i the
// resident set is exactly the pages referenced at positions i - tau + 1 .. i,
// so reference i faults when its page was not referenced at any of the tau
// positions before it. A page leaves the set after reference j + tau, j
// being its latest reference, unless referenced again by then; a page that
// leaves dirty is written back. There is no frame count: the run reports
// the mean and the peak of the resident set's size after each reference.
// O(1) per reference: after reference i only the page of reference i - tau
// can leave.
#include <cstdint>
#include <string>
#include <vector>

#include "policies/policy.h"
#include "policies/step_facts.h"

namespace {

template <bool Writes> Counts wsRun(const Run &run)
{
    const std::uint64_t tau = run.params[0].whole;
    DirtyPages<Writes> dirty(run.refs);
    // lastUse[id] is the position of the page's latest reference, NO_ID before
    // its first; positions fit in 32 bits.
    std::vector<std::uint32_t> lastUse(run.refs.distinct, NO_ID);
    VariableTally tally;
    Counts &counts = tally.counts;
    std::uint64_t resident = 0;
    forEachSlice(run.refs, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i++) {
            std::uint32_t id = run.refs.refs[i];
            if (lastUse[id] == NO_ID || i - lastUse[id] > tau) {
                counts.faults++;
                resident++;
            }
            lastUse[id] = static_cast<std::uint32_t>(i);
            dirty.touch(id, i);
            if (i >= tau) {
                std::uint32_t old = run.refs.refs[i - tau];
                if (lastUse[old] == i - tau) {
                    resident--;
                    dirty.evict(old);
                }
            }
            tallyStep(tally, run, i, resident, dirty.writebacks);
        }
    });
    return finishTally(tally, run, dirty.writebacks);
}

// Releases every page whose latest reference is tau or more positions back,
// and shows each frame's last use as a step number.
void wsAfter(FrameTable &t, std::uint64_t i)
{
    const std::uint64_t tau = t.run->params[0].whole;
    for (std::uint32_t f = 0; f < t.frames.size(); f++) {
        if (t.frames[f].id == NO_ID)
            continue;
        if (t.frames[f].lastUse + tau <= i)
            releaseFrame(t, f);
        else
            t.frames[f].counter = t.frames[f].lastUse + 1;
    }
}

const ParamDef WS_PARAMS[] = {
    {.name = "tau",
     .kind = ParamKind::whole,
     .help = "window, in references",
     .wholeDefault = 10,
     .wholeLeast = 1,
     .wholeMost = MAX_REFERENCES},
};

// WS's release sentence: the pages left the window.
std::string wsRelease(const StepFacts &facts)
{
    const std::string window = plural(facts.params[0].whole, "reference", "references");
    return facts.released == 1 ? ", not referenced in the last " + window : ", none referenced in the last " + window;
}

} // namespace

extern const PolicyDef WS_POLICY = {
    .name = "ws",
    .family = PolicyFamily::textbook,
    .summary = "working set: the pages of the last tau references (variable allocation)",
    .params = WS_PARAMS,
    .kernel = splitOnWrites<wsRun<false>, wsRun<true>>,
    .tableAfter = wsAfter,
    .variable = true,
    .shows = SHOWS_MODIFIED | SHOWS_COUNTER,
    .counterName = "last use",
    .releaseReason = wsRelease,
};
