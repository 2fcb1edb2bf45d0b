#include <fmt/format.h>

#include <string>

#include "render/results.h"
#include "render/step_replay.h"

namespace {

// A field as RFC 4180 has it: quoted, with doubled quotes, when it holds a
// comma, a quote or a line break (a label with several parameters does).
std::string csvField(const std::string &text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

void writeCsv(std::FILE *out, const Summary &s, const Trace &trace)
{
    fmt::print(out, "policy,frames,references,faults,fault_rate\n");
    for (std::size_t p = 0; p < s.policies.size(); p++)
        for (std::size_t f = 0; f < s.frames.size(); f++)
            fmt::print(out, "{},{},{},{},{:.6f}\n", csvField(s.policies[p].label), s.frames[f], s.references,
                       s.faults[p][f], rateOf(s, s.faults[p][f]));
    if (s.steps.empty())
        return;
    fmt::print(out, "\npolicy,frames,step,page,result,victim,frames\n");
    std::string cells;
    for (const StepTable &t : s.steps) {
        std::string label = csvField(s.policies[t.policy].label);
        replaySteps(s, t, trace, [&](std::size_t i, const StepRecord &r, std::uint32_t id, const FrameReplay &replay) {
            cells.clear();
            appendFrames(cells, replay, t.frames, trace, ' ', "-");
            if (r.victim == NO_ID)
                fmt::print(out, "{},{},{},{},{},,{}\n", label, t.frames, i + 1, trace.pages[id],
                           r.hit ? "hit" : "fault", cells);
            else
                fmt::print(out, "{},{},{},{},fault,{},{}\n", label, t.frames, i + 1, trace.pages[id],
                           trace.pages[r.victim], cells);
        });
    }
}
