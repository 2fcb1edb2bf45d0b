// json written as it goes, field by field in a fixed order, so that step
// tables of any length stream out. Numbers are integers or finite rates;
// strings are labels, escaped.
#include <fmt/format.h>

#include <string>

#include "render/results.h"
#include "render/step_replay.h"

namespace {

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// A rate as json: the shortest text that reads back as the same double,
// always with a fraction or exponent so that it reads as a real.
std::string jsonRate(double rate)
{
    std::string text = fmt::format("{}", rate);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

void writeJson(std::FILE *out, const Summary &s, const Trace &trace)
{
    fmt::print(out, "{{\"references\":{},\"distinct_pages\":{}", s.references, s.distinct);
    if (s.seed)
        fmt::print(out, ",\"seed\":{}", *s.seed);
    fmt::print(out, ",\"results\":[");
    const char *sep = "";
    for (std::size_t p = 0; p < s.policies.size(); p++)
        for (std::size_t f = 0; f < s.frames.size(); f++) {
            fmt::print(out, "{}{{\"policy\":{},\"frames\":{},\"faults\":{},\"fault_rate\":{}}}", sep,
                       jsonString(s.policies[p].label), s.frames[f], s.faults[p][f],
                       jsonRate(rateOf(s, s.faults[p][f])));
            sep = ",";
        }
    fmt::print(out, "],\"anomalies\":[");
    sep = "";
    for (const Anomaly &a : s.anomalies) {
        fmt::print(out, "{}{{\"policy\":{},\"frames\":{},\"faults\":{},\"frames_next\":{},\"faults_next\":{}}}", sep,
                   jsonString(s.policies[a.policy].label), a.frames, a.faults, a.framesNext, a.faultsNext);
        sep = ",";
    }
    fmt::print(out, "]");
    if (!s.steps.empty()) {
        fmt::print(out, ",\"steps\":[");
        const char *tableSep = "";
        std::string line;
        for (const StepTable &t : s.steps) {
            fmt::print(out, "{}{{\"policy\":{},\"frames\":{},\"steps\":[", tableSep,
                       jsonString(s.policies[t.policy].label), t.frames);
            tableSep = ",";
            replaySteps(s, t, trace,
                        [&](std::size_t i, const StepRecord &r, std::uint32_t id, const FrameReplay &replay) {
                            line.clear();
                            fmt::format_to(std::back_inserter(line),
                                           "{}{{\"step\":{},\"page\":{},\"result\":\"{}\",\"victim\":", i ? "," : "",
                                           i + 1, trace.pages[id], r.hit ? "hit" : "fault");
                            if (r.victim == NO_ID)
                                line += "null";
                            else
                                fmt::format_to(std::back_inserter(line), "{}", trace.pages[r.victim]);
                            line += ",\"frames\":[";
                            appendFrames(line, replay, t.frames, trace, ',', "null");
                            line += "]}";
                            // A short write shows in the stream's error flag, which the caller checks.
                            static_cast<void>(std::fwrite(line.data(), 1, line.size(), out));
                        });
            fmt::print(out, "]}}");
        }
        fmt::print(out, "]");
    }
    fmt::print(out, "}}\n");
}
