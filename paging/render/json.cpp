// json written as it goes, field by field in a fixed order, so that step
// tables of any length stream out. Numbers are integers or finite rates;
// strings are labels, escaped.
#include <fmt/format.h>

#include <string>

#include "core/text.h"
#include "render/results.h"
#include "render/step_replay.h"
#include "render/tlb_replay.h"

namespace {

// Page id as json: its number, or in a trace of string keys its name as a
// string.
std::string jsonPage(const Trace &trace, std::uint32_t id)
{
    return trace.keys.empty() ? std::to_string(trace.pages[id]) : jsonString(pageName(trace, id));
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

// The TLBs alone ("tlb", every page resident) and the access times
// ("access_times": the costs, then a run each), as fields after a comma.
void writeTlbFields(std::FILE *out, const Summary &s, const TlbReport &r)
{
    if (!r.tlbs.empty()) {
        fmt::print(out, ",\"tlb\":[");
        for (std::size_t k = 0; k < r.tlbs.size(); k++) {
            const TlbResult &t = r.tlbs[k];
            fmt::print(out,
                       "{}{{\"entries\":{},\"ways\":{},\"policy\":\"{}\",\"hits\":{},\"misses\":{},\"miss_ratio\":{}}}",
                       k ? "," : "", t.shape.entries, t.shape.ways, tlbPolicyName(t.shape.policy), t.counts.hits,
                       t.counts.misses, jsonRate(tlbMissRatio(t.counts)));
        }
        fmt::print(out, "]");
    }
    if (!r.costed)
        return;
    const AccessCosts &c = r.costs;
    fmt::print(out, ",\"access_times\":{{\"tlb_ns\":{},\"memory_ns\":{},\"fault_ns\":{},\"levels\":{},\"runs\":[",
               c.withTlb ? jsonRate(c.tlb) : std::string("null"), jsonRate(c.memory), jsonRate(c.fault),
               c.withTlb ? std::to_string(c.levels) : std::string("null"));
    for (std::size_t k = 0; k < r.times.size(); k++) {
        const AccessTime &t = r.times[k];
        fmt::print(out, "{}{{\"policy\":{},\"frames\":{}", k ? "," : "", jsonString(s.policies[t.policy].label),
                   t.frames == 0 ? std::string("null") : std::to_string(t.frames));
        if (c.withTlb) {
            const TlbShape &tlb = r.tlbs[t.tlb].shape;
            fmt::print(out, ",\"tlb\":{{\"entries\":{},\"ways\":{},\"policy\":\"{}\"}},\"tlb_misses\":{}", tlb.entries,
                       tlb.ways, tlbPolicyName(tlb.policy), t.tlbMisses);
        }
        fmt::print(out, ",\"faults\":{},\"access_time_ns\":{}}}", t.faults, jsonRate(t.ns));
    }
    fmt::print(out, "]}}");
}

} // namespace

void writeJson(std::FILE *out, const Summary &s, const Trace &trace, const Provenance *provenance, const TlbReport *tlb)
{
    fmt::print(out, "{{\"references\":{},\"warmup\":{},\"counted\":{},\"distinct_pages\":{}", s.references, s.warmup,
               countedOf(s), s.distinct);
    if (s.seed)
        fmt::print(out, ",\"seed\":{}", *s.seed);
    fmt::print(out, ",\"sample_rate\":{}", s.sampleRate ? jsonRate(*s.sampleRate) : std::string("null"));
    // A sampled run says whether distinct_pages is an estimate.
    if (s.sampleRate)
        fmt::print(out, ",\"distinct_pages_estimated\":{}", s.distinctEstimated ? "true" : "false");
    fmt::print(out, ",\"writes\":{},\"results\":[", s.writes);
    const char *sep = "";
    for (std::size_t p = 0; p < s.policies.size(); p++) {
        if (s.policies[p].def->variable) {
            const Counts &c = s.variable[p];
            fmt::print(out,
                       "{}{{\"policy\":{},\"frames\":null,\"faults\":{},\"fault_rate\":{},\"writebacks\":{},"
                       "\"mean_resident\":{},\"peak_resident\":{}}}",
                       sep, jsonString(s.policies[p].label), c.faults, jsonRate(rateOf(s, c.faults)), c.writebacks,
                       jsonRate(c.meanResident), c.peakResident);
            sep = ",";
            continue;
        }
        for (std::size_t f = 0; f < s.frames.size(); f++) {
            fmt::print(out, "{}{{\"policy\":{},\"frames\":{},\"faults\":{},\"fault_rate\":{},\"writebacks\":{}}}", sep,
                       jsonString(s.policies[p].label), s.frames[f], s.faults[p][f],
                       jsonRate(rateOf(s, s.faults[p][f])),
                       s.sampleRate ? std::string("null") : std::to_string(s.writebacks[p][f]));
            sep = ",";
        }
    }
    fmt::print(out, "],\"anomalies\":[");
    sep = "";
    for (const Anomaly &a : s.anomalies) {
        fmt::print(out, "{}{{\"policy\":{},\"frames\":{},\"faults\":{},\"frames_next\":{},\"faults_next\":{}}}", sep,
                   jsonString(s.policies[a.policy].label), a.frames, a.faults, a.framesNext, a.faultsNext);
        sep = ",";
    }
    fmt::print(out, "]");
    if (tlb)
        writeTlbFields(out, s, *tlb);
    if (!s.steps.empty()) {
        fmt::print(out, ",\"steps\":[");
        const char *tableSep = "";
        std::string line;
        ShownField fields[MAX_SHOWN_FIELDS];
        for (const StepTable &t : s.steps) {
            const PolicyDef &def = *s.policies[t.policy].def;
            std::uint64_t width = tableWidth(s, t);
            fmt::print(out, "{}{{\"policy\":{},\"frames\":{},", tableSep, jsonString(s.policies[t.policy].label),
                       def.variable ? std::string("null") : std::to_string(t.frames));
            if (def.shows & SHOWS_COUNTER)
                fmt::print(out, "\"counter\":{},", jsonString(def.counterName ? def.counterName : "counter"));
            fmt::print(out, "\"steps\":[");
            tableSep = ",";
            replaySteps(
                s, t, trace, [&](std::size_t i, const StepRecord &r, std::uint32_t id, const FrameReplay &replay) {
                    line.clear();
                    fmt::format_to(std::back_inserter(line),
                                   "{}{{\"step\":{},\"page\":{},\"access\":\"{}\",\"result\":\"{}\","
                                   "\"victim\":",
                                   i ? "," : "", i + 1, jsonPage(trace, id), writesAt(trace, i) ? "w" : "r",
                                   r.hit ? "hit" : "fault");
                    if (r.victim == NO_ID)
                        line += "null";
                    else
                        line += jsonPage(trace, r.victim);
                    fmt::format_to(std::back_inserter(line), ",\"writeback\":{}", r.writeback ? "true" : "false");
                    ReleasedRange gone = releasedAt(t.result, i);
                    if (def.variable) {
                        line += ",\"released\":[";
                        for (std::uint32_t k = gone.from; k < gone.to; k++)
                            fmt::format_to(std::back_inserter(line), "{}{{\"page\":{},\"writeback\":{}}}",
                                           k > gone.from ? "," : "", jsonPage(trace, t.result.released[k]),
                                           t.result.releasedDirty[k] ? "true" : "false");
                        line += "]";
                    }
                    ReleasedRange cleaned = cleanedAt(t.result, i);
                    if (cleaned.to > cleaned.from) {
                        line += ",\"cleaned\":[";
                        for (std::uint32_t k = cleaned.from; k < cleaned.to; k++)
                            fmt::format_to(std::back_inserter(line), "{}{}", k > cleaned.from ? "," : "",
                                           jsonPage(trace, t.result.cleaned[k]));
                        line += "]";
                    }
                    line += ",\"frames\":[";
                    for (std::uint64_t f = 0; f < width; f++) {
                        if (f > 0)
                            line += ',';
                        line += replay.at(f) == NO_ID ? std::string("null") : jsonPage(trace, replay.at(f));
                    }
                    line += "],\"dirty\":[";
                    for (std::uint64_t f = 0; f < width; f++) {
                        if (f > 0)
                            line += ',';
                        line += replay.at(f) == NO_ID ? "null" : replay.dirtyAt(f) ? "true" : "false";
                    }
                    line += "]";
                    if (tlb && !tlb->steps.empty()) {
                        const TlbSteps &ts = tlb->steps[static_cast<std::size_t>(&t - s.steps.data())];
                        const TlbStep &step = ts.steps[i];
                        fmt::format_to(std::back_inserter(line),
                                       ",\"tlb\":{{\"result\":\"{}\",\"victim\":{},\"entries\":[",
                                       step.hit ? "hit" : "miss",
                                       step.victim == NO_SLOT ? std::string("null") : jsonPage(trace, step.victim));
                        for (std::uint64_t slot = 0; slot < ts.shape.entries; slot++) {
                            std::uint32_t held = tlbEntryAt(ts, i, slot);
                            line += slot ? "," : "";
                            line += held == NO_SLOT ? std::string("null") : jsonPage(trace, held);
                        }
                        line += "]}";
                    }
                    if (def.shows != SHOWS_NOTHING) {
                        line += ",\"bits\":[";
                        for (std::uint64_t f = 0; f < width; f++) {
                            if (f > 0)
                                line += ',';
                            std::size_t n = shownFields(replay, def.shows, f, fields);
                            if (n == 0) {
                                line += "null";
                                continue;
                            }
                            for (std::size_t k = 0; k < n; k++) {
                                fmt::format_to(std::back_inserter(line), "{}\"{}\":", k ? "," : "{", fields[k].name);
                                if (fields[k].bit)
                                    line += fields[k].value ? "true" : "false";
                                else
                                    fmt::format_to(std::back_inserter(line), "{}", fields[k].value);
                            }
                            line += "}";
                        }
                        line += "]";
                    }
                    line += "}";
                    // A short write shows in the stream's error flag, which the caller checks.
                    static_cast<void>(std::fwrite(line.data(), 1, line.size(), out));
                });
            fmt::print(out, "]}}");
        }
        fmt::print(out, "]");
    }
    if (provenance)
        fmt::print(out, ",\"provenance\":{}", provenanceJson(*provenance));
    fmt::print(out, "}}\n");
}
