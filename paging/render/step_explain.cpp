#include "render/step_explain.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "analysis/next_uses.h"
#include "core/text.h"
#include "policies/step_facts.h"
#include "render/step_replay.h"
#include "render/tlb_replay.h"

namespace {

// The frames before a step, from the step records of the steps before it.
// content[f] is the id in frame f (NO_ID when empty); loaded[f] and
// lastUse[f] are the steps (from 1) that loaded it and last referenced it,
// uses[f] its references since loaded. hand is the frame a hand is at: it
// starts at frame 0 and every eviction leaves it one past the victim's
// frame. bit[f] is the reference bit the records imply for a CLOCK (set by a
// load or a hit, cleared where the hand passed); clockKnown turns false once
// a record contradicts them (StepFacts::sweep).
struct Frames {
    std::vector<std::uint32_t> content;
    std::vector<std::uint64_t> loaded, lastUse, uses;
    std::vector<bool> bit;
    std::uint32_t hand = 0;
    bool clockKnown = true;
    std::uint32_t released = 0;  // the releases of the steps before, in StepResult::released
    std::uint64_t lastFault = 0; // the latest fault among the steps before, 0 for none
};

// What every sentence of one table reads: the table, its trace and policy.
struct Context {
    const Summary &s;
    const StepTable &table;
    const Trace &trace;
    const PolicyChoice &choice;
    std::string name; // the policy's name in capitals: "LRU"
};

Context contextOf(const Summary &s, const StepTable &table, const Trace &trace)
{
    const PolicyChoice &choice = s.policies[table.policy];
    return {s, table, trace, choice, upperAscii(choice.def->name)};
}

Frames startFrames(const Context &c)
{
    std::uint64_t width = std::min<std::uint64_t>(tableWidth(c.s, c.table), c.s.distinct);
    Frames f;
    f.content.assign(width, NO_ID);
    f.loaded.assign(width, 0);
    f.lastUse.assign(width, 0);
    f.uses.assign(width, 0);
    f.bit.assign(width, false);
    return f;
}

void releaseId(Frames &f, std::uint32_t id)
{
    auto at = std::find(f.content.begin(), f.content.end(), id);
    if (at != f.content.end())
        *at = NO_ID;
}

// The frames CLOCK's hand passed over at step i, whose bits it cleared,
// before it stopped at the victim's frame; wrapped is set when every bit was
// set and the hand came round to where it started. Returns false when the
// derived bits do not account for the victim.
bool clockSweep(const Frames &f, std::uint32_t victimFrame, std::vector<std::uint32_t> &passed, bool &wrapped)
{
    const auto size = static_cast<std::uint32_t>(f.content.size());
    passed.clear();
    wrapped = false;
    if (!f.clockKnown || victimFrame >= size)
        return false;
    if (victimFrame == f.hand && f.bit[f.hand]) {
        if (!std::all_of(f.bit.begin(), f.bit.end(), [](bool b) { return b; }))
            return false;
        wrapped = true;
        for (std::uint32_t k = 0; k < size; k++)
            passed.push_back((f.hand + k) % size);
        return true;
    }
    for (std::uint32_t at = f.hand; at != victimFrame; at = (at + 1) % size) {
        if (!f.bit[at])
            return false;
        passed.push_back(at);
    }
    return !f.bit[victimFrame];
}

// Takes step i into the frames.
void advance(const Context &c, Frames &f, std::size_t i)
{
    const StepResult &r = c.table.result;
    const StepRecord &step = r.steps[i];
    const std::uint32_t id = c.trace.refs[i];
    if (!step.hit)
        f.lastFault = i + 1;
    // A page released in the step that loaded it is released after the load.
    std::vector<std::uint32_t> late;
    for (; f.released < step.released; f.released++) {
        std::uint32_t gone = r.released[f.released];
        if (std::find(f.content.begin(), f.content.end(), gone) != f.content.end())
            releaseId(f, gone);
        else
            late.push_back(gone);
    }
    if (step.frame >= f.content.size())
        return;
    if (step.hit) {
        f.uses[step.frame]++;
    } else {
        if (step.victim != NO_ID) {
            std::vector<std::uint32_t> passed;
            bool wrapped = false;
            f.clockKnown = clockSweep(f, step.frame, passed, wrapped);
            for (std::uint32_t p : passed)
                f.bit[p] = false;
            f.hand = static_cast<std::uint32_t>((step.frame + 1) % f.content.size());
        }
        f.content[step.frame] = id;
        f.loaded[step.frame] = i + 1;
        f.uses[step.frame] = 1;
    }
    f.lastUse[step.frame] = i + 1;
    f.bit[step.frame] = true;
    for (std::uint32_t gone : late)
        releaseId(f, gone);
}

std::string page(const Context &c, std::uint32_t id)
{
    return pageName(c.trace, id);
}

// "2", "2 and 4", "2, 4 and 5".
std::string listOf(const Context &c, const std::vector<std::uint32_t> &ids)
{
    std::string out;
    for (std::size_t k = 0; k < ids.size(); k++) {
        if (k > 0)
            out += k + 1 == ids.size() ? " and " : ", ";
        out += page(c, ids[k]);
    }
    return out;
}

// The next use (a step from 1, 0 for none) of the page in each frame after
// step i.
using NextOfFrame = std::function<std::vector<std::uint64_t>(const Frames &, std::size_t)>;

// The facts of the frames before step i that the policy's explanation
// functions read; they point into f, into the table's records and into
// next, which holds the next uses of a policy that needs them. At an
// eviction the sweep is derived, and the policy's ties are found, their
// ids put in tied and their names in the facts.
StepFacts factsOf(const Context &c, const Frames &f, std::size_t i, const NextOfFrame &nextOf,
                  std::vector<std::uint64_t> &next, std::vector<std::uint32_t> &tied)
{
    const StepResult &r = c.table.result;
    const StepRecord &step = r.steps[i];
    StepFacts facts;
    facts.step = i + 1;
    facts.victim = step.frame;
    facts.content = f.content;
    facts.loaded = f.loaded;
    facts.lastUse = f.lastUse;
    facts.uses = f.uses;
    if (c.choice.def->needs & NEEDS_NEXT_USES) {
        next = nextOf(f, i);
        facts.next = next;
    }
    if (i > 0 && r.width > 0 && r.states.size() >= i * std::size_t{r.width})
        facts.recorded = std::span<const FrameState>(r.states).subspan((i - 1) * r.width, r.width);
    facts.hand = f.hand;
    facts.params = c.choice.params;
    const ReleasedRange gone = releasedAt(r, i);
    facts.released = gone.to - gone.from;
    facts.lastFault = f.lastFault;
    tied.clear();
    if (step.hit || step.victim == NO_ID || step.frame >= f.content.size())
        return facts;
    facts.sweep.known = clockSweep(f, step.frame, facts.sweep.passed, facts.sweep.wrapped);
    if (facts.sweep.known && !facts.sweep.wrapped) {
        std::vector<std::uint32_t> spared;
        spared.reserve(facts.sweep.passed.size());
        for (std::uint32_t k : facts.sweep.passed)
            spared.push_back(f.content[k]);
        facts.spared = listOf(c, spared);
    }
    if (c.choice.def->tiedFrames)
        for (std::uint32_t k : c.choice.def->tiedFrames(facts))
            tied.push_back(f.content[k]);
    facts.tied = listOf(c, tied);
    return facts;
}

std::string sentence(const Context &c, const Frames &f, std::size_t i, const NextOfFrame &nextOf)
{
    const StepResult &r = c.table.result;
    const StepRecord &step = r.steps[i];
    const std::uint32_t id = c.trace.refs[i];
    const ReleasedRange gone = releasedAt(r, i);
    const bool evicts = !step.hit && step.victim != NO_ID;
    StepFacts facts;
    std::vector<std::uint64_t> next;
    std::vector<std::uint32_t> tied;
    if (evicts || gone.to > gone.from)
        facts = factsOf(c, f, i, nextOf, next, tied);
    std::string out = "page " + page(c, id);
    if (writesAt(c.trace, i))
        out += " (a write)";
    if (step.hit) {
        out += " hits in frame " + std::to_string(step.frame);
    } else if (!evicts) {
        out += " faults; frame " + std::to_string(step.frame) + " is free";
    } else {
        out += " faults; frames full; " + c.name + " evicts " + page(c, step.victim);
        if (c.choice.def->evictionReason && step.frame < f.content.size())
            out += c.choice.def->evictionReason(facts);
        if (step.writeback)
            out += "; " + page(c, step.victim) + " is dirty: written back";
    }
    if (gone.to > gone.from) {
        std::vector<std::uint32_t> ids, dirty;
        for (std::uint32_t k = gone.from; k < gone.to; k++) {
            ids.push_back(r.released[k]);
            if (r.releasedDirty[k])
                dirty.push_back(r.released[k]);
        }
        out += "; " + c.name + " releases " + listOf(c, ids);
        if (c.choice.def->releaseReason)
            out += c.choice.def->releaseReason(facts);
        if (!dirty.empty())
            out += "; written back: " + listOf(c, dirty);
    }
    ReleasedRange cleaned = cleanedAt(r, i);
    if (cleaned.to > cleaned.from) {
        std::vector<std::uint32_t> ids(r.cleaned.begin() + cleaned.from, r.cleaned.begin() + cleaned.to);
        out += "; written back and kept: " + listOf(c, ids);
    }
    return out;
}

} // namespace

std::string withTlbSentence(const TlbSteps &tlb, const Trace &trace, std::size_t i, unsigned levels,
                            const std::string &policy)
{
    const std::uint32_t id = trace.refs[i];
    const TlbStep &step = tlb.steps[i];
    const std::string page = pageName(trace, id);
    std::uint64_t slot = 0;
    while (slot < tlb.shape.entries && tlbEntryAt(tlb, i, slot) != id)
        slot++;
    const bool sets = tlb.shape.ways != tlb.shape.entries;
    const std::string entry =
        sets ? "entry " + std::to_string(slot % tlb.shape.ways) + " of set " + std::to_string(slot / tlb.shape.ways)
             : "entry " + std::to_string(slot);
    std::string out = step.hit ? "Page " + page + " is in the TLB (" + entry + "); " + policy
                               : "Page " + page + " is not in the TLB; the walk reads " + std::to_string(levels) +
                                     (levels == 1 ? " entry; " : " entries; ") + policy;
    // The entries dropped before the lookup (the policy's victim, pages
    // released before the reference), the fill, then those dropped after it.
    const TlbRange dropped = tlbDroppedAt(tlb, i);
    const std::uint32_t after = dropped.to - step.droppedAfter;
    auto drops = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t k = from; k < to; k++)
            out += "; the TLB drops " + pageName(trace, tlb.invalidated[k]) + ", no longer in memory";
    };
    drops(dropped.from, after);
    if (!step.hit) {
        out += "; the TLB takes " + page + " into " + entry;
        if (step.victim != NO_SLOT)
            out += ", evicting " + pageName(trace, step.victim);
        else if (slot < tlb.shape.entries)
            out += ", a free way";
    }
    drops(after, dropped.to);
    return out;
}

std::string explainStep(const Summary &s, const StepTable &table, const Trace &trace, std::size_t i,
                        const TlbSteps *tlb, unsigned levels)
{
    const Context c = contextOf(s, table, trace);
    Frames f = startFrames(c);
    for (std::size_t j = 0; j < i; j++)
        advance(c, f, j);
    // One pass over the references after step i finds every frame's next use.
    NextOfFrame nextOf = [&](const Frames &at, std::size_t step) {
        std::vector<std::uint64_t> next(at.content.size(), 0);
        std::size_t left = 0;
        for (std::uint32_t held : at.content)
            left += held != NO_ID;
        for (std::size_t j = step + 1; j < trace.refs.size() && left > 0; j++)
            for (std::size_t k = 0; k < at.content.size(); k++)
                if (at.content[k] == trace.refs[j] && next[k] == 0) {
                    next[k] = j + 1;
                    left--;
                }
        return next;
    };
    const std::string policy = sentence(c, f, i, nextOf);
    return tlb ? withTlbSentence(*tlb, trace, i, levels, policy) : policy;
}

namespace {

// Calls body(c, f, i, nextOf) for every step i of the table in order, with
// the frames f before step i, from one replay: O(references x frames) in
// all.
template <class Body> void walkSteps(const Summary &s, const StepTable &table, const Trace &trace, Body body)
{
    const Context c = contextOf(s, table, trace);
    Frames f = startFrames(c);
    SpillVector<std::uint32_t> next;
    if (c.choice.def->needs & NEEDS_NEXT_USES)
        next = nextUses(viewOf(trace));
    NextOfFrame nextOf = [&](const Frames &at, std::size_t) {
        std::vector<std::uint64_t> out(at.content.size(), 0);
        for (std::size_t k = 0; k < at.content.size(); k++)
            if (at.content[k] != NO_ID && next[at.lastUse[k] - 1] < trace.refs.size())
                out[k] = next[at.lastUse[k] - 1] + std::uint64_t{1};
        return out;
    };
    for (std::size_t i = 0; i < table.result.steps.size(); i++) {
        body(c, f, i, nextOf);
        advance(c, f, i);
    }
}

} // namespace

std::vector<std::string> explainSteps(const Summary &s, const StepTable &table, const Trace &trace, const TlbSteps *tlb,
                                      unsigned levels)
{
    std::vector<std::string> out;
    out.reserve(table.result.steps.size());
    walkSteps(s, table, trace, [&](const Context &c, const Frames &f, std::size_t i, const NextOfFrame &nextOf) {
        std::string policy = sentence(c, f, i, nextOf);
        out.push_back(tlb ? withTlbSentence(*tlb, trace, i, levels, policy) : std::move(policy));
    });
    return out;
}

std::vector<std::vector<std::uint32_t>> tiedVictims(const Summary &s, const StepTable &table, const Trace &trace)
{
    std::vector<std::vector<std::uint32_t>> out(table.result.steps.size());
    walkSteps(s, table, trace, [&](const Context &c, const Frames &f, std::size_t i, const NextOfFrame &nextOf) {
        const StepRecord &step = table.result.steps[i];
        if (!step.hit && step.victim != NO_ID) {
            std::vector<std::uint64_t> next;
            factsOf(c, f, i, nextOf, next, out[i]);
        }
    });
    return out;
}
