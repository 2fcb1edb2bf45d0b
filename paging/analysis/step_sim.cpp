#include "analysis/step_sim.h"

#include <algorithm>

namespace {

// The pages the policy released during a hook leave the frame map (the
// observer, where given, is told); the write-backs were counted by
// releaseFrame. Returns how many left.
std::size_t takeReleased(FrameTable &t, std::vector<std::uint32_t> &frameOf, StepResult &result, bool record,
                         const StepObserver *observer)
{
    std::size_t count = t.released.size();
    for (std::size_t k = 0; k < t.released.size(); k++) {
        frameOf[t.released[k]] = NO_ID;
        if (observer && observer->evicted)
            observer->evicted(observer->context, static_cast<std::size_t>(t.now), t.released[k]);
        if (record) {
            result.released.push_back(t.released[k]);
            result.releasedDirty.push_back(t.releasedDirty[k]);
        }
    }
    t.released.clear();
    t.releasedDirty.clear();
    return count;
}

// The lowest-numbered empty frame, or the table's size when none is.
std::uint32_t emptyFrame(const FrameTable &t)
{
    std::uint32_t f = 0;
    while (f < t.frames.size() && t.frames[f].id != NO_ID)
        f++;
    return f;
}

} // namespace

StepResult simulateSteps(const PolicyChoice &choice, const RefView &refs, std::uint64_t frames, bool record,
                         const StepObserver *observer)
{
    const PolicyDef &def = *choice.def;
    // Frames beyond the number of distinct pages are never filled.
    std::uint64_t size = def.variable ? refs.distinct : std::min<std::uint64_t>(frames, refs.distinct);
    Run run{refs, static_cast<std::uint32_t>(size), choice.params.data()};
    FrameTable t;
    t.run = &run;
    if (def.tableStart)
        def.tableStart(t);
    t.frames.reserve(size);
    std::vector<std::uint32_t> frameOf(refs.distinct, NO_ID);
    StepResult result;
    bool states = record && (def.shows & SHOWS_RECORDED) != 0;
    if (record)
        result.steps.reserve(refs.n);
    if (states) {
        result.width = static_cast<std::uint32_t>(def.variable ? size : std::min<std::uint64_t>(frames, size));
        result.states.reserve(refs.n * result.width);
    }
    std::uint64_t residentSum = 0;
    std::uint64_t resident = 0; // pages in frames
    std::vector<bool> wasModified(record ? size : 0);
    for (std::size_t i = 0; i < refs.n; i++) {
        std::uint32_t id = refs.refs[i];
        bool write = refs.writes && isWrite(refs.writes, i);
        t.now = i;
        if (def.tableBefore) {
            def.tableBefore(t, i, frameOf[id] == NO_ID);
            resident -= takeReleased(t, frameOf, result, record, observer);
        }
        std::uint32_t at = frameOf[id];
        StepRecord step{at, NO_ID, at != NO_ID, false, 0, 0};
        if (step.hit) {
            TableFrame &f = t.frames[at];
            f.lastUse = i;
            f.count++;
            f.referenced = true;
            f.modified = f.modified || write;
        } else {
            result.counts.faults++;
            resident++;
            TableFrame loaded{id, i, i, 1, true, write, 0};
            at = def.variable ? emptyFrame(t) : static_cast<std::uint32_t>(t.frames.size());
            if (at == t.frames.size() && t.frames.size() < size) {
                t.frames.push_back(loaded);
            } else if (at < t.frames.size()) {
                t.frames[at] = loaded;
            } else {
                // Pages the rule writes back without evicting: modified
                // before it and clean after (the victim among them).
                std::uint64_t before = t.writebacks;
                if (record)
                    for (std::uint32_t f = 0; f < t.frames.size(); f++)
                        wasModified[f] = t.frames[f].modified;
                at = def.tableVictim(t);
                if (record && t.writebacks != before)
                    for (std::uint32_t f = 0; f < t.frames.size(); f++)
                        if (wasModified[f] && !t.frames[f].modified)
                            result.cleaned.push_back(t.frames[f].id);
                step.victim = t.frames[at].id;
                step.writeback = t.frames[at].modified;
                result.counts.writebacks += step.writeback;
                frameOf[step.victim] = NO_ID;
                if (observer && observer->evicted)
                    observer->evicted(observer->context, i, step.victim);
                resident--;
                t.frames[at] = loaded;
            }
            frameOf[id] = at;
            step.frame = at;
            t.lastFault = i;
        }
        if (observer && observer->referenced)
            observer->referenced(observer->context, i, id, !step.hit);
        if (def.tableAfter) {
            def.tableAfter(t, i);
            resident -= takeReleased(t, frameOf, result, record, observer);
        }
        if (def.variable) {
            residentSum += resident;
            result.counts.peakResident = std::max(result.counts.peakResident, resident);
        }
        if (record) {
            step.released = static_cast<std::uint32_t>(result.released.size());
            step.cleaned = static_cast<std::uint32_t>(result.cleaned.size());
            result.steps.push_back(step);
        }
        if (states)
            for (std::uint32_t f = 0; f < result.width; f++) {
                const TableFrame *held = f < t.frames.size() && t.frames[f].id != NO_ID ? &t.frames[f] : nullptr;
                result.states.push_back(held ? FrameState{held->counter, held->referenced, held->modified}
                                             : FrameState{0, false, false});
            }
    }
    result.counts.writebacks += t.writebacks;
    if (def.variable)
        result.counts.meanResident = static_cast<double>(residentSum) / static_cast<double>(refs.n);
    return result;
}
