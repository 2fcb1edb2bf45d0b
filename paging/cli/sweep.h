// Sweeps: one set of policies, frame counts and options run over many
// traces, one task a trace, each task a process of its own (GNU parallel,
// Slurm job arrays), its result a file of its own that `paging merge` joins.
//
// A sweep file is json:
//   {"traces": [{"path": "traces/*.txt", "format": "text"}, ...],
//    "policies": ["fifo", "lru", "random(seed=7)"], "frames": "1-64",
//    "options": {"warmup": "10%", "seed": 1}, "output": "results",
//    "resources": {"cpus": 1, "mem": "2G", "time": "00:30:00", "throttle": 8}}
// Paths and globs are relative to the sweep file's folder. Task I is the
// I-th trace once every entry's glob is expanded, entries in order, each
// entry's files in byte order of their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

constexpr std::size_t MAX_SWEEP_FILE_BYTES = std::size_t{16} << 20; // a sweep file's size
constexpr std::size_t MAX_SWEEP_TASKS = 1000000;                    // tasks one sweep expands to
constexpr std::size_t MAX_SWEEP_RESULT_BYTES = std::size_t{1}
                                               << 30;            // a task's result that merge reads, whatever its task
constexpr std::size_t SWEEP_RESULT_BASE = std::size_t{64} << 10; // a result's bytes apart from its rows and strings
constexpr std::size_t SWEEP_ROW_BYTES = 512;   // one result row and its anomaly, apart from the policy's label
constexpr std::size_t SWEEP_FRAME_BYTES = 24;  // one frame count in the provenance's frame list
constexpr std::size_t SWEEP_STRING_COPIES = 4; // times a result writes each argument, trace and file name
constexpr std::size_t JSON_BYTES_PER_BYTE = 6; // most bytes a json string spends on one byte ("\u001f")
constexpr std::size_t SWEEP_RESULT_DEPTH = 3;  // containers nested in a task's result, itself included
constexpr std::size_t MAX_FAILURE_SHOWN = 500; // bytes of a task's error that merge shows
constexpr std::uint64_t MAX_RESULT_TOKEN_RUN = std::uint64_t{1} << 20; // a result's bytes between json punctuation
constexpr std::uint64_t MAX_SWEEP_RESOURCE = 1000000;                  // resources.cpus and resources.throttle

// What a Slurm array task asks for; each empty or absent when not given.
struct SweepResources {
    std::optional<std::uint64_t> cpus;     // --cpus-per-task
    std::string mem;                       // --mem, as sbatch takes it: "2G", "500M", "1024"
    std::string time;                      // --time: "30", "1:00:00", "2-00:00:00"
    std::optional<std::uint64_t> throttle; // the most array tasks running at once (%K)
};

struct SweepTask {
    std::size_t entry = 0; // the traces entry it came from
    std::string trace;     // as matched: relative to the sweep file's folder unless absolute; or the -g spec
    std::string path;      // the file as opened: trace within the sweep file's folder; empty for a generator
};

// A sweep as read: every value checked with the command line's own parser.
struct Sweep {
    std::string file;                                // the sweep file, as named
    std::string folder;                              // its folder, "" for the current one
    std::string output;                              // the results folder, as opened
    std::uint64_t hash = 0;                          // XXH3-64 of the sweep file's content
    std::vector<std::vector<std::string>> entryArgs; // per traces entry: the options after the trace
    std::vector<bool> generated;                     // per traces entry: a generator, not files
    std::vector<std::uint64_t> resultBytes; // per traces entry: the most a task's result holds, its trace aside
    std::vector<std::uint64_t> resultRows;  // per traces entry: the rows of a task's result
    std::vector<SweepTask> tasks;
    SweepResources resources;
};

// What a task's result must agree with. rows and maxBytes unset: found
// from the result's own command line, which must be one a sweep writes.
struct ResultCheck {
    const std::vector<std::string> *args = nullptr; // the task's identity (taskArgs(s, i, false)); null: any
    std::optional<std::uint64_t> rows;              // the rows of its results
    std::optional<std::uint64_t> maxBytes;          // the most bytes a result of the task can be
    std::string input;                              // the trace as opened; "": the path the result records
    bool *unchecked = nullptr;                      // set where the trace the result records is not there to compare
};

// Reads, checks and expands the sweep file. Fails with an input error that
// names the file and the value at fault (an unknown key, a value the command
// line refuses, a glob that matches nothing).
Sweep readSweep(const std::string &file);

// Task i's command line for parseCommandLine, results as json. run: the
// trace as opened; otherwise as matched, the task's identity, recorded in
// its result and compared to tell whether a result is this task's.
std::vector<std::string> taskArgs(const Sweep &s, std::size_t i, bool run);

// The result and failure files of task i within the results folder.
std::string resultPath(const std::string &output, std::size_t i);
std::string failedPath(const std::string &output, std::size_t i);

// The task index that a file name of the results folder ("task-12.json",
// "task-3.failed") stands for, with its kind; nothing for any other name.
std::optional<std::size_t> taskOfName(const std::string &name, bool *failed);

// What task i's result is checked against; id receives the task's
// identity, which the check points at.
ResultCheck taskCheck(const Sweep &s, std::size_t i, std::vector<std::string> *id);

// Reads the regular file at path: never a symlink, FIFO or device (each
// refused without being read, and none can block). All of it, refused
// when larger than limit bytes; or with cut its first limit bytes. False
// with why set to what is wrong ("is a FIFO, not a regular file").
bool readRegularFile(const std::string &path, std::uint64_t limit, bool cut, std::string *bytes, std::string *why);

// Whether path holds a whole, current result of a task: a regular file, no
// larger than a result of its task can be, of a json object of the shape
// paging writes (checked as it streams, before any tree is built), every
// number in its range and consistent with the others (faults at most the
// references counted, each rate faults / counted), its "sweep" record's
// args equal to check's, and its trace unchanged since it ran (its size
// and modification time as recorded, else its content's hash). Fills text
// (the file's bytes) and doc where given; otherwise why says what is wrong.
bool readTaskResult(const std::string &path, const ResultCheck &check, std::string *text, nlohmann::json *doc,
                    std::string *why);

// paging sweep FILE [--count | --list | --pending | --sbatch-args | --task I]
// (argv[0] is "sweep"). Returns the exit status; fails with a PagingError.
int sweepMain(int argc, const char *const *argv);

// paging merge [FOLDER] [-o csv|json] [--sweep FILE] [--output F]
// (argv[0] is "merge"). Returns the exit status; fails with a PagingError.
int mergeMain(int argc, const char *const *argv);
