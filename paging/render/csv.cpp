#include <fmt/format.h>

#include <string>

#include "core/text.h"
#include "render/results.h"
#include "render/step_replay.h"
#include "render/tlb_replay.h"

namespace {

// The TLBs alone, a row each (every page resident; counted: the references
// looked up), then the access times of the runs, each a block of its own.
// A run without a TLB leaves the tlb fields empty; a policy of variable
// allocation its frames.
void writeTlbBlocks(std::FILE *out, const Summary &s, const TlbReport &r)
{
    if (!r.tlbs.empty()) {
        fmt::print(out, "\ntlb_entries,tlb_ways,tlb_policy,counted,tlb_hits,tlb_misses,tlb_miss_ratio\n");
        for (const TlbResult &t : r.tlbs)
            fmt::print(out, "{},{},{},{},{},{},{:.6f}\n", t.shape.entries, t.shape.ways, tlbPolicyName(t.shape.policy),
                       countedOf(s), t.counts.hits, t.counts.misses, tlbMissRatio(t.counts));
    }
    if (!r.costed)
        return;
    const AccessCosts &c = r.costs;
    fmt::print(out, "\npolicy,frames,tlb_entries,tlb_ways,tlb_policy,counted,tlb_misses,faults,tlb_ns,memory_ns,"
                    "fault_ns,levels,access_time_ns\n");
    for (const AccessTime &t : r.times) {
        std::string frames = t.frames == 0 ? "" : std::to_string(t.frames);
        std::string shape = ",,", misses, lookup, levels;
        if (c.withTlb) {
            const TlbShape &tlb = r.tlbs[t.tlb].shape;
            shape = fmt::format("{},{},{}", tlb.entries, tlb.ways, tlbPolicyName(tlb.policy));
            misses = std::to_string(t.tlbMisses);
            lookup = formatReal(c.tlb);
            levels = std::to_string(c.levels);
        }
        fmt::print(out, "{},{},{},{},{},{},{},{},{},{},{}\n", csvQuoted(s.policies[t.policy].label), frames, shape,
                   countedOf(s), misses, t.faults, lookup, formatReal(c.memory), formatReal(c.fault), levels,
                   formatReal(t.ns));
    }
}

} // namespace

void writeCsv(std::FILE *out, const Summary &s, const Trace &trace, const Provenance *provenance, const TlbReport *tlb)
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
    if (tlb)
        writeTlbBlocks(out, s, *tlb);
    if (s.steps.empty())
        return;
    // victim holds the evicted page, or for a policy of variable allocation
    // the pages released, space-separated; a page written back is marked "*",
    // as is a dirty page in resident (the frames' pages). bits has a
    // "R:M:COUNTER" cell per frame for the policies that keep them; cleaned
    // the pages written back and kept (wsclock).
    // With a TLB: its lookup (hit or miss), the page whose entry the fill
    // evicted, its entries after the step (set-major, - a free way).
    const bool withTlb = tlb && !tlb->steps.empty();
    fmt::print(out, "\npolicy,frames,step,page,access,result,victim,resident,bits,cleaned{}\n",
               withTlb ? ",tlb,tlb_victim,tlb_entries" : "");
    std::string lookup;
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
            lookup.clear();
            if (withTlb) {
                const TlbSteps &ts = tlb->steps[static_cast<std::size_t>(&t - s.steps.data())];
                const TlbStep &step = ts.steps[i];
                lookup = std::string(",") + (step.hit ? "hit," : "miss,");
                if (step.victim != NO_SLOT)
                    lookup += csvQuoted(pageName(trace, step.victim));
                lookup += ',';
                std::string entries;
                appendTlbEntries(entries, ts, i, trace, ' ', "-");
                lookup += csvQuoted(entries);
            }
            fmt::print(out, "{},{},{},{},{},{},{},{},{},{}{}\n", label, frames, i + 1, pageName(trace, id),
                       writesAt(trace, i) ? "w" : "r", r.hit ? "hit" : "fault", victim, cells, bits, cleaned, lookup);
        });
    }
}
