#include <fmt/format.h>

#include <string>

#include "core/text.h"
#include "render/results.h"
#include "render/step_replay.h"

namespace {

} // namespace

void writeCsv(std::FILE *out, const Summary &s, const Trace &trace, const Provenance *provenance)
{
    if (provenance)
        fmt::print(out, "{}\n", provenanceComment(*provenance));
    // A policy of variable allocation has one row, its frames empty and its
    // resident set given; the others leave the resident-set fields empty.
    // counted: the references after the warm-up, the denominator of fault_rate.
    // sample_rate: empty for exact runs; else the faults are estimates from a
    // sample of the pages at that rate, and writebacks is empty.
    fmt::print(out, "policy,frames,references,faults,fault_rate,writebacks,mean_resident,peak_resident,counted,"
                    "sample_rate\n");
    const std::string rate = s.sampleRate ? formatReal(*s.sampleRate) : "";
    for (std::size_t p = 0; p < s.policies.size(); p++) {
        std::string label = csvQuoted(s.policies[p].label);
        if (s.policies[p].def->variable) {
            const Counts &c = s.variable[p];
            fmt::print(out, "{},,{},{},{:.6f},{},{:.6f},{},{},\n", label, s.references, c.faults, rateOf(s, c.faults),
                       c.writebacks, c.meanResident, c.peakResident, countedOf(s));
            continue;
        }
        for (std::size_t f = 0; f < s.frames.size(); f++)
            fmt::print(out, "{},{},{},{},{:.6f},{},,,{},{}\n", label, s.frames[f], s.references, s.faults[p][f],
                       rateOf(s, s.faults[p][f]), s.sampleRate ? std::string() : std::to_string(s.writebacks[p][f]),
                       countedOf(s), rate);
    }
    if (s.steps.empty())
        return;
    // victim holds the evicted page, or for a policy of variable allocation
    // the pages released, space-separated; a page written back is marked "*",
    // as is a dirty page in resident (the frames' pages). bits has a
    // "R:M:COUNTER" cell per frame for the policies that keep them; cleaned
    // the pages written back and kept (wsclock).
    fmt::print(out, "\npolicy,frames,step,page,access,result,victim,resident,bits,cleaned\n");
    std::string victim, cells, bits, cleaned;
    for (const StepTable &t : s.steps) {
        const PolicyDef &def = *s.policies[t.policy].def;
        std::string label = csvQuoted(s.policies[t.policy].label);
        std::string frames = def.variable ? "" : std::to_string(t.frames);
        std::uint64_t width = tableWidth(s, t);
        replaySteps(s, t, trace, [&](std::size_t i, const StepRecord &r, std::uint32_t id, const FrameReplay &replay) {
            victim.clear();
            cells.clear();
            bits.clear();
            cleaned.clear();
            appendCleaned(cleaned, t.result, i, trace);
            if (r.victim != NO_ID)
                appendPageText(victim, trace, r.victim, r.writeback);
            ReleasedRange gone = releasedAt(t.result, i);
            for (std::uint32_t k = gone.from; k < gone.to; k++) {
                if (!victim.empty())
                    victim += ' ';
                appendPageText(victim, trace, t.result.released[k], t.result.releasedDirty[k]);
            }
            appendFrames(cells, replay, width, trace, ' ', "-");
            if (def.shows != SHOWS_NOTHING)
                appendStates(bits, replay, def.shows, width, ' ', "-");
            fmt::print(out, "{},{},{},{},{},{},{},{},{},{}\n", label, frames, i + 1, pageName(trace, id),
                       writesAt(trace, i) ? "w" : "r", r.hit ? "hit" : "fault", victim, cells, bits, cleaned);
        });
    }
}
