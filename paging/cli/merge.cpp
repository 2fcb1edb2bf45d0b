// paging merge: the results of a sweep's tasks joined into one csv or json,
// in task order, with every missing or failed task reported.
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/command_line.h"
#include "cli/sweep.h"
#include "core/error.h"
#include "core/text.h"
#include "io/output_file.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What the results folder holds of one task.
struct TaskFiles {
    bool result = false; // task-I.json
    bool failed = false; // task-I.failed
};

// A task that is not in the merge, and why.
struct Problem {
    std::size_t task = 0;
    bool missing = false;
    std::string what;  // why it is not in the merge: "failed: ...", or what is wrong with its result
    std::string error; // the failure's own text, for json
};

// A whole number field, or empty for null.
std::string wholeField(const json &v)
{
    return v.is_null() ? std::string() : std::to_string(v.get<std::uint64_t>());
}

// The task's rows as the csv results have them, after its index and trace.
// Throws json::exception on a result without the fields of paging's json.
std::string csvRows(std::size_t task, const json &doc)
{
    std::string head = std::to_string(task) + "," + csvQuoted(doc.at("sweep").at("trace").get<std::string>()) + ",";
    std::string references = std::to_string(doc.at("references").get<std::uint64_t>());
    std::string counted = std::to_string(doc.at("counted").get<std::uint64_t>());
    const json &rate = doc.at("sample_rate");
    std::string sampleRate = rate.is_null() ? std::string() : formatReal(rate.get<double>());
    std::string rows;
    for (const json &r : doc.at("results")) {
        const json &frames = r.at("frames");
        std::string label = csvQuoted(r.at("policy").get<std::string>());
        std::string faults = std::to_string(r.at("faults").get<std::uint64_t>());
        double faultRate = r.at("fault_rate").get<double>();
        if (frames.is_null()) {
            // A policy of variable allocation: its resident set, no sample rate.
            rows += fmt::format("{}{},,{},{},{:.6f},{},{:.6f},{},{},\n", head, label, references, faults, faultRate,
                                wholeField(r.at("writebacks")), r.at("mean_resident").get<double>(),
                                wholeField(r.at("peak_resident")), counted);
        } else {
            rows += fmt::format("{}{},{},{},{},{:.6f},{},,,{},{}\n", head, label, wholeField(frames), references,
                                faults, faultRate, wholeField(r.at("writebacks")), counted, sampleRate);
        }
    }
    return rows;
}

// The json text without its line end, and without the byte order mark
// that the parser passes over (RFC 8259 lets a reader ignore it), which
// within the merged document would be no json.
std::string_view jsonText(const std::string &text)
{
    std::string_view v = text;
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (v.substr(0, BOM.size()) == BOM)
        v.remove_prefix(BOM.size());
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
        v.remove_suffix(1);
    return v;
}

// The problem of a failed task: the first line of its error, at most
// MAX_FAILURE_SHOWN bytes, read only from a regular file.
Problem failureOf(std::size_t task, const std::string &path)
{
    std::string text, why;
    if (!readRegularFile(path, MAX_FAILURE_SHOWN, true, &text, &why))
        return {task, false, "failed (its error file " + why + ")", "(its error file " + why + ")"};
    text = text.substr(0, text.find('\n'));
    return {task, false, text.empty() ? "failed" : "failed: " + printableName(text), text};
}

// "3, 7-9, 12": indices ascending, runs written as ranges.
std::string rangesOf(const std::vector<std::size_t> &indices)
{
    std::string out;
    for (std::size_t k = 0; k < indices.size();) {
        std::size_t j = k;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1)
            j++;
        out += (out.empty() ? "" : ", ") + std::to_string(indices[k]);
        if (j > k)
            out += "-" + std::to_string(indices[j]);
        k = j + 1;
    }
    return out;
}

} // namespace

int mergeMain(int argc, const char *const *argv)
{
    CLI::App app{"Joins the results of a sweep's tasks into one csv or json, in task order, and reports the tasks "
                 "missing or failed.",
                 "paging merge"};
    std::string folder, format = "csv", sweepFile, outputPath = "-";
    app.add_option("folder", folder, "the results folder (default with --sweep: the sweep's output)")
        ->type_name("FOLDER")
        ->group("Arguments");
    // -o is the format, as paging's own; --format is the name it once had.
    app.add_option("-o,--output,--format", format, "how the merged results are printed (default csv)")
        ->type_name("csv|json");
    CLI::Option *sweepOption =
        app.add_option("--sweep", sweepFile, "the sweep file: its task count, and each result checked to be its task's")
            ->type_name("FILE");
    app.add_option("--results", outputPath, "write the merged results into FILE; - is standard output (default -)")
        ->type_name("FILE");
    setUpHelp(app, "Options");
    if (!parseCommand(app, argc, argv, "merge: "))
        return 0;
    if (format != "csv" && format != "json")
        usageError("merge: --output is how the results are printed, csv or json, not \"" + format +
                   "\" (--results FILE names the file to write them into)");
    if (outputPath.empty())
        usageError("merge: --results needs a non-empty argument");
    std::optional<Sweep> sweep;
    if (sweepOption->count())
        sweep = readSweep(sweepFile);
    if (folder.empty() && !sweep)
        usageError("merge: give the results FOLDER, or --sweep FILE for its output folder");
    if (folder.empty())
        folder = sweep->output;
    {
        // The merge written over a task's result would lose that result.
        bool failed = false;
        std::error_code ec;
        fs::path at = fs::weakly_canonical(outputPath, ec);
        if (outputPath != "-" && !ec && taskOfName(at.filename().string(), &failed) &&
            at.parent_path() == fs::weakly_canonical(folder, ec))
            usageError("merge: --results " + printableName(outputPath) + " is a task's file in the results folder");
    }
    // Nor may it replace the sweep file or a trace that a task read.
    auto refuseInput = [&](const std::string &input, const std::string &what) {
        if (outputPath != "-" && sameOutputFile(outputPath, input))
            usageError("merge: --results " + printableName(outputPath) + " is " + what + ": write to another file");
    };
    if (sweep) {
        refuseInput(sweep->file, "the sweep file");
        for (std::size_t i = 0; i < sweep->tasks.size(); i++)
            if (!sweep->tasks[i].path.empty())
                refuseInput(sweep->tasks[i].path, "the trace of task " + std::to_string(i));
    }

    std::map<std::size_t, TaskFiles> files;
    std::vector<std::string> strays; // results of indices past the sweep's tasks
    {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec)
            inputError("cannot read the results folder " + printableName(folder) + ": " + ec.message());
        for (const fs::directory_entry &entry : it) {
            bool failed = false;
            std::optional<std::size_t> i = taskOfName(entry.path().filename().string(), &failed);
            if (!i)
                continue;
            (failed ? files[*i].failed : files[*i].result) = true;
        }
    }

    // Without the sweep file, the task count is the one the results record.
    std::size_t count = 0;
    if (sweep) {
        count = sweep->tasks.size();
    } else {
        for (const auto &[i, f] : files) {
            json doc;
            std::string why;
            if (f.result && readTaskResult(resultPath(folder, i), ResultCheck{}, nullptr, &doc, &why)) {
                count = doc["sweep"]["tasks"].get<std::size_t>();
                break;
            }
        }
        if (count == 0 && !files.empty())
            count = files.rbegin()->first + 1;
    }
    for (const auto &[i, f] : files)
        if (i >= count)
            strays.push_back(printableName(f.result ? resultPath(folder, i) : failedPath(folder, i)));

    std::vector<Problem> problems;
    std::size_t merged = 0;
    bool unchecked = false; // a result merged whose trace was not there to compare
    writeWholeFile(outputPath, [&](std::FILE *out) {
        problems.clear();
        merged = 0;
        unchecked = false;
        if (format == "csv")
            static_cast<void>(std::fputs("task,trace,policy,frames,references,faults,fault_rate,writebacks,"
                                         "mean_resident,peak_resident,counted,sample_rate\n",
                                         out));
        else
            fmt::print(out, "{{\"tasks\":{},\"results\":[", count);
        for (std::size_t i = 0; i < count; i++) {
            auto at = files.find(i);
            if (at == files.end()) {
                problems.push_back({i, true, "", ""});
                continue;
            }
            std::string text, why;
            json doc;
            std::vector<std::string> id;
            ResultCheck check;
            if (sweep)
                check = taskCheck(*sweep, i, &id);
            check.unchecked = &unchecked;
            bool whole = at->second.result && readTaskResult(resultPath(folder, i), check, &text, &doc, &why);
            if (whole && !sweep && doc["sweep"].value("tasks", json()) != json(count)) {
                whole = false;
                why = "is of a sweep of " + doc["sweep"].value("tasks", json()).dump() + " tasks, not " +
                      std::to_string(count);
            }
            if (whole && doc["sweep"].value("task", json()) != json(i)) {
                whole = false;
                why = "records another task index";
            }
            if (whole && !sweep && doc["sweep"].contains("input"))
                refuseInput(doc["sweep"]["input"]["path"].get<std::string>(), "the trace of task " + std::to_string(i));
            std::string rows;
            if (whole && format == "csv") {
                try {
                    rows = csvRows(i, doc);
                } catch (const json::exception &e) {
                    whole = false;
                    why = std::string("is not paging's json results: ") + e.what();
                }
            }
            if (!whole) {
                std::string name = printableName(resultPath(folder, i));
                if (at->second.failed)
                    problems.push_back(failureOf(i, failedPath(folder, i)));
                else if (at->second.result)
                    problems.push_back({i, false, name + " " + why, name + " " + why});
                else
                    problems.push_back({i, true, "", ""});
                continue;
            }
            if (format == "csv") {
                static_cast<void>(std::fwrite(rows.data(), 1, rows.size(), out));
            } else {
                std::string_view body = jsonText(text);
                if (merged > 0)
                    static_cast<void>(std::fputc(',', out));
                static_cast<void>(std::fwrite(body.data(), 1, body.size(), out));
            }
            merged++;
        }
        if (format == "json") {
            std::string missing, failed;
            for (const Problem &p : problems) {
                if (p.missing)
                    missing += (missing.empty() ? "" : ",") + std::to_string(p.task);
                else
                    failed += std::string(failed.empty() ? "" : ",") + "{\"task\":" + std::to_string(p.task) +
                              ",\"error\":" + jsonString(p.error) + "}";
            }
            fmt::print(out, "],\"missing\":[{}],\"failed\":[{}]}}\n", missing, failed);
        }
    });

    std::vector<std::size_t> missing;
    for (const Problem &p : problems)
        if (p.missing)
            missing.push_back(p.task);
    static_cast<void>(std::fflush(stdout));
    for (const Problem &p : problems)
        if (!p.missing)
            static_cast<void>(std::fprintf(stderr, "paging: merge: task %zu %s\n", p.task, p.what.c_str()));
    if (!missing.empty())
        static_cast<void>(std::fprintf(stderr, "paging: merge: %zu of %zu tasks have no result: %s\n", missing.size(),
                                       count, rangesOf(missing).c_str()));
    for (const std::string &name : strays)
        static_cast<void>(std::fprintf(stderr, "paging: merge: %s is not a task of this sweep of %zu: left out\n",
                                       name.c_str(), count));
    if (unchecked)
        static_cast<void>(std::fprintf(stderr,
                                       "paging: merge: the traces of some results could not be compared (no path "
                                       "recorded, or no regular file there): merged as they are (--sweep compares "
                                       "them)\n"));
    if (count == 0)
        static_cast<void>(
            std::fprintf(stderr, "paging: merge: %s holds no task results\n", printableName(folder).c_str()));
    if (problems.empty() && strays.empty() && count > 0)
        return 0;
    if (!problems.empty())
        static_cast<void>(std::fprintf(stderr, "paging: merge: %zu of %zu tasks merged\n", merged, count));
    return EXIT_INPUT;
}
