// paging sweep and paging merge, run as a user runs them: the sweep file's
// checks, tasks and their results, resuming, failures, and the merge.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "process.h"
#include "program_run.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A sweep's folder with three small traces in traces/ (and a hidden file and
// a folder the glob must pass over), removed afterwards.
class Sweep : public testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
        dir = temp(std::string("sweep_") + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir + "/traces/sub.txt");
        spit(dir + "/traces/b.txt", "1 2 3 4 1 2 5 1 2 3 4 5\n");
        spit(dir + "/traces/a.txt", "7 0 1 2 0 3 0 4 2 3 0 3 2 1 2 0 1 7 0 1\n");
        spit(dir + "/traces/c.txt", "1 2 1 3 1 4 1 5\n");
        spit(dir + "/traces/.hidden.txt", "9 9 9\n");
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes the sweep file and returns its path.
    std::string sweep(const std::string &text, const std::string &name = "s.json")
    {
        spit(dir + "/" + name, text);
        return dir + "/" + name;
    }

    std::string standard()
    {
        return sweep(R"J({"traces": [{"path": "traces/*.txt"}], "policies": ["fifo", "lru", "ws(tau=3)"],
                         "frames": [1, "2-4"], "options": {"warmup": "10%", "seed": 3}, "output": "out"})J");
    }

    RunResult task(const std::string &file, int i) { return paging({"sweep", file, "--task", std::to_string(i)}); }

    std::string result(int i) { return dir + "/out/task-" + std::to_string(i) + ".json"; }
};

// The csv rows of one local run of trace with the standard sweep's settings,
// without the header.
std::string localRows(const std::string &trace)
{
    RunResult r = paging({"-t", trace, "-p", "fifo,lru,ws(tau=3)", "-f", "1-4", "--warmup", "10%", "--seed", "3", "-o",
                          "csv", "--no-provenance", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out.substr(r.out.find('\n') + 1);
}

// Each line of rows with prefix in front.
std::string prefixed(const std::string &prefix, const std::string &rows)
{
    std::string out;
    for (const std::string &line : splitLines(rows))
        out += prefix + line + "\n";
    return out;
}

} // namespace

TEST_F(Sweep, RefusesWhatTheCommandLineWouldAndUnknownKeys)
{
    const std::pair<const char *, const char *> cases[] = {
        {R"J({"traces": ["traces/*.txt"], "output": "out", "polices": ["lru"]})J",
         "unknown key \"polices\" in the sweep"},
        {R"J({"traces": [{"path": "traces/*.txt", "fromat": "csv"}], "output": "out"})J",
         "unknown key \"fromat\" in traces[0]"},
        {R"J({"traces": ["traces/*.txt"], "output": "out", "options": {"sample_rate": 0.1}})J",
         "unknown key \"sample_rate\" in options"},
        {R"J({"traces": ["traces/*.txt"], "output": "out", "policies": ["lru", "bogus"]})J",
         "unknown policy \"bogus\""},
        {R"J({"traces": ["traces/*.txt"], "output": "out", "frames": "4-1"})J", "runs backwards"},
        {R"J({"traces": ["traces/*.txt"], "output": "out", "options": {"warmup": "100%"}})J", "--warmup P%"},
        {R"J({"traces": [{"path": "traces/*.txt", "format": "csv"}], "output": "out"})J",
         "traces[0]: --format csv needs"},
        {R"J({"traces": ["traces/*.csv"], "output": "out"})J", "traces[0]: \"traces/*.csv\" matches no file"},
        {R"J({"traces": ["traces/none.txt"], "output": "out"})J", "none.txt: no such file"},
        {R"J({"traces": ["traces/*.txt"], "output": "out", "output": "other"})J", "key \"output\" is given twice"},
        {R"J({"traces": ["traces/*.txt"], "output": "out",})J", "not json: "},
        {R"J({"traces": ["traces/*.txt"]})J", "no \"output\""},
        {R"J({"traces": "traces/*.txt", "output": "out"})J", "traces must be a non-empty list"},
        {R"J({"traces": [{"path": "a.txt", "generate": "lab"}], "output": "out"})J", "needs one of \"path\""},
        {R"J({"traces": ["traces/*.txt"], "output": "out", "options": {"seed": true}})J", "options.seed must be"},
        {R"J({"traces": ["traces/*.txt"], "output": "out", "options": {"seed": 1.5}})J",
         "options.seed must be a whole number or a string, not 1.5"},
        {R"J({"traces": ["traces/*.txt"], "output": "out", "options": {"sample": []}})J",
         "options.sample must be a number or a string, not []"},
        {R"J({"traces": ["traces/*.txt"], "output": "out", "resources": {"time": "1 hour"}})J", "resources.time must"},
        {R"J({"traces": ["traces/\u0000.txt"], "output": "out"})J", "holds a NUL byte"},
    };
    for (const auto &[text, message] : cases) {
        RunResult r = paging({"sweep", sweep(text), "--count"});
        EXPECT_EQ(r.status, 1) << text;
        EXPECT_NE(r.err.find(message), std::string::npos) << text << "\n" << r.err;
        EXPECT_EQ(r.out, "") << text;
    }
}

TEST_F(Sweep, TasksAreTheEntriesInOrderEachGlobSorted)
{
    spit(dir + "/traces/[x].txt", "1 2\n");
    std::string file = sweep(R"J({"traces": ["traces/c.txt", {"path": "traces/[ab].txt"}, "traces/?.txt",
                                            {"generate": "uniform:50:5:1"}], "output": "out"})J");
    RunResult count = paging({"sweep", file, "--count"});
    EXPECT_EQ(count.status, 0) << count.err;
    EXPECT_EQ(count.out, "7\n");
    RunResult list = paging({"sweep", file, "--list"});
    EXPECT_EQ(list.out, "0\ttraces/c.txt\n1\ttraces/a.txt\n2\ttraces/b.txt\n3\ttraces/a.txt\n4\ttraces/b.txt\n"
                        "5\ttraces/c.txt\n6\tuniform:50:5:1\n");

    for (const char *i : {"7", "99999999999999999999", "-1", "x"}) {
        RunResult r = paging({"sweep", file, "--task", i});
        EXPECT_EQ(r.status, 2) << i;
        EXPECT_NE(r.err.find("sweep: "), std::string::npos) << r.err;
    }
    EXPECT_NE(paging({"sweep", file, "--task", "7"}).err.find("there is no task 7: "), std::string::npos);
    if (!runsThroughRunner()) {
        std::vector<std::string> argv =
            with({"env", "SLURM_ARRAY_TASK_ID=7"}, programCommand("paging", {"sweep", file}));
        RunResult r = runProgram(argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("there is no task 7"), std::string::npos) << r.err;
        argv = with({"env", "-u", "SLURM_ARRAY_TASK_ID"}, programCommand("paging", {"sweep", file}));
        EXPECT_EQ(runProgram(argv).status, 2);
        argv = with({"env", "SLURM_ARRAY_TASK_ID=6"}, programCommand("paging", {"sweep", file, "-q"}));
        r = runProgram(argv);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(exists(dir + "/out/task-6.json"));
    }
}

// Results written into the folder a glob reads are no traces: the tasks
// stay as they were.
TEST_F(Sweep, AGlobLeavesOutTheSweepsOwnFiles)
{
    std::string file = sweep(R"J({"traces": ["traces/*"], "output": "traces", "frames": 2})J");
    RunResult before = paging({"sweep", file, "--list"});
    EXPECT_EQ(before.out, "0\ttraces/a.txt\n1\ttraces/b.txt\n2\ttraces/c.txt\n");
    ASSERT_EQ(paging({"sweep", file, "--task", "1"}).status, 0);
    spit(dir + "/traces/task-0.failed", "an error\n");
    EXPECT_EQ(paging({"sweep", file, "--list"}).out, before.out);
    EXPECT_NE(paging({"sweep", sweep(R"J({"traces": ["s.json"], "output": "out"})J"), "--count"})
                  .err.find("s.json is a file of the sweep itself"),
              std::string::npos);
}

TEST_F(Sweep, ATasksResultIsTheLocalRunsJsonWithItsSweepRecord)
{
    std::string file = standard();
    RunResult r = task(file, 1);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    json got = json::parse(slurp(result(1)));
    RunResult local = paging({"-t", dir + "/traces/b.txt", "-p", "fifo,lru,ws(tau=3)", "-f", "1-4", "--warmup", "10%",
                              "--seed", "3", "-o", "json", "-q"});
    ASSERT_EQ(local.status, 0) << local.err;
    json want = json::parse(local.out);
    json record = got["sweep"];
    got.erase("sweep");
    EXPECT_EQ(got, want);
    EXPECT_EQ(record["task"], 1);
    EXPECT_EQ(record["tasks"], 3);
    EXPECT_EQ(record["trace"], "traces/b.txt");
    EXPECT_EQ(record["args"][1], "--trace=traces/b.txt");
    EXPECT_EQ(record["xxh3"].get<std::string>().size(), 16u);
    // Nothing else is left in the results folder.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir + "/out"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"task-1.json"});
}

TEST_F(Sweep, AResultOfTheTaskIsKeptAndAnyOtherRunAgain)
{
    std::string file = standard();
    ASSERT_EQ(task(file, 0).status, 0);
    fs::file_time_type first = fs::last_write_time(result(0));
    RunResult again = task(file, 0);
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.err.find("task 0 (traces/a.txt) has its result in"), std::string::npos) << again.err;
    EXPECT_NE(again.err.find(": skipped"), std::string::npos);
    EXPECT_EQ(fs::last_write_time(result(0)), first);

    // A cut result, or one of other settings, is no result of the task.
    std::string whole = slurp(result(0));
    spit(result(0), whole.substr(0, whole.size() / 2));
    RunResult cut = task(file, 0);
    EXPECT_EQ(cut.status, 0);
    EXPECT_NE(cut.err.find("is not a whole json result: running the task again"), std::string::npos) << cut.err;
    EXPECT_EQ(slurp(result(0)), whole);

    sweep(R"J({"traces": [{"path": "traces/*.txt"}], "policies": ["fifo"], "frames": [1, "2-4"],
              "options": {"warmup": "10%", "seed": 3}, "output": "out"})J");
    RunResult changed = task(file, 0);
    EXPECT_EQ(changed.status, 0);
    EXPECT_NE(changed.err.find("is of other settings"), std::string::npos) << changed.err;
    EXPECT_EQ(json::parse(slurp(result(0)))["results"].size(), 4u);
}

TEST_F(Sweep, MergeJoinsInTaskOrderAndReportsWhatIsMissing)
{
    std::string file = standard();
    ASSERT_EQ(task(file, 2).status, 0);
    ASSERT_EQ(task(file, 0).status, 0);

    // Task 1 missing: what there is, then the report, and a failing status.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"merge", dir + "/out"}, std::vector<std::string>{"merge", "--sweep", file}}) {
        RunResult r = paging(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "task,trace,policy,frames,references,faults,fault_rate,writebacks,mean_resident,"
                         "peak_resident,counted,sample_rate\n" +
                             prefixed("0,traces/a.txt,", localRows(dir + "/traces/a.txt")) +
                             prefixed("2,traces/c.txt,", localRows(dir + "/traces/c.txt")));
        EXPECT_NE(r.err.find("1 of 3 tasks have no result: 1\n"), std::string::npos) << r.err;
    }

    ASSERT_EQ(task(file, 1).status, 0);
    std::string out = dir + "/merged.json";
    RunResult j = paging({"merge", "--sweep", file, "-o", "json", "--results", out});
    EXPECT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(j.out, "");
    json doc = json::parse(slurp(out));
    EXPECT_EQ(doc["tasks"], 3);
    ASSERT_EQ(doc["results"].size(), 3u);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(doc["results"][static_cast<std::size_t>(i)], json::parse(slurp(result(i))));
    EXPECT_EQ(doc["missing"], json::array());
    EXPECT_EQ(doc["failed"], json::array());
    // --output is the format, as for paging itself; a file name there is
    // refused with the option that takes it.
    EXPECT_EQ(json::parse(paging({"merge", "--sweep", file, "--output", "json"}).out), doc);
    RunResult misnamed = paging({"merge", "--sweep", file, "--output", out});
    EXPECT_EQ(misnamed.status, 2);
    EXPECT_NE(misnamed.err.find("--results FILE names the file"), std::string::npos) << misnamed.err;

    // Never written over a task's own result.
    std::string kept = slurp(result(0));
    EXPECT_EQ(paging({"merge", dir + "/out", "--results", result(0)}).status, 2);
    EXPECT_EQ(slurp(result(0)), kept);
}

TEST_F(Sweep, MergeNeverReplacesTheSweepFileOrATrace)
{
    std::string file = standard();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(task(file, i).status, 0);
    const struct {
        std::vector<std::string> args;
        std::string target, names;
    } cases[] = {
        {{"merge", "--sweep", file}, file, "the sweep file"},
        {{"merge", "--sweep", file}, dir + "/traces/b.txt", "the trace of task 1"},
        {{"merge", "--sweep", file}, dir + "/traces/../traces/c.txt", "the trace of task 2"},
        {{"merge", dir + "/out"}, dir + "/traces/a.txt", "the trace of task 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        std::string kept = slurp(c.target);
        RunResult r = paging(with(c.args, {"--results", c.target}));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is " + c.names + ": write to another file"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(c.target), kept);
    }
}

TEST_F(Sweep, ATraceEntrySetsTheExpansionLimit)
{
    spit(dir + "/traces/a.lackey", " L 0,1048576\n");
    std::string file = sweep(R"J({"traces": [{"path": "traces/a.lackey", "format": "lackey", "page_size": 1,
        "max_expanded": 1000}], "output": "out", "policies": "fifo", "frames": 2})J");
    RunResult r = task(file, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("more than the 1000 that --max-expanded allows"), std::string::npos) << r.err;
}

TEST_F(Sweep, AFailedTaskLeavesItsErrorForMerge)
{
    spit(dir + "/traces/b.txt", "1 2 x\n");
    std::string file = standard();
    for (int i = 0; i < 3; i++)
        task(file, i);
    RunResult failed = task(file, 1);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("paging: task 1 (traces/b.txt): "), std::string::npos) << failed.err;
    EXPECT_FALSE(exists(result(1)));
    EXPECT_NE(slurp(dir + "/out/task-1.failed").find("not a page number"), std::string::npos);

    RunResult csv = paging({"merge", dir + "/out"});
    EXPECT_EQ(csv.status, 1);
    EXPECT_NE(csv.err.find("paging: merge: task 1 failed: "), std::string::npos) << csv.err;
    EXPECT_NE(csv.out.find("\n2,traces/c.txt,"), std::string::npos);
    json doc = json::parse(paging({"merge", dir + "/out", "-o", "json"}).out);
    ASSERT_EQ(doc["failed"].size(), 1u);
    EXPECT_EQ(doc["failed"][0]["task"], 1);
    EXPECT_NE(doc["failed"][0]["error"].get<std::string>().find("not a page number"), std::string::npos);

    // Fixed, the task runs and its failure is gone.
    spit(dir + "/traces/b.txt", "1 2 3\n");
    EXPECT_EQ(task(file, 1).status, 0);
    EXPECT_FALSE(exists(dir + "/out/task-1.failed"));
    EXPECT_EQ(paging({"merge", "--sweep", file}).status, 0);
}

TEST_F(Sweep, MergedJsonIsJsonWhateverTheResultsOpenWith)
{
    std::string file = standard();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(task(file, i).status, 0);
    const std::string kept = slurp(result(1));
    // A byte order mark, as an editor may save, is no json text of its own
    // (RFC 8259 lets a reader ignore it): the result merges without it.
    for (const std::string &before : {std::string("\xEF\xBB\xBF"), std::string(" \n\t")}) {
        spit(result(1), before + kept);
        RunResult r = paging({"merge", "--sweep", file, "-o", "json"});
        EXPECT_EQ(r.status, 0) << r.err;
        json doc = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << r.out.substr(0, 200);
        EXPECT_EQ(doc["results"][1], json::parse(kept));
    }
}

TEST_F(Sweep, MergeTakesNoResultOfAnotherSweep)
{
    std::string file = standard();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(task(file, i).status, 0);
    // The same folder, now a sweep of other policies and one more trace.
    spit(dir + "/traces/d.txt", "1 1\n");
    sweep(R"J({"traces": [{"path": "traces/*.txt"}], "policies": ["opt"], "output": "out"})J");
    RunResult r = paging({"merge", "--sweep", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(splitLines(r.out).size(), 1u);
    EXPECT_NE(r.err.find("task-0.json is of other settings"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 4 tasks have no result: 3"), std::string::npos) << r.err;
    EXPECT_EQ(paging({"sweep", file, "--pending"}).out, "0-3\n");
}

TEST_F(Sweep, TasksRunAtOnceIntoOneFolder)
{
    std::string file =
        sweep(R"J({"traces": [{"generate": "zipf:300000:20000:0.9:1"}, {"generate": "zipf:300000:20000:0.9:2"},
                                            {"generate": "zipf:300000:20000:0.9:3"}],
                                 "policies": ["fifo", "lru", "opt"], "frames": "100-1000:100", "output": "out"})J");
    // Tasks 0 and 1 at once, and task 2 twice at once.
    std::vector<std::future<RunResult>> runs;
    for (int i : {0, 1, 2, 2})
        runs.push_back(std::async(std::launch::async, [&, i] { return task(file, i); }));
    for (auto &run : runs)
        EXPECT_EQ(run.get().status, 0);
    for (int i = 0; i < 3; i++) {
        json doc = json::parse(slurp(result(i)));
        EXPECT_EQ(doc["sweep"]["task"], i);
        EXPECT_EQ(doc["results"].size(), 30u);
    }
    RunResult merged = paging({"merge", "--sweep", file});
    EXPECT_EQ(merged.status, 0) << merged.err;
    EXPECT_EQ(splitLines(merged.out).size(), 91u);
    std::size_t files = 0;
    for (const auto &entry : fs::directory_iterator(dir + "/out")) {
        static_cast<void>(entry);
        files++;
    }
    EXPECT_EQ(files, 3u);
}

TEST_F(Sweep, SbatchArgumentsCoverThePendingTasks)
{
    std::string file = sweep(R"J({"traces": ["traces/*.txt"], "output": "out", "frames": 2,
                                 "resources": {"cpus": 2, "mem": "500M", "time": "1:00:00", "throttle": 8}})J");
    RunResult r = paging({"sweep", file, "--sbatch-args"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "--cpus-per-task=2\n--mem=500M\n--time=1:00:00\n--array=0-2%8\n");
    ASSERT_EQ(task(file, 1).status, 0);
    EXPECT_EQ(paging({"sweep", file, "--sbatch-args"}).out,
              "--cpus-per-task=2\n--mem=500M\n--time=1:00:00\n--array=0,2%8\n");
    EXPECT_EQ(paging({"sweep", file, "--pending"}).out, "0,2\n");
    ASSERT_EQ(task(file, 0).status, 0);
    ASSERT_EQ(task(file, 2).status, 0);
    EXPECT_EQ(paging({"sweep", file, "--pending"}).out, "\n");
    RunResult done = paging({"sweep", file, "--sbatch-args"});
    EXPECT_EQ(done.status, 1);
    EXPECT_NE(done.err.find("nothing to submit"), std::string::npos);
}

TEST_F(Sweep, ResourcesFollowOneRuleEach)
{
    const std::pair<const char *, const char *> refused[] = {
        {R"J("cpus": 1e9)J", "resources.cpus must be a whole number from 1 to 1000000, not 1000000000.0"},
        {R"J("cpus": 0)J", "resources.cpus must be a whole number from 1 to 1000000, not 0"},
        {R"J("cpus": "2x")J", "resources.cpus must be a whole number from 1 to 1000000, not \"2x\""},
        {R"J("throttle": 1.5)J", "resources.throttle must be a whole number from 1 to 1000000, not 1.5"},
        {R"J("time": "99:99:99")J",
         "with minutes and seconds below 60 and hours after days below 24, not \"99:99:99\""},
        {R"J("time": "30:60")J", "not \"30:60\""},
        {R"J("time": "2-24")J", "not \"2-24\""},
        {R"J("time": "1:2:3:4")J", "not \"1:2:3:4\""},
        {R"J("time": "99999999999999999999")J", "not \"99999999999999999999\""},
    };
    for (const auto &[resource, message] : refused) {
        RunResult r = paging(
            {"sweep",
             sweep(std::string(R"J({"traces": ["traces/*.txt"], "output": "out", "resources": {)J") + resource + "}}"),
             "--sbatch-args"});
        EXPECT_EQ(r.status, 1) << resource;
        EXPECT_NE(r.err.find(message), std::string::npos) << resource << "\n" << r.err;
    }
    const std::pair<const char *, const char *> taken[] = {
        {R"J("cpus": 1000000, "time": "100:59:59")J", "--cpus-per-task=1000000\n--time=100:59:59\n"},
        {R"J("cpus": 4e0, "time": "90")J", "--cpus-per-task=4\n--time=90\n"},
        {R"J("time": "2-23:59")J", "--time=2-23:59\n"},
        {R"J("time": "59:59")J", "--time=59:59\n"},
    };
    for (const auto &[resource, lines] : taken) {
        RunResult r = paging(
            {"sweep",
             sweep(std::string(R"J({"traces": ["traces/*.txt"], "output": "out", "resources": {)J") + resource + "}}"),
             "--sbatch-args"});
        EXPECT_EQ(r.status, 0) << resource << "\n" << r.err;
        EXPECT_EQ(r.out, std::string(lines) + "--array=0-2\n") << resource;
    }
}

// A result whose numbers are out of their range or disagree is no result:
// run again, pending, and left out of a merge, named with its task.
TEST_F(Sweep, NumbersOutOfRangeOrInconsistentAreNoResult)
{
    std::string file = standard();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(task(file, i).status, 0);
    const std::string whole = slurp(result(0));
    const std::pair<std::string, std::string> cases[] = {
        {"\"frames\":1,\"faults\":18,", "\"frames\":1,\"faults\":-5,"},
        {"\"frames\":1,", "\"frames\":1180591620717411303424,"},
        {"\"fault_rate\":1.0,", "\"fault_rate\":1e308,"},
        {"\"faults\":18,", "\"faults\":19,"},       // more than the 18 counted
        {"\"faults\":13,", "\"faults\":12,"},       // its rate not faults / counted
        {"\"counted\":18,", "\"counted\":20,"},     // not references less warmup
        {"\"warmup\":2,", "\"warmup\":20,"},        // the whole trace
        {"\"writebacks\":0}", "\"writebacks\":1}"}, // more than its writes
        {"\"tasks\":3,", "\"tasks\":100000000000,"},
        {"\"mean_resident\":2.8333333333333335", "\"mean_resident\":1e300"}, // above its peak
    };
    for (const auto &[from, to] : cases) {
        SCOPED_TRACE(to);
        std::size_t at = whole.find(from);
        ASSERT_NE(at, std::string::npos) << whole;
        spit(result(0), std::string(whole).replace(at, from.size(), to));
        for (const char *format : {"csv", "json"}) {
            RunResult r = paging({"merge", dir + "/out", "-o", format});
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("merge: task 0 " + result(0) + " is not paging's result: its "), std::string::npos)
                << r.err;
            EXPECT_EQ(r.out.find("1180591620717411303424"), std::string::npos);
            EXPECT_EQ(r.out.find("18446744073709551611"), std::string::npos);
            EXPECT_EQ(r.out.find("0,traces/a.txt"), std::string::npos);
        }
        EXPECT_EQ(paging({"sweep", file, "--pending"}).out, "0\n");
    }
    RunResult again = task(file, 0);
    EXPECT_NE(again.err.find("is not paging's result"), std::string::npos) << again.err;
    EXPECT_EQ(slurp(result(0)), whole);
}

// A trace edited after its task ran leaves a stale result: run again,
// pending, and left out of a merge; a trace only touched keeps its result.
TEST_F(Sweep, AnEditedTraceMakesItsResultStale)
{
    std::string file = standard();
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(task(file, i).status, 0);
    json record = json::parse(slurp(result(1)))["sweep"]["input"];
    EXPECT_EQ(record["path"], fs::absolute(dir + "/traces/b.txt").lexically_normal().string());
    EXPECT_EQ(record["bytes"], 24);

    const std::string b = dir + "/traces/b.txt";
    fs::last_write_time(b, fs::last_write_time(b) + std::chrono::seconds(5));
    RunResult touched = task(file, 1);
    EXPECT_NE(touched.err.find("has its result in"), std::string::npos) << touched.err;
    EXPECT_EQ(paging({"merge", "--sweep", file}).status, 0);

    for (const char *edit : {"1 2 3 4 1 2 5 1 2 3 4 4\n", "1 2 3 4 1 2 5 1 2 3 4 5 6\n"}) {
        SCOPED_TRACE(edit);
        std::string kept = slurp(result(1));
        spit(b, edit);
        fs::last_write_time(b, fs::last_write_time(b) + std::chrono::seconds(10));
        EXPECT_EQ(paging({"sweep", file, "--pending"}).out, "1\n");
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"merge", "--sweep", file}, std::vector<std::string>{"merge", dir + "/out"}}) {
            RunResult r = paging(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("merge: task 1 " + result(1) + " is stale: its trace "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("b.txt has changed since the task ran"), std::string::npos) << r.err;
            EXPECT_EQ(r.out.find("\n1,traces/b.txt,"), std::string::npos);
        }
        RunResult rerun = task(file, 1);
        EXPECT_EQ(rerun.status, 0);
        EXPECT_NE(rerun.err.find("is stale: its trace"), std::string::npos) << rerun.err;
        EXPECT_NE(slurp(result(1)), kept);
        EXPECT_EQ(paging({"merge", "--sweep", file}).status, 0);
    }
}

// These drive this platform's FIFOs, symlinks and devices.
class SweepFiles : public Sweep {
protected:
    void SetUp() override
    {
        if (runsThroughRunner())
            GTEST_SKIP() << "needs this platform's own paging";
        Sweep::SetUp();
    }

    // A paging run that a hang turns into a failure (status 124).
    RunResult bounded(const std::vector<std::string> &args)
    {
        // A bound on a hang, not on speed: a merge of 48 MB of junk took 23 s
        // under AddressSanitizer on a busy machine.
        return runProgram(with({"timeout", UNDER_ASAN ? "120" : "20"}, programCommand("paging", args)));
    }
};

// A task's file that is no regular file is never opened: a FIFO cannot
// block, a link to a device is not read; each is no result, and a task
// replaces it.
TEST_F(SweepFiles, AResultThatIsNoRegularFileIsNoResult)
{
    std::string file = standard();
    ASSERT_EQ(task(file, 2).status, 0);
    fs::create_directories(dir + "/out");
    ASSERT_EQ(mkfifo(result(0).c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", result(1));
    ASSERT_EQ(mkfifo((dir + "/out/task-2.failed").c_str(), 0600), 0);

    RunResult pending = bounded({"sweep", file, "--pending"});
    EXPECT_EQ(pending.status, 0);
    EXPECT_EQ(pending.out, "0-1\n");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"merge", dir + "/out"}, std::vector<std::string>{"merge", "--sweep", file}}) {
        RunResult r = bounded(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("task 0 " + result(0) + " is a FIFO, not a regular file"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("task 1 " + result(1) + " is a symbolic link, not a regular file"), std::string::npos);
    }
    // A failure that is no regular file: the task's result still merges.
    fs::remove(result(0));
    fs::remove(result(1));
    RunResult merged = bounded({"merge", dir + "/out", "-o", "json"});
    EXPECT_EQ(merged.status, 1);
    EXPECT_EQ(json::parse(merged.out)["results"].size(), 1u);

    ASSERT_EQ(mkfifo(result(0).c_str(), 0600), 0);
    RunResult replaced = bounded({"sweep", file, "--task", "0"});
    EXPECT_EQ(replaced.status, 0);
    EXPECT_NE(replaced.err.find("is a FIFO, not a regular file: running the task again"), std::string::npos)
        << replaced.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(result(0))));
}

// A link planted at a task's result or failure is replaced by the file,
// never written through.
TEST_F(SweepFiles, ATasksFilesAreNeverWrittenThroughALink)
{
    spit(dir + "/traces/c.txt", "1 x\n");
    std::string file = standard();
    spit(dir + "/victim.txt", "kept\n");
    fs::create_directories(dir + "/out");
    fs::create_symlink("../victim.txt", result(0));
    fs::create_symlink("../outside.txt", dir + "/out/task-2.failed");

    EXPECT_EQ(task(file, 0).status, 0);
    EXPECT_EQ(task(file, 2).status, 1);
    EXPECT_EQ(slurp(dir + "/victim.txt"), "kept\n");
    EXPECT_FALSE(exists(dir + "/outside.txt"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(result(0))));
    EXPECT_EQ(json::parse(slurp(result(0)))["sweep"]["task"], 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/out/task-2.failed")));
    EXPECT_NE(slurp(dir + "/out/task-2.failed").find("not a page number"), std::string::npos);
}

// Junk in a result's place is refused before it is held whole, let alone
// built into a tree: by its size where the task is known, by its shape as
// it streams where it is not. The merges' children stay small.
TEST_F(SweepFiles, JunkIsRefusedInLittleMemory)
{
    std::string file = standard();
    ASSERT_EQ(task(file, 1).status, 0);
    const std::string row = R"J({"policy":"fifo","frames":1,"faults":1,"fault_rate":1.0,"writebacks":0},)J";
    const std::size_t bytes = std::size_t{48} << 20;
    struct Case {
        std::string head, fill;
        const char *folder; // what merge of the folder alone says
    };
    const Case cases[] = {
        {"[", "0,", "is not a json object"},
        {R"J({"references":1,"results":[)J", row, "is larger than a result of its task can be"},
        {R"J({"references":")J", std::string(4096, 'x'), "is not paging's result: it holds a token longer than"},
    };
    for (const auto &[head, fill, said] : cases) {
        SCOPED_TRACE(head);
        std::string junk = head;
        junk.reserve(bytes + 64);
        while (junk.size() < bytes)
            junk += fill;
        junk.back() = ']';
        if (head[0] == '{')
            junk += R"J(,"sweep":)J" + json::parse(slurp(result(1)))["sweep"].dump() + "}";
        spit(result(0), junk);
        RunResult folder = bounded({"merge", dir + "/out"});
        EXPECT_EQ(folder.status, 1);
        EXPECT_NE(folder.err.find("task 0 " + result(0) + " " + said), std::string::npos) << folder.err;
        RunResult known = bounded({"merge", "--sweep", file});
        EXPECT_NE(known.err.find("task 0 " + result(0) + " is larger than a result of its task can be"),
                  std::string::npos)
            << known.err;
    }
    if (UNDER_ASAN)
        return; // its quarantine holds what the children free
    struct rusage usage {};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 200 * 1024) << "kilobytes at the most of any child";
}
