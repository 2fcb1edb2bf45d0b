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

constexpr std::size_t MAX_SWEEP_FILE_BYTES = std::size_t{16} << 20;  // a sweep file's size
constexpr std::size_t MAX_SWEEP_TASKS = 1000000;                     // tasks one sweep expands to
constexpr std::size_t MAX_SWEEP_RESULT_BYTES = std::size_t{1} << 30; // a task's result that merge reads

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
    std::vector<SweepTask> tasks;
    SweepResources resources;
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

// Whether path holds a whole result of a task: a json object with its
// results and its "sweep" record, and, given args, that record's args equal
// to them. Fills text (the file's bytes) and doc where given; otherwise
// why says what is wrong. Reads at most MAX_SWEEP_RESULT_BYTES.
bool readTaskResult(const std::string &path, const std::vector<std::string> *args, std::string *text,
                    nlohmann::json *doc, std::string *why);

// paging sweep FILE [--count | --list | --pending | --sbatch-args | --task I]
// (argv[0] is "sweep"). Returns the exit status; fails with a PagingError.
int sweepMain(int argc, const char *const *argv);

// paging merge [FOLDER] [-o csv|json] [--sweep FILE] [--output F]
// (argv[0] is "merge"). Returns the exit status; fails with a PagingError.
int mergeMain(int argc, const char *const *argv);
