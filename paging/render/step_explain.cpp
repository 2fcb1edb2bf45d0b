#include "render/step_explain.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/next_uses.h"
#include "core/text.h"
#include "render/step_replay.h"

namespace {

// The frames before a step, from the step records of the steps before it.
// content[f] is the id in frame f (NO_ID when empty); loaded[f] and
// lastUse[f] are the steps (from 1) that loaded it and last referenced it,
// uses[f] its references since loaded. For CLOCK and ECLOCK, hand is the
// frame their hand is at: it starts at frame 0 and every eviction leaves it
// one past the victim's frame. For CLOCK, bit[f] is the reference bit the
// records imply (set by a load or a hit, cleared where the hand passed);
// clockKnown turns false once a record contradicts them, and the CLOCK
// sentences fall back to the general one.
struct Frames {
    std::vector<std::uint32_t> content;
    std::vector<std::uint64_t> loaded, lastUse, uses;
    std::vector<bool> bit;
    std::uint32_t hand = 0;
    bool clockKnown = true;
    std::uint32_t released = 0; // the releases of the steps before, in StepResult::released
};

// What every sentence of one table reads: the table, its trace and policy.
struct Context {
    const Summary &s;
    const StepTable &table;
    const Trace &trace;
    const PolicyChoice &choice;
    std::string name; // the policy's name in capitals: "LRU"
    bool clock;       // the policy is plain CLOCK, whose bits are derived
};

Context contextOf(const Summary &s, const StepTable &table, const Trace &trace)
{
    const PolicyChoice &choice = s.policies[table.policy];
    return {s, table, trace, choice, upperAscii(choice.def->name), std::string_view(choice.def->name) == "clock"};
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
        if (c.clock && step.victim != NO_ID) {
            std::vector<std::uint32_t> passed;
            bool wrapped = false;
            f.clockKnown = clockSweep(f, step.frame, passed, wrapped);
            for (std::uint32_t p : passed)
                f.bit[p] = false;
        }
        if (step.victim != NO_ID)
            f.hand = static_cast<std::uint32_t>((step.frame + 1) % f.content.size());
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

std::string plural(std::uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// The pages of frames other than skip for which same(frame) holds.
template <class Same> std::vector<std::uint32_t> tiedWith(const Frames &f, std::uint32_t skip, Same same)
{
    std::vector<std::uint32_t> ids;
    for (std::uint32_t k = 0; k < f.content.size(); k++)
        if (k != skip && f.content[k] != NO_ID && same(k))
            ids.push_back(f.content[k]);
    return ids;
}

// The recorded state of frame k after step i - 1: what the victim rule of
// step i compared, for the policies whose bits change only after a step.
const FrameState *stateBefore(const Context &c, std::size_t i, std::uint32_t k)
{
    const StepResult &r = c.table.result;
    if (i == 0 || k >= r.width)
        return nullptr;
    return &r.states[(i - 1) * r.width + k];
}

// The next use (a step from 1, 0 for none) of the page in each frame after
// step i.
using NextOfFrame = std::function<std::vector<std::uint64_t>(const Frames &, std::size_t)>;

// The class 2R+M of frame k before step i, as NRU ranks it; -1 unrecorded.
int nruClass(const Context &c, std::size_t i, std::uint32_t k)
{
    const FrameState *st = stateBefore(c, i, k);
    return st ? 2 * int{st->referenced} + int{st->modified} : -1;
}

// The pages other than the victim of step i, an eviction, that the policy's
// rule ranks level with it, where the rule ranks by one figure that pages
// can share: OPT's pages never used again, LFU's and MFU's references since
// loaded, NRU's class, NFU's and AGING's counter. Empty for any other rule.
std::vector<std::uint32_t> tiesOf(const Context &c, const Frames &f, std::size_t i, const NextOfFrame &nextOf)
{
    const std::uint32_t v = c.table.result.steps[i].frame;
    const std::string_view rule = c.choice.def->name;
    if (v >= f.content.size())
        return {};
    if (rule == "opt") {
        std::vector<std::uint64_t> next = nextOf(f, i);
        if (next[v] != 0)
            return {};
        return tiedWith(f, v, [&](std::uint32_t k) { return next[k] == 0; });
    }
    if (rule == "lfu" || rule == "mfu")
        return tiedWith(f, v, [&](std::uint32_t k) { return f.uses[k] == f.uses[v]; });
    const FrameState *was = stateBefore(c, i, v);
    if (!was)
        return {};
    if (rule == "nru")
        return tiedWith(f, v, [&](std::uint32_t k) { return nruClass(c, i, k) == nruClass(c, i, v); });
    if (rule == "nfu" || rule == "aging")
        return tiedWith(f, v, [&](std::uint32_t k) {
            const FrameState *st = stateBefore(c, i, k);
            return st && st->counter == was->counter;
        });
    return {};
}

// Why the victim of step i went, by the policy's rule: the words after
// "NAME evicts V".
std::string reasonFor(const Context &c, const Frames &f, std::size_t i, const NextOfFrame &nextOf)
{
    const StepRecord &step = c.table.result.steps[i];
    const std::uint32_t v = step.frame;
    const std::string_view rule = c.choice.def->name;
    if (rule == "fifo")
        return ", loaded at step " + std::to_string(f.loaded[v]) + " (the oldest)";
    if (rule == "lru")
        return ", last used at step " + std::to_string(f.lastUse[v]);
    if (rule == "mru")
        return ", last used at step " + std::to_string(f.lastUse[v]) + " (the most recent)";
    if (rule == "opt") {
        std::vector<std::uint64_t> next = nextOf(f, i);
        if (next[v] != 0)
            return ", next used at step " + std::to_string(next[v]) + " (the farthest ahead)";
        std::vector<std::uint32_t> also = tiesOf(c, f, i, nextOf);
        if (also.empty())
            return ", never used again";
        return ", never used again, like " + listOf(c, also) + ": of those, the one in the lowest frame goes (frame " +
               std::to_string(v) + ")";
    }
    if (rule == "lfu" || rule == "mfu") {
        std::string out = ", used " + plural(f.uses[v], "time", "times") + " since loaded at step " +
                          std::to_string(f.loaded[v]) + (rule == "lfu" ? " (the fewest" : " (the most");
        std::vector<std::uint32_t> also = tiesOf(c, f, i, nextOf);
        if (!also.empty())
            out += "; as often: " + listOf(c, also) + ", loaded later";
        return out + ")";
    }
    if (rule == "random")
        return " from frame " + std::to_string(v) + ", the frame its seeded generator drew";
    if (rule == "clock") {
        std::vector<std::uint32_t> passed;
        bool wrapped = false;
        if (!clockSweep(f, v, passed, wrapped))
            return " from frame " + std::to_string(v) + ", the first frame from the hand with its reference bit clear";
        if (wrapped)
            return " from frame " + std::to_string(v) +
                   ": every reference bit was set, so the hand cleared them all and came round to frame " +
                   std::to_string(v);
        std::string out = " from frame " + std::to_string(v) + ": the hand was at frame " + std::to_string(f.hand);
        if (passed.empty())
            return out + ", whose reference bit was clear";
        std::vector<std::uint32_t> spared;
        spared.reserve(passed.size());
        for (std::uint32_t k : passed)
            spared.push_back(f.content[k]);
        return out + ", gave " + listOf(c, spared) + " a second chance (clearing the reference bit" +
               (spared.size() == 1 ? "" : "s") + ") and stopped at frame " + std::to_string(v) +
               ", whose bit was clear";
    }
    const FrameState *was = stateBefore(c, i, v);
    if (was && rule == "eclock") {
        // The rule looks for (0,0), then for (0,1) clearing R as it passes,
        // and then again: a victim whose R was set had it cleared on the way.
        const std::string from = " from frame " + std::to_string(v) + ": ";
        const std::string first = "the first from the hand (at frame " + std::to_string(f.hand) + ") with (R,M) = ";
        if (!was->referenced)
            return from + (was->modified ? "no frame had (R,M) = (0,0); " : "") + first +
                   (was->modified ? "(0,1)" : "(0,0)");
        return from + "no frame had (R,M) = (0,0) or (0,1), so the hand cleared every R bit; then " + first +
               (was->modified ? "(0,1)" : "(0,0)");
    }
    if (was && rule == "nru") {
        int cls = nruClass(c, i, v);
        std::string out = ", class " + std::to_string(cls) + " (R=" + std::to_string(int{was->referenced}) +
                          ", M=" + std::to_string(int{was->modified}) + "), the lowest";
        std::vector<std::uint32_t> also = tiesOf(c, f, i, nextOf);
        if (!also.empty())
            out += "; " + listOf(c, also) + " also in class " + std::to_string(cls) +
                   ": the lowest frame goes (frame " + std::to_string(v) + ")";
        return out;
    }
    if (was && (rule == "nfu" || rule == "aging")) {
        std::string out =
            std::string(", ") + c.choice.def->counterName + " " + std::to_string(was->counter) + ", the smallest";
        std::vector<std::uint32_t> also = tiesOf(c, f, i, nextOf);
        if (!also.empty())
            out += "; " + listOf(c, also) + " tied: the lowest frame goes (frame " + std::to_string(v) + ")";
        return out;
    }
    if (rule == "sieve")
        return ", the first page from the hand not visited since the hand last passed it";
    return "";
}

// Why the pages released at step i left: the words after "NAME releases P".
std::string releaseReason(const Context &c, std::size_t i, const std::vector<std::uint32_t> &ids)
{
    const std::string_view rule = c.choice.def->name;
    if (rule == "ws" && !c.choice.params.empty()) {
        const std::uint64_t tau = c.choice.params[0].whole;
        return ids.size() == 1 ? ", not referenced in the last " + plural(tau, "reference", "references")
                               : ", none referenced in the last " + plural(tau, "reference", "references");
    }
    if (rule == "pff" && !c.choice.params.empty()) {
        std::uint64_t lastFault = 0;
        for (std::size_t j = i; j-- > 0;)
            if (!c.table.result.steps[j].hit) {
                lastFault = j + 1;
                break;
            }
        return ": more than " + plural(c.choice.params[0].whole, "reference", "references") +
               " since the fault at step " + std::to_string(lastFault) + ", and not referenced since it";
    }
    return "";
}

std::string sentence(const Context &c, const Frames &f, std::size_t i, const NextOfFrame &nextOf)
{
    const StepResult &r = c.table.result;
    const StepRecord &step = r.steps[i];
    const std::uint32_t id = c.trace.refs[i];
    std::string out = "page " + page(c, id);
    if (writesAt(c.trace, i))
        out += " (a write)";
    if (step.hit) {
        out += " hits in frame " + std::to_string(step.frame);
    } else if (step.victim == NO_ID) {
        out += " faults; frame " + std::to_string(step.frame) + " is free";
    } else {
        out += " faults; frames full; " + c.name + " evicts " + page(c, step.victim) + reasonFor(c, f, i, nextOf);
        if (step.writeback)
            out += "; " + page(c, step.victim) + " is dirty: written back";
    }
    ReleasedRange gone = releasedAt(r, i);
    if (gone.to > gone.from) {
        std::vector<std::uint32_t> ids, dirty;
        for (std::uint32_t k = gone.from; k < gone.to; k++) {
            ids.push_back(r.released[k]);
            if (r.releasedDirty[k])
                dirty.push_back(r.released[k]);
        }
        out += "; " + c.name + " releases " + listOf(c, ids) + releaseReason(c, i, ids);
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

std::string explainStep(const Summary &s, const StepTable &table, const Trace &trace, std::size_t i)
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
    return sentence(c, f, i, nextOf);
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
    if (std::string_view(c.choice.def->name) == "opt")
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

std::vector<std::string> explainSteps(const Summary &s, const StepTable &table, const Trace &trace)
{
    std::vector<std::string> out;
    out.reserve(table.result.steps.size());
    walkSteps(s, table, trace, [&](const Context &c, const Frames &f, std::size_t i, const NextOfFrame &nextOf) {
        out.push_back(sentence(c, f, i, nextOf));
    });
    return out;
}

std::vector<std::vector<std::uint32_t>> tiedVictims(const Summary &s, const StepTable &table, const Trace &trace)
{
    std::vector<std::vector<std::uint32_t>> out(table.result.steps.size());
    walkSteps(s, table, trace, [&](const Context &c, const Frames &f, std::size_t i, const NextOfFrame &nextOf) {
        const StepRecord &step = table.result.steps[i];
        if (!step.hit && step.victim != NO_ID)
            out[i] = tiesOf(c, f, i, nextOf);
    });
    return out;
}
