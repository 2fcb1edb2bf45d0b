// What the renderers share: the fault rate, and the replay of a step table
// that yields the frame contents after each step.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/experiment.h"
#include "core/trace.h"

// The references counted: those after the warm-up, at least 1.
inline std::uint64_t countedOf(const Summary &s)
{
    return s.references - s.warmup;
}

// faults / counted references; never nan.
inline double rateOf(const Summary &s, std::uint64_t faults)
{
    return countedOf(s) == 0 ? 0.0 : static_cast<double>(faults) / static_cast<double>(countedOf(s));
}

// The frame contents while a step table is replayed: content[f] is the id in
// frame f, NO_ID when empty; frames past the distinct pages stay empty.
// dirty[f] says the page in frame f is modified, lastUse[f] is the step of
// its latest reference and uses[f] its references since it was loaded;
// state, when the policy shows recorded fields, points at the states of
// frames 0 .. width-1 after the step.
struct FrameReplay {
    std::vector<std::uint32_t> content;
    std::vector<bool> dirty;
    std::vector<std::uint64_t> lastUse;
    std::vector<std::uint64_t> uses;
    const FrameState *state = nullptr;
    std::uint32_t width = 0;
    FrameReplay(std::uint64_t distinct, std::uint64_t frames)
        : content(std::min(frames, distinct), NO_ID), dirty(content.size(), false), lastUse(content.size(), 0),
          uses(content.size(), 0)
    {
    }
    std::uint32_t at(std::uint64_t frame) const { return frame < content.size() ? content[frame] : NO_ID; }
    bool dirtyAt(std::uint64_t frame) const { return frame < dirty.size() && dirty[frame]; }
};

// Whether reference i of the trace writes.
inline bool writesAt(const Trace &trace, std::size_t i)
{
    return hasWrites(trace) && isWrite(trace.writes.data(), i);
}

// The frame columns of a step table: the frame count asked for, or for a
// policy of variable allocation one column for every distinct page.
inline std::uint64_t tableWidth(const Summary &s, const StepTable &t)
{
    return s.policies[t.policy].def->variable ? s.distinct : t.frames;
}

// Calls row(i, record, id, replay) for every step of t in order, replay
// holding the frame contents after that step.
template <class Row> void replaySteps(const Summary &s, const StepTable &t, const Trace &trace, Row row)
{
    FrameReplay replay(s.distinct, tableWidth(s, t));
    const StepResult &r = t.result;
    bool modifiedShown = (s.policies[t.policy].def->shows & SHOWS_MODIFIED) != 0 && r.width > 0;
    std::uint32_t released = 0;
    for (std::size_t i = 0; i < r.steps.size(); i++) {
        const StepRecord &step = r.steps[i];
        std::uint32_t id = trace.refs[i];
        bool write = writesAt(trace, i);
        for (; released < step.released; released++) {
            auto f = std::find(replay.content.begin(), replay.content.end(), r.released[released]);
            if (f != replay.content.end()) {
                replay.dirty[static_cast<std::size_t>(f - replay.content.begin())] = false;
                *f = NO_ID;
            }
        }
        if (!step.hit) {
            replay.content[step.frame] = id;
            replay.dirty[step.frame] = write;
            replay.uses[step.frame] = 0;
        } else if (write) {
            replay.dirty[step.frame] = true;
        }
        replay.lastUse[step.frame] = i + 1;
        replay.uses[step.frame]++;
        if (r.width > 0) {
            replay.state = &r.states[i * r.width];
            replay.width = r.width;
            if (modifiedShown)
                for (std::uint32_t f = 0; f < r.width && f < replay.dirty.size(); f++)
                    replay.dirty[f] = replay.state[f].modified;
        }
        row(i, step, id, replay);
    }
}

// The indices into r.released of the pages step i released.
struct ReleasedRange {
    std::uint32_t from, to;
};

inline ReleasedRange releasedAt(const StepResult &r, std::size_t i)
{
    return {i == 0 ? 0 : r.steps[i - 1].released, r.steps[i].released};
}

// The indices into r.cleaned of the pages step i wrote back and kept.
inline ReleasedRange cleanedAt(const StepResult &r, std::size_t i)
{
    return {i == 0 ? 0 : r.steps[i - 1].cleaned, r.steps[i].cleaned};
}

// Appends the name of page id: its number, or in a trace of string keys its
// key, with every byte that is not printable ASCII and each of space, '"',
// ',', '*' and '\\' written \\xNN, so that no name holds the separators and
// marks of the step outputs or moves a terminal's cursor.
inline void appendPageName(std::string &out, const Trace &trace, std::uint32_t id)
{
    if (trace.keys.empty()) {
        char digits[24];
        std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, trace.pages[id]);
        out.append(digits, r.ptr);
        return;
    }
    static const char HEX[] = "0123456789abcdef";
    for (char ch : trace.keys[id]) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte > 0x20 && byte < 0x7f && ch != '"' && ch != ',' && ch != '*' && ch != '\\') {
            out += ch;
        } else {
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 15];
        }
    }
}

// The name of page id as a string.
inline std::string pageName(const Trace &trace, std::uint32_t id)
{
    std::string name;
    appendPageName(name, trace, id);
    return name;
}

// The heading of a step table or grid: the policy, its frames, faults and
// write-backs (render/text.cpp).
std::string stepTableTitle(const Summary &s, const StepTable &t);

// Reference i as a grid's reference row shows it: a write carries a w (after
// a space for a string key, which may itself end in w).
inline std::string refText(const Trace &trace, std::size_t i)
{
    std::string text = pageName(trace, trace.refs[i]);
    if (writesAt(trace, i))
        text += trace.keys.empty() ? "w" : " w";
    return text;
}

// Appends page id's name, with "*" when dirty is set.
inline void appendPageText(std::string &out, const Trace &trace, std::uint32_t id, bool dirty)
{
    appendPageName(out, trace, id);
    if (dirty)
        out += '*';
}

// Appends the pages step i wrote back and kept, space-separated.
inline void appendCleaned(std::string &out, const StepResult &r, std::size_t i, const Trace &trace)
{
    ReleasedRange c = cleanedAt(r, i);
    for (std::uint32_t k = c.from; k < c.to; k++) {
        if (k > c.from)
            out += ' ';
        appendPageName(out, trace, r.cleaned[k]);
    }
}

// Appends the pages in frames 0 .. frames-1 after a step, sep between them,
// empty for an empty frame, a dirty page marked "*" when marks is set.
inline void appendFrames(std::string &out, const FrameReplay &replay, std::uint64_t frames, const Trace &trace,
                         char sep, const char *empty, bool marks = true)
{
    for (std::uint64_t f = 0; f < frames; f++) {
        if (f > 0)
            out += sep;
        std::uint32_t held = replay.at(f);
        if (held == NO_ID)
            out += empty;
        else
            appendPageText(out, trace, held, marks && replay.dirtyAt(f));
    }
}

// One field a policy shows for a frame: its name in json, its value, and
// whether it is a bit (json true/false, 1/0 in cells) or a number.
struct ShownField {
    const char *name;
    std::uint64_t value;
    bool bit;
};

constexpr std::size_t MAX_SHOWN_FIELDS = 5;

// The fields shows names for the page in frame f after a step, in the order
// R, M, counter, last use, uses; none for an empty frame.
inline std::size_t shownFields(const FrameReplay &replay, unsigned shows, std::uint64_t f,
                               ShownField (&fields)[MAX_SHOWN_FIELDS])
{
    std::size_t n = 0;
    if (replay.at(f) == NO_ID)
        return 0;
    const FrameState *st = f < replay.width ? &replay.state[f] : nullptr;
    if ((shows & SHOWS_REFERENCED) && st)
        fields[n++] = {"referenced", st->referenced, true};
    if ((shows & SHOWS_MODIFIED) && st)
        fields[n++] = {"modified", st->modified, true};
    if ((shows & SHOWS_COUNTER) && st)
        fields[n++] = {"counter", st->counter, false};
    if (shows & SHOWS_LAST_USE)
        fields[n++] = {"last_use", replay.lastUse[f], false};
    if (shows & SHOWS_USES)
        fields[n++] = {"uses", replay.uses[f], false};
    return n;
}

// Appends the shown fields of frames 0 .. frames-1 after a step as cells
// "R:M:COUNTER" and the like (only the fields the policy shows), sep between
// them, empty for an empty frame.
inline void appendStates(std::string &out, const FrameReplay &replay, unsigned shows, std::uint64_t frames, char sep,
                         const char *empty)
{
    char digits[24];
    ShownField fields[MAX_SHOWN_FIELDS];
    for (std::uint64_t f = 0; f < frames; f++) {
        if (f > 0)
            out += sep;
        std::size_t n = shownFields(replay, shows, f, fields);
        if (n == 0)
            out += empty;
        for (std::size_t k = 0; k < n; k++) {
            if (k > 0)
                out += ':';
            std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, fields[k].value);
            out.append(digits, r.ptr);
        }
    }
}

// The heading of the cells: "R:M:aging counter", "last use" and the like.
inline std::string statesHeading(const PolicyDef &def)
{
    std::string head;
    auto add = [&](const char *name) {
        if (!head.empty())
            head += ':';
        head += name;
    };
    if (def.shows & SHOWS_REFERENCED)
        add("R");
    if (def.shows & SHOWS_MODIFIED)
        add("M");
    if (def.shows & SHOWS_COUNTER)
        add(def.counterName ? def.counterName : "counter");
    if (def.shows & SHOWS_LAST_USE)
        add("last use");
    if (def.shows & SHOWS_USES)
        add("uses");
    return head;
}
