#include "output.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace {

double rateOf(const Summary &s, std::uint64_t faults)
{
    return static_cast<double>(faults) / static_cast<double>(s.references);
}

std::size_t digits(std::uint64_t v)
{
    return fmt::formatted_size("{}", v);
}

// Replays a step table, keeping the frame contents after each step.
struct FrameReplay {
    std::vector<std::uint32_t> content;  // id per filled-able frame, NO_ID when empty
    explicit FrameReplay(const Summary &s, std::uint64_t frames)
        : content(std::min<std::uint64_t>(frames, s.distinct), NO_ID)
    {
    }
    void apply(const StepRecord &r, std::uint32_t id)
    {
        if (!r.hit)
            content[r.frame] = id;
    }
};

// Calls row(i, record, id, replay) for every step of t in order, replay
// holding the frame contents after that step.
template <class Row>
void replaySteps(const Summary &s, const StepTable &t, const Trace &trace, Row row)
{
    FrameReplay replay(s, t.frames);
    for (std::size_t i = 0; i < t.result.steps.size(); i++) {
        const StepRecord &r = t.result.steps[i];
        std::uint32_t id = trace.refs[i];
        replay.apply(r, id);
        row(i, r, id, replay);
    }
}

std::string frameCells(const FrameReplay &replay, std::uint64_t frames, const Trace &trace, std::size_t width,
                       const char *separator)
{
    std::string cells;
    for (std::uint64_t f = 0; f < frames; f++) {
        if (f > 0)
            cells += separator;
        std::uint32_t id = f < replay.content.size() ? replay.content[f] : NO_ID;
        std::string cell = id == NO_ID ? "-" : fmt::format("{}", trace.pages[id]);
        if (width > 0)
            cells += fmt::format("{:>{}}", cell, width);
        else
            cells += cell;
    }
    return cells;
}

}  // namespace

void writeText(std::FILE *out, const Summary &s, const Trace &trace)
{
    fmt::print(out, "{} references, {} distinct pages\n", s.references, s.distinct);
    if (s.seed)
        fmt::print(out, "lab workload drawn with seed {}\n", *s.seed);
    std::size_t fw = std::max<std::size_t>(6, digits(s.frames.back()));
    std::size_t cw = std::max<std::size_t>(6, digits(s.references));
    std::string names(fw, ' '), heads = fmt::format("{:>{}}", "frames", fw);
    for (Policy p : s.policies) {
        names += fmt::format("  {:>{}}", policyInfo(p).name, cw + 8);
        heads += fmt::format("  {:>{}}  {:>6}", "faults", cw, "rate");
    }
    fmt::print(out, "\n{}\n{}\n", names, heads);
    for (std::size_t f = 0; f < s.frames.size(); f++) {
        std::string row = fmt::format("{:>{}}", s.frames[f], fw);
        for (std::size_t p = 0; p < s.policies.size(); p++)
            row += fmt::format("  {:>{}}  {:6.4f}", s.faults[p][f], cw, rateOf(s, s.faults[p][f]));
        fmt::print(out, "{}\n", row);
    }
    if (!s.anomalies.empty())
        fmt::print(out, "\n");
    for (const Anomaly &a : s.anomalies)
        fmt::print(out, "Belady's anomaly: {} has {} faults with {} frames but {} with {} frames\n",
                   policyInfo(a.policy).name, a.faults, a.frames, a.faultsNext, a.framesNext);

    std::size_t pw = 4;
    for (std::uint64_t page : trace.pages)
        pw = std::max(pw, digits(page));
    std::size_t sw = std::max<std::size_t>(4, digits(s.references));
    std::size_t vw = std::max<std::size_t>(6, pw);
    for (const StepTable &t : s.steps) {
        fmt::print(out, "\n{} with {} frame{}: {} faults\n", policyInfo(t.policy).name, t.frames,
                   t.frames == 1 ? "" : "s", t.result.faults);
        fmt::print(out, "{:>{}}  {:>{}}  result  {:>{}}  frames\n", "step", sw, "page", pw, "victim", vw);
        replaySteps(s, t, trace, [&](std::size_t i, const StepRecord &r, std::uint32_t id, const FrameReplay &replay) {
            std::string victim = r.victim == NO_ID ? "-" : fmt::format("{}", trace.pages[r.victim]);
            fmt::print(out, "{:>{}}  {:>{}}  {:<6}  {:>{}}  {}\n", i + 1, sw, trace.pages[id], pw,
                       r.hit ? "hit" : "fault", victim, vw, frameCells(replay, t.frames, trace, pw, " "));
        });
    }
}

void writeCsv(std::FILE *out, const Summary &s, const Trace &trace)
{
    fmt::print(out, "policy,frames,references,faults,fault_rate\n");
    for (std::size_t p = 0; p < s.policies.size(); p++)
        for (std::size_t f = 0; f < s.frames.size(); f++)
            fmt::print(out, "{},{},{},{},{:.6f}\n", policyInfo(s.policies[p]).name, s.frames[f], s.references,
                       s.faults[p][f], rateOf(s, s.faults[p][f]));
    if (s.steps.empty())
        return;
    fmt::print(out, "\npolicy,frames,step,page,result,victim,frames\n");
    for (const StepTable &t : s.steps) {
        replaySteps(s, t, trace, [&](std::size_t i, const StepRecord &r, std::uint32_t id, const FrameReplay &replay) {
            std::string victim = r.victim == NO_ID ? "" : fmt::format("{}", trace.pages[r.victim]);
            fmt::print(out, "{},{},{},{},{},{},{}\n", policyInfo(t.policy).name, t.frames, i + 1, trace.pages[id],
                       r.hit ? "hit" : "fault", victim, frameCells(replay, t.frames, trace, 0, " "));
        });
    }
}

void writeJson(std::FILE *out, const Summary &s, const Trace &trace)
{
    using Json = nlohmann::ordered_json;
    Json doc;
    doc["references"] = s.references;
    doc["distinct_pages"] = s.distinct;
    if (s.seed)
        doc["seed"] = *s.seed;
    Json results = Json::array();
    for (std::size_t p = 0; p < s.policies.size(); p++)
        for (std::size_t f = 0; f < s.frames.size(); f++)
            results.push_back({{"policy", policyInfo(s.policies[p]).name},
                               {"frames", s.frames[f]},
                               {"faults", s.faults[p][f]},
                               {"fault_rate", rateOf(s, s.faults[p][f])}});
    doc["results"] = std::move(results);
    Json anomalies = Json::array();
    for (const Anomaly &a : s.anomalies)
        anomalies.push_back({{"policy", policyInfo(a.policy).name},
                             {"frames", a.frames},
                             {"faults", a.faults},
                             {"frames_next", a.framesNext},
                             {"faults_next", a.faultsNext}});
    doc["anomalies"] = std::move(anomalies);
    if (!s.steps.empty()) {
        Json tables = Json::array();
        for (const StepTable &t : s.steps) {
            Json steps = Json::array();
            replaySteps(s, t, trace, [&](std::size_t i, const StepRecord &r, std::uint32_t id, const FrameReplay &replay) {
                Json frames = Json::array();
                for (std::uint64_t f = 0; f < t.frames; f++) {
                    std::uint32_t held = f < replay.content.size() ? replay.content[f] : NO_ID;
                    frames.push_back(held == NO_ID ? Json(nullptr) : Json(trace.pages[held]));
                }
                steps.push_back({{"step", i + 1},
                                 {"page", trace.pages[id]},
                                 {"result", r.hit ? "hit" : "fault"},
                                 {"victim", r.victim == NO_ID ? Json(nullptr) : Json(trace.pages[r.victim])},
                                 {"frames", std::move(frames)}});
            });
            tables.push_back({{"policy", policyInfo(t.policy).name}, {"frames", t.frames}, {"steps", std::move(steps)}});
        }
        doc["steps"] = std::move(tables);
    }
    fmt::print(out, "{}\n", doc.dump());
}
