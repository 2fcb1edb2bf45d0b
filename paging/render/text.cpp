#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text.h"
#include "render/results.h"
#include "render/step_replay.h"
#include "render/tlb_replay.h"

namespace {

std::size_t digits(std::uint64_t v)
{
    return fmt::formatted_size("{}", v);
}

std::string frameCells(const FrameReplay &replay, std::uint64_t frames, const Trace &trace, std::size_t width)
{
    std::string cells, page;
    for (std::uint64_t f = 0; f < frames; f++) {
        if (f > 0)
            cells += ' ';
        std::uint32_t id = replay.at(f);
        page.clear();
        if (id == NO_ID)
            page += '-';
        else
            appendPageText(page, trace, id, replay.dirtyAt(f));
        fmt::format_to(std::back_inserter(cells), "{:>{}}", page, width);
    }
    return cells;
}

// The fixed-allocation policies: a row per frame count, a column group per
// policy (faults, rate, and write-backs where the trace writes).
void writeFixedTable(std::FILE *out, const Summary &s, const std::vector<std::size_t> &fixed)
{
    std::size_t fw = std::max<std::size_t>(6, digits(s.frames.back()));
    std::size_t cw = std::max<std::size_t>(6, digits(s.references));
    const bool writebacks = s.writes && !s.sampleRate; // a sample estimates no write-backs
    std::size_t group = writebacks ? 8 + 2 + std::max<std::size_t>(10, cw) : 8;
    // A policy's column is as wide as its faults, rate and label need.
    std::vector<std::size_t> widths;
    widths.reserve(fixed.size());
    for (std::size_t p : fixed)
        widths.push_back(std::max(cw, s.policies[p].label.size() > group ? s.policies[p].label.size() - group : 0));
    std::string names(fw, ' '), heads = fmt::format("{:>{}}", "frames", fw);
    for (std::size_t k = 0; k < fixed.size(); k++) {
        names += fmt::format("  {:>{}}", s.policies[fixed[k]].label, widths[k] + group);
        heads += fmt::format("  {:>{}}  {:>6}", "faults", widths[k], "rate");
        if (writebacks)
            heads += fmt::format("  {:>{}}", "writebacks", std::max<std::size_t>(10, cw));
    }
    fmt::print(out, "\n{}\n{}\n", names, heads);
    for (std::size_t f = 0; f < s.frames.size(); f++) {
        std::string row = fmt::format("{:>{}}", s.frames[f], fw);
        for (std::size_t k = 0; k < fixed.size(); k++) {
            std::size_t p = fixed[k];
            row += fmt::format("  {:>{}}  {:6.4f}", s.faults[p][f], widths[k], rateOf(s, s.faults[p][f]));
            if (writebacks)
                row += fmt::format("  {:>{}}", s.writebacks[p][f], std::max<std::size_t>(10, cw));
        }
        fmt::print(out, "{}\n", row);
    }
}

// The variable-allocation policies: a row each, with their resident sets.
void writeVariableTable(std::FILE *out, const Summary &s, const std::vector<std::size_t> &variable)
{
    std::size_t lw = 6;
    for (std::size_t p : variable)
        lw = std::max(lw, s.policies[p].label.size());
    std::size_t cw = std::max<std::size_t>(6, digits(s.references));
    // As in the fixed policies' table: write-backs only where the trace writes.
    const bool writebacks = s.writes && !s.sampleRate;
    fmt::print(out, "\n{:<{}}  {:>{}}  {:>6}{}  {:>13}  {:>13}\n", "policy", lw, "faults", cw, "rate",
               writebacks ? "  writebacks" : "", "mean resident", "peak resident");
    for (std::size_t p : variable) {
        const Counts &c = s.variable[p];
        std::string written = writebacks ? fmt::format("  {:>10}", c.writebacks) : "";
        fmt::print(out, "{:<{}}  {:>{}}  {:6.4f}{}  {:>13.2f}  {:>13}\n", s.policies[p].label, lw, c.faults, cw,
                   rateOf(s, c.faults), written, c.meanResident, c.peakResident);
    }
}

// The TLBs alone, a row each: their hits and misses with every page
// resident.
void writeTlbTable(std::FILE *out, const TlbReport &r)
{
    std::size_t cw = 6;
    for (const TlbResult &t : r.tlbs)
        cw = std::max(cw, digits(t.counts.hits + t.counts.misses));
    fmt::print(out, "\nTLB, every page resident\n{:>7}  {:>7}  {:<6}  {:>{}}  {:>{}}  {:>10}\n", "entries", "ways",
               "policy", "hits", cw, "misses", cw, "miss ratio");
    for (const TlbResult &t : r.tlbs)
        fmt::print(out, "{:>7}  {:>7}  {:<6}  {:>{}}  {:>{}}  {:>10.4f}\n", t.shape.entries, t.shape.ways,
                   tlbPolicyName(t.shape.policy), t.counts.hits, cw, t.counts.misses, cw, tlbMissRatio(t.counts));
}

// The effective access time of every run, a row each, under its model.
void writeAccessTimes(std::FILE *out, const Summary &s, const TlbReport &r)
{
    const AccessCosts &c = r.costs;
    if (c.withTlb)
        fmt::print(out,
                   "\nEffective access time, a reference: the lookup {} and the access {}, and\na walk of {} memory "
                   "reference{} on a TLB miss, {} on a page fault\n",
                   durationText(c.tlb), durationText(c.memory), c.levels, c.levels == 1 ? "" : "s",
                   durationText(c.fault));
    else
        fmt::print(out, "\nEffective access time, a reference: the access {}, and {} on a page fault\n",
                   durationText(c.memory), durationText(c.fault));
    std::size_t lw = 6;
    for (const AccessTime &t : r.times)
        lw = std::max(lw, s.policies[t.policy].label.size());
    std::size_t cw = std::max<std::size_t>(6, digits(s.references));
    std::string head = fmt::format("{:<{}}  {:>6}", "policy", lw, "frames");
    if (c.withTlb)
        head += fmt::format("  {:>7}  {:>7}  {:<10}  {:>{}}", "entries", "ways", "tlb policy", "tlb misses",
                            std::max<std::size_t>(10, cw));
    fmt::print(out, "{}  {:>{}}  {:>14}\n", head, "faults", cw, "time (ns)");
    for (const AccessTime &t : r.times) {
        std::string row = fmt::format("{:<{}}  {:>6}", s.policies[t.policy].label, lw,
                                      t.frames == 0 ? std::string("-") : std::to_string(t.frames));
        if (c.withTlb) {
            const TlbShape &shape = r.tlbs[t.tlb].shape;
            row += fmt::format("  {:>7}  {:>7}  {:<10}  {:>{}}", shape.entries, shape.ways, tlbPolicyName(shape.policy),
                               t.tlbMisses, std::max<std::size_t>(10, cw));
        }
        fmt::print(out, "{}  {:>{}}  {:>14.3f}\n", row, t.faults, cw, t.ns);
    }
}

} // namespace

void writeText(std::FILE *out, const Summary &s, const Trace &trace, const TlbReport *tlb)
{
    std::string writes = s.writes ? fmt::format(" ({} write{})", s.writes, s.writes == 1 ? "" : "s") : "";
    fmt::print(out, "{} reference{}{}, {}{} distinct page{}{}\n", s.references, s.references == 1 ? "" : "s", writes,
               s.distinctEstimated ? "about " : "", s.distinct, s.distinct == 1 ? "" : "s",
               s.distinctEstimated ? " (estimated from the sample)" : "");
    if (s.sampleRate)
        fmt::print(out,
                   "sampled: the pages of {} at rate {} (LRU by SHARDS, the others by miniature simulations); "
                   "faults are estimates, write-backs not estimated\n",
                   s.sampleFixedSize ? "a fixed-size sample" : "a sample", formatReal(*s.sampleRate));
    if (s.warmup > 0)
        fmt::print(out, "the first {} warm the policies up; counted: the last {}\n", s.warmup, countedOf(s));
    if (s.seed)
        fmt::print(out, "lab workload drawn with seed {}\n", *s.seed);
    std::vector<std::size_t> fixed, variable;
    for (std::size_t p = 0; p < s.policies.size(); p++)
        (s.policies[p].def->variable ? variable : fixed).push_back(p);
    if (!fixed.empty())
        writeFixedTable(out, s, fixed);
    if (!variable.empty())
        writeVariableTable(out, s, variable);
    if (!s.anomalies.empty())
        fmt::print(out, "\n");
    for (const Anomaly &a : s.anomalies)
        fmt::print(out, "Belady's anomaly: {} has {} faults with {} frames but {} with {} frames\n",
                   s.policies[a.policy].label, a.faults, a.frames, a.faultsNext, a.framesNext);
    if (tlb && !tlb->tlbs.empty())
        writeTlbTable(out, *tlb);
    if (tlb && tlb->costed)
        writeAccessTimes(out, s, *tlb);

    // The page column's width, over every page: only where there are steps.
    std::size_t pw = 4;
    for (std::uint32_t id = 0; !s.steps.empty() && id < trace.pages.size(); id++)
        pw = std::max(pw,
                      (trace.keys.empty() ? digits(trace.pages[id]) : pageName(trace, id).size()) + (s.writes ? 1 : 0));
    std::size_t sw = std::max<std::size_t>(4, digits(s.references));
    std::size_t vw = std::max<std::size_t>(6, pw);
    std::string page;
    for (const StepTable &t : s.steps) {
        const PolicyDef &def = *s.policies[t.policy].def;
        const std::string title = stepTableTitle(s, t);
        std::uint64_t width = tableWidth(s, t);
        std::string bits = def.shows != SHOWS_NOTHING ? "  " + statesHeading(def) : "";
        const TlbSteps *steps =
            tlb && !tlb->steps.empty() ? &tlb->steps[static_cast<std::size_t>(&t - s.steps.data())] : nullptr;
        std::string tlbHead;
        if (steps)
            tlbHead = fmt::format("{:<4}  {:>{}}  {:<{}}  ", "tlb", "evicts", vw, "tlb entries",
                                  std::max<std::size_t>(11, steps->shape.entries * (pw + 1) - 1));
        if (steps)
            fmt::print(out, "\n{}\nTLB: {}\n", title, tlbLabel(steps->shape));
        else
            fmt::print(out, "\n{}\n", title);
        fmt::print(out, "{:>{}}  {:>{}}  {}result  {:>{}}  frames{}\n", "step", sw, "page", pw, tlbHead,
                   def.variable ? "leaves" : "victim", vw, bits);
        replaySteps(s, t, trace, [&](std::size_t i, const StepRecord &r, std::uint32_t id, const FrameReplay &replay) {
            std::string victim;
            if (r.victim != NO_ID)
                appendPageText(victim, trace, r.victim, r.writeback);
            ReleasedRange gone = releasedAt(t.result, i);
            for (std::uint32_t k = gone.from; k < gone.to; k++) {
                if (!victim.empty())
                    victim += ' ';
                appendPageText(victim, trace, t.result.released[k], t.result.releasedDirty[k]);
            }
            if (victim.empty())
                victim = "-";
            page = pageName(trace, id);
            // A key may end in w; it never holds a space.
            if (writesAt(trace, i))
                page += trace.keys.empty() ? "w" : " w";
            std::string cells = frameCells(replay, width, trace, pw);
            if (def.shows != SHOWS_NOTHING) {
                cells += "  ";
                appendStates(cells, replay, def.shows, width, ' ', "-");
            }
            ReleasedRange cleaned = cleanedAt(t.result, i);
            if (cleaned.to > cleaned.from) {
                cells += "  written back: ";
                appendCleaned(cells, t.result, i, trace);
            }
            if (steps) {
                TlbRange dropped = tlbDroppedAt(*steps, i);
                if (dropped.to > dropped.from)
                    cells += "  TLB drops:";
                for (std::uint32_t k = dropped.from; k < dropped.to; k++) {
                    cells += ' ';
                    cells += pageName(trace, steps->invalidated[k]);
                }
            }
            std::string lookup;
            if (steps) {
                const TlbStep &ts = steps->steps[i];
                std::string entries, one;
                for (std::uint64_t slot = 0; slot < steps->shape.entries; slot++) {
                    std::uint32_t held = tlbEntryAt(*steps, i, slot);
                    one = held == NO_SLOT ? "-" : pageName(trace, held);
                    fmt::format_to(std::back_inserter(entries), "{}{:>{}}", slot ? " " : "", one, pw);
                }
                lookup = fmt::format("{:<4}  {:>{}}  {:<{}}  ", ts.hit ? "hit" : "miss",
                                     ts.victim == NO_SLOT ? std::string("-") : pageName(trace, ts.victim), vw, entries,
                                     std::max<std::size_t>(11, steps->shape.entries * (pw + 1) - 1));
            }
            fmt::print(out, "{:>{}}  {:>{}}  {}{:<6}  {:>{}}  {}\n", i + 1, sw, page, pw, lookup,
                       r.hit ? "hit" : "fault", victim, vw, cells);
        });
    }
}

std::string stepTableTitle(const Summary &s, const StepTable &t)
{
    const PolicyDef &def = *s.policies[t.policy].def;
    const Counts &c = t.result.counts;
    std::string title = s.policies[t.policy].label;
    if (!def.variable)
        title += fmt::format(" with {} frame{}", t.frames, t.frames == 1 ? "" : "s");
    title += fmt::format(": {} fault{}", c.faults, c.faults == 1 ? "" : "s");
    if (s.writes)
        title += fmt::format(", {} write-back{}", c.writebacks, c.writebacks == 1 ? "" : "s");
    if (def.variable)
        title += fmt::format(", resident set {:.2f} on average, {} at most", c.meanResident, c.peakResident);
    if (s.warmup > 0)
        title += " over every step, the warm-up's included";
    return title;
}
