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

// faults / references; references is at least 1, so never nan.
inline double rateOf(const Summary &s, std::uint64_t faults)
{
    return s.references == 0 ? 0.0 : static_cast<double>(faults) / static_cast<double>(s.references);
}

// The frame contents while a step table is replayed: content[f] is the id in
// frame f, NO_ID when empty; frames past the distinct pages stay empty.
struct FrameReplay {
    std::vector<std::uint32_t> content;
    FrameReplay(const Summary &s, std::uint64_t frames) : content(std::min<std::uint64_t>(frames, s.distinct), NO_ID) {}
    std::uint32_t at(std::uint64_t frame) const { return frame < content.size() ? content[frame] : NO_ID; }
};

// Calls row(i, record, id, replay) for every step of t in order, replay
// holding the frame contents after that step.
template <class Row> void replaySteps(const Summary &s, const StepTable &t, const Trace &trace, Row row)
{
    FrameReplay replay(s, t.frames);
    for (std::size_t i = 0; i < t.result.steps.size(); i++) {
        const StepRecord &r = t.result.steps[i];
        std::uint32_t id = trace.refs[i];
        if (!r.hit)
            replay.content[r.frame] = id;
        row(i, r, id, replay);
    }
}

// Appends the pages in frames 0 .. frames-1 after a step, sep between them,
// empty for an empty frame.
inline void appendFrames(std::string &out, const FrameReplay &replay, std::uint64_t frames, const Trace &trace,
                         char sep, const char *empty)
{
    char digits[24];
    for (std::uint64_t f = 0; f < frames; f++) {
        if (f > 0)
            out += sep;
        std::uint32_t held = replay.at(f);
        if (held == NO_ID) {
            out += empty;
        } else {
            std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, trace.pages[held]);
            out.append(digits, r.ptr);
        }
    }
}
