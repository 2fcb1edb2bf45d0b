// paging run as a user runs it: exit statuses, messages, the three output
// formats, and the files it writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "fixtures.h"
#include "io/output_file.h"
#include "process.h"
#include "program_run.h"
#include "replsim.h"

namespace {

const std::vector<std::string> TEXTBOOK_20_ARGS = {"7", "0", "1", "2", "0", "3", "0", "4", "2", "3",
                                                   "0", "3", "2", "1", "2", "0", "1", "7", "0", "1"};

} // namespace

TEST(PagingProgram, TextSummaryOfTheTextbookString)
{
    RunResult r = paging(with({"-f", "3"}, TEXTBOOK_20_ARGS));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "20 references, 6 distinct pages\n"
                     "\n"
                     "                  fifo             lru             opt\n"
                     "frames  faults    rate  faults    rate  faults    rate\n"
                     "     3      15  0.7500      12  0.6000       9  0.4500\n");
}

TEST(PagingProgram, ReportsBeladysAnomaly)
{
    RunResult r = paging({"-f", "1-7", "-p", "fifo", "1", "2", "3", "4", "1", "2", "5", "1", "2", "3", "4", "5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Belady's anomaly: fifo has 9 faults with 3 frames but 10 with 4 frames\n"),
              std::string::npos);
    std::vector<std::string> lines = splitLines(r.out);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.find("anomaly") != std::string::npos; }),
              1);

    RunResult j = paging(
        {"-f", "3,4", "-p", "lru,fifo,opt", "-o", "json", "1", "2", "3", "4", "1", "2", "5", "1", "2", "3", "4", "5"});
    nlohmann::json doc = nlohmann::json::parse(j.out);
    ASSERT_EQ(doc["anomalies"].size(), 1u);
    EXPECT_EQ(doc["anomalies"][0],
              nlohmann::json::parse(R"({"policy":"fifo","frames":3,"faults":9,"frames_next":4,"faults_next":10})"));
}

TEST(PagingProgram, StepTableForHomework)
{
    RunResult r = paging(with({"-f", "3", "-p", "fifo", "--steps"}, TEXTBOOK_20_ARGS));
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines = splitLines(r.out);
    auto at = std::find(lines.begin(), lines.end(), "fifo with 3 frames: 15 faults");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(at[1], "step  page  result  victim  frames");
    EXPECT_EQ(at[2], "   1     7  fault        -     7    -    -");
    EXPECT_EQ(at[4], "   3     1  fault        -     7    0    1");
    EXPECT_EQ(at[5], "   4     2  fault        7     2    0    1");
    EXPECT_EQ(at[6], "   5     0  hit          -     2    0    1");
    EXPECT_EQ(at[21], "  20     1  fault        2     7    0    1");
}

// A warm-up: Belady's string, FIFO with 3 frames faults at references 1-7,
// 10 and 11 (9 in all); warming up on the first 4 (or 50%: 6) leaves those
// from the fifth (the seventh) on: 5 (3). LRU's curve, taken while the
// trace is read, drops its warm-up the same way as single runs.
TEST(PagingProgram, WarmupCountsOnlyTheReferencesAfterIt)
{
    const std::vector<std::string> belady = {"1", "2", "3", "4", "1", "2", "5", "1", "2", "3", "4", "5"};
    for (const auto &[warmup, row] :
         {std::pair{"4", "fifo,3,12,5,0.625000,0,,,8,"}, std::pair{"50%", "fifo,3,12,3,0.500000,0,,,6,"},
          std::pair{"0", "fifo,3,12,9,0.750000,0,,,12,"}}) {
        RunResult r =
            paging(with({"-p", "fifo", "-f", "3", "-o", "csv", "--no-provenance", "--warmup", warmup}, belady));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(splitLines(r.out)[1], row);
    }
    RunResult json = paging(with({"-p", "fifo", "-f", "3", "-o", "json", "--warmup", "4"}, belady));
    nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["warmup"], 4);
    EXPECT_EQ(doc["counted"], 8);

    std::string trace = temp("warm.txt");
    RunResult made = paging({"-q", "-g", "zipf:5000:400:0.8", "-p", "fifo", "-f", "1", "--write-trace", trace});
    ASSERT_EQ(made.status, 0) << made.err;
    RunResult curve =
        paging({"-q", "-t", trace, "-p", "lru", "-f", "10,50,200", "--warmup", "1000", "-o", "csv", "--no-provenance"});
    for (int k = 0; k < 3; k++) {
        const char *frames[] = {"10", "50", "200"};
        RunResult one = paging(
            {"-q", "-t", trace, "-p", "lru", "-f", frames[k], "--warmup", "1000", "-o", "csv", "--no-provenance"});
        EXPECT_EQ(splitLines(curve.out)[static_cast<std::size_t>(k) + 1], splitLines(one.out)[1]);
    }

    for (const char *bad : {"12", "100%", "-1", "x%", "5.5"}) {
        RunResult r = paging(with({"-p", "fifo", "-f", "3", "--warmup", bad}, belady));
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("warm"), std::string::npos) << r.err;
    }
}

// Pages named by string keys appear by name in every step output, with the
// bytes that would break a cell (space, comma, quote, '*', '\\', control
// bytes) written \\xNN, and as strings in json.
TEST(PagingProgram, StringKeysNameThePagesOfTheSteps)
{
    const std::vector<std::string> args = {"--keys", "string",          "-p",    "lru", "-f",    "2",
                                           "-s",     "--no-provenance", "alpha", "b,c", "alpha", "d*\x1b"};
    RunResult text = paging(args);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("b\\x2cc"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << "a control byte reaches the terminal";
    RunResult csv = paging(with(args, {"-o", "csv"}));
    ASSERT_EQ(csv.status, 0) << csv.err;
    EXPECT_NE(csv.out.find("lru,2,4,d\\x2a\\x1b,r,fault,b\\x2cc,alpha d\\x2a\\x1b,"), std::string::npos) << csv.out;
    RunResult json = paging(with(args, {"-o", "json"}));
    nlohmann::json doc = nlohmann::json::parse(json.out);
    const nlohmann::json &last = doc["steps"][0]["steps"][3];
    EXPECT_EQ(last["page"], "d\\x2a\\x1b");
    EXPECT_EQ(last["victim"], "b\\x2cc");
    EXPECT_EQ(last["frames"][0], "alpha");
}

// Sampled figures are marked in every output and never pass for exact ones;
// the options that a sample cannot serve are usage errors.
TEST(PagingProgram, SampledRunsSaySo)
{
    const std::vector<std::string> run = {"-q",       "-g",  "zipf:20000:2000:0.9", "-p", "lru,fifo", "-f", "100,400",
                                          "--sample", "0.5", "--no-provenance"};
    RunResult text = paging(run);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("sampled: the pages of a sample at rate 0.5"), std::string::npos) << text.out;
    RunResult csv = paging(with(run, {"-o", "csv"}));
    std::vector<std::string> lines = splitLines(csv.out);
    EXPECT_EQ(lines[0].substr(lines[0].rfind(',')), ",sample_rate");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 4), ",0.5") << lines[1];
    nlohmann::json doc = nlohmann::json::parse(paging(with(run, {"-o", "json"})).out);
    EXPECT_EQ(doc["sample_rate"], 0.5);
    EXPECT_TRUE(doc["results"][0]["writebacks"].is_null());

    // The sample is kept as the trace is read, so the distinct pages are an
    // estimate; a run that keeps the whole trace (to write it out) counts
    // them, with the same faults.
    EXPECT_NE(text.out.find("20000 references, about "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" distinct pages (estimated from the sample)"), std::string::npos) << text.out;
    EXPECT_EQ(doc["distinct_pages_estimated"], true);
    const std::string copy = temp("sampled_copy.txt");
    nlohmann::json whole = nlohmann::json::parse(paging(with(run, {"-o", "json", "--write-trace", copy})).out);
    std::remove(copy.c_str());
    EXPECT_EQ(whole["distinct_pages_estimated"], false);
    EXPECT_EQ(whole["results"], doc["results"]);
    EXPECT_NEAR(doc["distinct_pages"].get<double>(), whole["distinct_pages"].get<double>(),
                whole["distinct_pages"].get<double>() * 0.1);
    nlohmann::json keys = nlohmann::json::parse(
        paging({"-q", "--keys", "string", "-p", "lru", "-f", "2", "--sample", "0.5", "-o", "json", "a", "b", "a", "c"})
            .out);
    EXPECT_EQ(keys["distinct_pages_estimated"], false);
    EXPECT_EQ(keys["distinct_pages"], 3);

    for (const std::vector<std::string> &bad : {std::vector<std::string>{"--sample", "0"},
                                                {"--sample", "1.5"},
                                                {"--sample", "0.1", "--sample-size", "9"},
                                                {"--sample-size", "0"},
                                                {"--sample", "0.5", "-s"},
                                                {"--sample", "0.5", "-p", "ws"}}) {
        RunResult r = paging(with(bad, {"-f", "2", "1", "2", "3", "1"}));
        EXPECT_EQ(r.status, 2) << bad[0] << " " << bad[1] << ": " << r.err;
    }
}

TEST(PagingProgram, CsvAndJsonParseBackToTheSameNumbers)
{
    std::vector<std::string> args = with(
        {"-f", "1-5", "-p", "fifo,lru,opt,clock,lfu,mfu,mru,random", "--steps", "--no-provenance"}, TEXTBOOK_20_ARGS);
    RunResult csv = paging(with(args, {"-o", "csv"}));
    RunResult json = paging(with(args, {"-o", "json"}));
    ASSERT_EQ(csv.status, 0);
    ASSERT_EQ(json.status, 0);
    nlohmann::json doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["references"], 20);
    EXPECT_EQ(doc["distinct_pages"], 6);

    std::vector<std::string> lines = splitLines(csv.out);
    ASSERT_EQ(lines[0],
              "policy,frames,references,faults,fault_rate,writebacks,mean_resident,peak_resident,counted,sample_rate");
    const nlohmann::json &results = doc["results"];
    ASSERT_EQ(results.size(), 40u);
    for (std::size_t i = 0; i < results.size(); i++) {
        const nlohmann::json &r = results[i];
        std::string expected = r["policy"].get<std::string>() + "," + std::to_string(r["frames"].get<int>()) + ",20," +
                               std::to_string(r["faults"].get<int>()) + ",";
        EXPECT_EQ(lines[i + 1].rfind(expected, 0), 0u) << lines[i + 1];
        double rate = std::stod(lines[i + 1].substr(expected.size()));
        EXPECT_NEAR(rate, r["fault_rate"].get<double>(), 5e-7);
        EXPECT_EQ(lines[i + 1].substr(lines[i + 1].find(',', expected.size())), ",0,,,20,")
            << "read-only: no write-backs";
        EXPECT_EQ(r["writebacks"], 0);
        EXPECT_DOUBLE_EQ(r["fault_rate"].get<double>(), r["faults"].get<double>() / 20);
    }
    // The step block: one row per reference for each of the 40 runs.
    ASSERT_EQ(lines[41], "");
    EXPECT_EQ(lines[42], "policy,frames,step,page,access,result,victim,resident,bits,cleaned");
    EXPECT_EQ(lines.size(), 43u + 40u * 20u);
    EXPECT_EQ(lines[43], "fifo,1,1,7,r,fault,,7,,");
    EXPECT_EQ(lines[44], "fifo,1,2,0,r,fault,7,0,,");
    ASSERT_EQ(doc["steps"].size(), 40u);
    const nlohmann::json &fifo3 = doc["steps"][2];
    EXPECT_EQ(fifo3["policy"], "fifo");
    EXPECT_EQ(fifo3["frames"], 3);
    EXPECT_EQ(
        fifo3["steps"][0],
        nlohmann::json::parse(
            R"({"step":1,"page":7,"access":"r","result":"fault","victim":null,"writeback":false,"frames":[7,null,null],"dirty":[false,null,null]})"));
    EXPECT_EQ(fifo3["steps"][3]["victim"], 7);
    int faults = 0;
    for (const nlohmann::json &s : fifo3["steps"])
        faults += s["result"] == "fault";
    EXPECT_EQ(faults, 15);
}

TEST(PagingProgram, AddressesMapToPages)
{
    RunResult a = paging({"--addresses", "--page-size", "100", "-f", "2", "-o", "json", "--no-provenance", "0", "99",
                          "100", "250", "5"});
    RunResult p = paging({"-f", "2", "-o", "json", "--no-provenance", "0", "0", "1", "2", "0"});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, p.out);
    RunResult d = paging({"--addresses", "-f", "2", "-o", "json", "--no-provenance", "0", "9", "10", "25", "5"});
    EXPECT_EQ(d.out, p.out);
}

TEST(PagingProgram, TraceFromFileAndStandardInput)
{
    std::string path = temp("trace.txt");
    spit(path, "# the textbook string\n7 0 1 2 0 3 0 4 2 3\n0 3 2 1 2 0 1 7 0 1\n");
    RunResult file = paging({"-t", path, "-f", "3"});
    RunResult stdinRun = paging({"-t", "-", "-f", "3"}, slurp(path));
    RunResult args = paging(with({"-f", "3"}, TEXTBOOK_20_ARGS));
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(file.out, args.out);
    EXPECT_EQ(stdinRun.out, args.out);

    // LRU's curve, computed while a file is read, and afterwards for
    // standard input (whose length is not known in advance).
    std::vector<std::string> curve = {"-p", "lru,opt", "-f", "1-7", "-o", "csv", "--no-provenance"};
    RunResult fileCurve = paging(with({"-t", path}, curve));
    EXPECT_EQ(fileCurve.out, paging(with(curve, TEXTBOOK_20_ARGS)).out);
    EXPECT_EQ(paging(with({"-t", "-"}, curve), slurp(path)).out, fileCurve.out);
}

TEST(PagingProgram, OracleRecordsFromStandardInputKeepEveryByte)
{
    // Ids whose bytes are CR LF and 0x1A, which a text-mode stream rewrites
    // or stops at.
    std::string records = oracleRecords({0x0A0D1Aull, 5ull, 0x0A0D1Aull, 0x1A1A0A0Dull});
    RunResult r = paging({"-t", "-", "--format", "oracle", "-f", "1", "-o", "json"}, records);
    ASSERT_EQ(r.status, 0) << r.err;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["references"], 4);
    EXPECT_EQ(doc["distinct_pages"], 3);
}

TEST(PagingProgram, WriteTraceRoundTrips)
{
    std::string path = temp("written.txt");
    RunResult gen = paging({"-g", "uniform:5000:300:9", "-p", "all", "-f", "10-100:30", "--write-trace", path, "-o",
                            "csv", "--no-provenance"});
    ASSERT_EQ(gen.status, 0);
    RunResult back = paging({"-t", path, "-p", "all", "-f", "10-100:30", "-o", "csv", "--no-provenance"});
    EXPECT_EQ(back.out, gen.out);
    EXPECT_EQ(splitLines(slurp(path)).size(), 5000u);
}

TEST(PagingProgram, LabGeneratorMatchesTheLabSimulator)
{
    if (runsThroughRunner())
        GTEST_SKIP() << "the lab workload follows the platform's rand, and the lab simulator here is this platform's";
    const std::uint64_t second = 1750000000;
    RunResult r = paging({"-g", "lab:" + std::to_string(second), "-o", "json"});
    ASSERT_EQ(r.status, 0);
    nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["references"], 320);
    EXPECT_FALSE(doc.contains("seed"));
    std::srand(static_cast<unsigned>(second));
    labAddresses(page_queue, LabStep::emitThenAdvance);
    for (int i = 0; i < OPTION; i++)
        page_num[i] = page_queue[i] / 10;
    void (*labPolicies[])() = {FIFO, LRU, OPT};
    for (int k = 0; k < 3; k++) {
        testing::internal::CaptureStdout();
        labPolicies[k]();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(doc["results"][static_cast<std::size_t>(k)]["faults"], fault);
    }
    RunResult clock = paging({"-g", "lab", "-o", "json"});
    EXPECT_TRUE(nlohmann::json::parse(clock.out).contains("seed"));
    EXPECT_NE(paging({"-g", "lab"}).out.find("seed"), std::string::npos);
}

TEST(PagingProgram, SeedChoosesTheRandomPolicysDraws)
{
    std::vector<std::string> run = {"-g", "uniform:3000:80:4", "-p", "random", "-f", "10,30", "-o", "csv"};
    EXPECT_EQ(paging(run).out, paging(with(run, {"--seed", "1"})).out);
    std::set<std::string> outputs;
    for (const char *seed : {"1", "2", "3", "4"})
        outputs.insert(paging(with(run, {"--seed", seed})).out);
    EXPECT_GT(outputs.size(), 1u);
}

TEST(PagingProgram, HelpAndVersion)
{
    RunResult help = paging({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Examples:"), std::string::npos);
    EXPECT_NE(help.out.find("--frames"), std::string::npos);
    RunResult version = paging({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("paging ", 0), 0u);
}

// Every help fits 80 columns, in groups, with each choice and default told
// once, the subcommands named, and .zst offered only where it is written.
TEST(PagingProgram, EveryHelpFitsItsColumnsAndTellsEachThingOnce)
{
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"sweep", "--help"},
                                               {"merge", "--help"},
                                               {"quiz", "--help"},
                                               {"translate", "--help"},
                                               {"quiz", "--topic", "translate", "--help"}}) {
        SCOPED_TRACE(args[0]);
        RunResult r = paging(args);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        for (const std::string &line : splitLines(r.out)) {
            EXPECT_LE(line.size(), 80u) << line;
            // CLI11 would append a check's choices, {a,b}, after the value name.
            EXPECT_EQ(line.find(":{"), std::string::npos) << line;
            // An option's default is said in its description, never as NAME=VALUE.
            if (line.rfind("  -", 0) == 0) {
                std::string label = line.substr(0, line.find("  ", 2));
                EXPECT_TRUE(label.find('=') == std::string::npos || label.find("[=") != std::string::npos) << line;
                EXPECT_EQ(label.find("Excludes"), std::string::npos) << line;
            }
        }
    }
    const std::string help = paging({"--help"}).out;
    for (const char *group :
         {"\nSources of references (give one):\n", "\nTrace formats:\n", "\nPolicies:\n", "\nOutput:\n",
          "\nTeaching:\n", "\nLarge traces:\n", "\nAddress translation:\n", "\nSubcommands ("})
        EXPECT_NE(help.find(group), std::string::npos) << group;
    for (const char *sub : {"\n  quiz ", "\n  translate ", "\n  sweep ", "\n  merge "})
        EXPECT_NE(help.find(sub), std::string::npos) << sub;
    EXPECT_EQ(help.find("text|csv|json"), help.rfind("text|csv|json"));
    // What this build can write is the program's, not the test's, where
    // they are of other platforms.
    if (!runsThroughRunner()) {
        std::string flowing = std::regex_replace(help, std::regex("\n +"), " ");
        EXPECT_EQ(flowing.find("(.zst: compressed)") != std::string::npos, canCompressOutput());
        EXPECT_EQ(flowing.find("this build writes no .zst") != std::string::npos, !canCompressOutput());
    }
}

// Slips a new user makes, each answered with how to mend it.
TEST(PagingProgram, MistakesSayHowToMendThem)
{
    const struct {
        std::vector<std::string> args;
        std::string message; // after "paging: "
    } cases[] = {
        {{"--frame", "3", "1", "2"}, "--frame: no such option; did you mean --frames?"},
        {{"--frame=3", "1", "2"}, "--frame: no such option; did you mean --frames?"},
        {{"--polcy", "lru", "1"}, "--polcy: no such option; did you mean --policy?"},
        {{"--plot-z", "1"}, "--plot-z: no such option; did you mean --plot-y or --plot-x?"},
        {{"--zzzzzz", "1"}, "--zzzzzz: no such option (see paging --help)"},
        {{"-x", "1"}, "-x: no such option (see paging --help)"},
        {{"--steps", "grid", "1", "2"}, "--steps takes its value with =: --steps=grid"},
        {{"-s", "table", "1", "2"}, "--steps takes its value with =: --steps=table"},
        {{"-sgrid", "1", "2"}, "--steps takes its value with =: --steps=grid"},
        {{"-s=grid", "1", "2"}, "--steps takes its value with =: --steps=grid"},
        {{"-f", "3", "1", "2", "-3"}, "argument 3: not a page number: \"-3\""},
        {{"sweep", "--tsk", "1", "f.json"}, "sweep: --tsk: no such option; did you mean --task?"},
        {{"sweep", "a.json", "b.json"}, "sweep: one argument too many: \"b.json\" (see paging sweep --help)"},
        {{"merge", "--fromat", "json"}, "merge: --fromat: no such option; did you mean --format?"},
        {{"quiz", "--seeds", "3"}, "quiz: --seeds: no such option; did you mean --seed?"},
    };
    for (const auto &c : cases) {
        RunResult r = paging(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(unixLines(r.err), "paging: " + c.message + "\n");
    }
    // Where grid can be a page (a string key), it is one; after -- too.
    EXPECT_EQ(paging({"--keys", "string", "-s", "grid", "a"}).status, 0);
    EXPECT_EQ(paging({"-f", "3", "--", "1", "2"}).status, 0);
}

// The textbook's string pasted with its commas reads as the pages apart.
TEST(PagingProgram, CommaSeparatedPagesReadAsThePagesApart)
{
    std::string apart = paging(with({"-f", "3", "-s"}, TEXTBOOK_20_ARGS)).out;
    ASSERT_FALSE(apart.empty());
    for (const std::vector<std::string> &pages :
         std::vector<std::vector<std::string>>{{"7,0,1,2,0,3,0,4,2,3,0,3,2,1,2,0,1,7,0,1"},
                                               {"7, 0, 1, 2, 0, 3, 0, 4, 2, 3,", "0, 3, 2, 1, 2, 0, 1, 7, 0, 1"},
                                               {"7,", "0,", "1,", "2,", "0,", "3,", "0,", "4,", "2,", "3,",
                                                "0,", "3,", "2,", "1,", "2,", "0,", "1,", "7,", "0,", "1"}}) {
        RunResult r = paging(with({"-f", "3", "-s"}, pages));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, apart) << pages[0];
    }
}

// The help, the man page and the README name every policy and each of its
// parameters.
TEST(PagingProgram, EveryPolicyIsDocumented)
{
    const std::string help = paging({"--help"}).out;
    const std::string man = slurp(SOURCE_DIR "/man/paging.1");
    const std::string readme = slurp(SOURCE_DIR "/README.md");
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(readme.empty());
    for (const PolicyDef *def : allPolicies()) {
        EXPECT_NE(help.find(std::string("  ") + def->name + " "), std::string::npos) << def->name;
        // roff escapes the minus of lru-k.
        std::string roffName;
        for (const char *c = def->name; *c; c++)
            roffName += *c == '-' ? std::string("\\-") : std::string(1, *c);
        std::size_t at = man.find("\n.B " + roffName + "\n");
        if (at == std::string::npos)
            at = man.find("\n.BI " + roffName + " (");
        ASSERT_NE(at, std::string::npos) << def->name;
        std::string manEntry = man.substr(at + 1, man.find('\n', at + 1) - at - 1);
        EXPECT_NE(readme.find(std::string("`") + def->name), std::string::npos) << def->name;
        for (const ParamDef &p : def->params) {
            EXPECT_NE(help.find(std::string(p.name) + "="), std::string::npos) << def->name << " " << p.name;
            EXPECT_NE(manEntry.find(std::string(p.name) + "="), std::string::npos) << manEntry << " " << p.name;
        }
    }
}

TEST(PagingProgram, ErrorsGiveOneLineAndTheirStatus)
{
    std::string bad = temp("bad.txt");
    spit(bad, "1 2\n3 7x\n");
    std::string empty = temp("empty.txt");
    spit(empty, "# nothing\n");
    std::string oracle = temp("short.bin");
    spit(oracle, std::string(30, '\0'));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message; // the start of the line after "paging: "
    };
    const std::vector<Case> cases = {
        {{}, 2, "no references"},
        {{"-f", "3"}, 2, "no references"},
        {{"-t", bad, "1", "2"}, 2, "more than one source"},
        {{"-g", "lab", "-t", bad}, 2, "more than one source"},
        {{"-p", "belady", "1"}, 2, "unknown policy \"belady\""},
        {{"-f", "0", "1"}, 2, "zero frames"},
        {{"-f", "2-1", "1"}, 2, "bad frame list \"2-1\""},
        {{"-f", "x", "1"}, 2, "bad frame list \"x\""},
        {{"--frobnicate", "1"}, 2, ""},
        {{"-o", "xml", "1"}, 2, ""},
        {{"--page-size", "10", "1"}, 2, "--page-size applies with --addresses"},
        {{"--addresses", "--page-size", "0", "1"}, 2, ""},
        {{"1", "7x"}, 2, "argument 2: not a page number: \"7x\""},
        {{"--plot", temp("p.svg"), "1", "2"}, 2, "--plot needs two or more frame counts"},
        {{"--plot-y", "full", "-f", "1,2", "1", "2"}, 2, "--plot-y applies to the fault-rate chart of --plot"},
        {{"--plot", "chart.jpg", "-f", "1,2", "1", "2"}, 2, "--plot draws SVG, PNG or PDF by the file's extension"},
        {{"--plot", "-", "--plot-x", "ln", "-f", "1,2", "1", "2"}, 2, "--plot-x: ln not in {linear,log}"},
        {{"-t", temp("missing.txt")}, 1, "cannot read " + temp("missing.txt")},
        {{"-t", bad}, 1, bad + ":2: not a page number: \"7x\""},
        {{"-t", empty}, 1, empty + ": no references"},
        {{"-t", oracle, "--format", "oracle"}, 1, oracle + ": truncated record at byte offset 24"},
        {{"-t", "-"}, 1, "standard input: no references"},
        {{"--write-trace", "/nonexistent-dir/t.txt", "1", "2"}, 1, "cannot write /nonexistent-dir/t.txt"},
        {{"--plot", "/nonexistent-dir/p.svg", "-f", "1,2", "1", "2"}, 1, "cannot write /nonexistent-dir/p.svg"},
        {{"-t", testing::TempDir()}, 1, "cannot read " + testing::TempDir()},
        {{"-t", empty, "--format", "oracle"}, 1, empty + ": truncated record at byte offset 0"},
        {{"-t", temp("missing.bin"), "--format", "oracle"}, 1, "cannot read " + temp("missing.bin")},
        {{"--format", "oracle", "1"}, 2, "--format oracle applies to --trace files"},
        {{"-g", "zipf:10:5:0"}, 2, "bad generator \"zipf:10:5:0\""},
        {{"-g", "lab", "--addresses"}, 2, "--addresses applies to pages and traces"},
        {{"-s", "-f", "4,20000", "1", "2"}, 2, "--steps shows at most 10000 frames, not 20000"},
        // An empty value after '=' would take the next argument as its own.
        {{"--write-trace=", "7", "0", "1"}, 2, "--write-trace needs a non-empty argument"},
        {{"--plot=", "-f", "1-3", "1", "2"}, 2, "--plot needs a non-empty argument"},
        {{"--seed=", "7", "1"}, 2, "--seed needs a non-empty argument"},
        {{"-p", "all,fifo", "1"}, 2, "bad policy list \"all,fifo\": all stands alone"},
        {{"--format", "lackey", "1"}, 2, "--format lackey applies to --trace files"},
        {{"-t", bad, "--format", "lackey", "--addresses"}, 2, "--addresses is implied by --format lackey"},
        {{"-t", bad, "--no-instructions"}, 2, "--no-instructions applies to --format lackey"},
        {{"-t", bad, "--page-size", "4096"},
         2,
         "--page-size applies with --addresses, --format lackey or block requests"},
        {{"-g", "lab:1", "--writes", "2"}, 2, "--writes must be a fraction from 0 to 1, not \"2\""},
        {{"-t", bad, "--writes", "0.5"}, 2, "--writes applies to generated workloads (-g) and oracle traces"},
        {{"-p", "ws", "--plot", temp("p.svg"), "1", "2"}, 2, "--plot needs two or more frame counts"},
        {{"-s", "-p", "nru", "-f", "1000", "-g", "uniform:20000:2000"},
         2,
         "--steps records the bits of nru for at most"},
        {{"-s", "-p", "pff", "-g", "uniform:20000:15000"}, 2, "--steps of pff shows a column for every distinct page"},
        {{"-p", "aging(period=1-100)", "-f", "1-100000", "7"},
         2,
         "100 policies at 100000 frame counts make more than 4000000 runs"},
        // A name's control bytes never reach the terminal.
        {{"-t", temp("no\x1b[2J\n.txt")}, 1, "cannot read " + temp("no\\x1b[2J\\x0a.txt")},
    };
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown);
        RunResult r = paging(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(splitLines(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_EQ(r.err.rfind("paging: " + c.message, 0), 0u) << r.err;
    }
}

// Written pages carry a w in the page column and a * in the frames while
// dirty; a victim written back is marked too, and the table gains a column
// of write-backs.
TEST(PagingProgram, WritesShowInTheTableAndTheSteps)
{
    RunResult r = paging({"-f", "3", "-p", "fifo", "-s", "7", "0w", "1", "2", "0w", "3", "0", "4w", "2", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = splitLines(r.out);
    const std::vector<std::string> expected = {
        "10 references (3 writes), 6 distinct pages", "",
        "                              fifo",         "frames  faults    rate  writebacks",
        "     3       9  0.9000           1",         "",
        "fifo with 3 frames: 9 faults, 1 write-back", "step  page  result  victim  frames",
        "   1     7  fault        -     7    -    -", "   2    0w  fault        -     7   0*    -",
        "   3     1  fault        -     7   0*    1", "   4     2  fault        7     2   0*    1",
        "   5    0w  hit          -     2   0*    1", "   6     3  fault       0*     2    3    1",
        "   7     0  fault        1     2    3    0", "   8    4w  fault        2    4*    3    0",
        "   9     2  fault        3    4*    2    0", "  10     3  fault        0    4*    2    3",
    };
    EXPECT_EQ(lines, expected);

    // lru shows the step of each frame's latest reference, which decides its
    // victims; lfu its references since loading.
    r = paging({"-f", "3", "-p", "lru,lfu", "-s", "7", "0w", "1", "2", "0w", "3", "0", "4w", "2", "3"});
    lines = splitLines(r.out);
    auto lru = std::find(lines.begin(), lines.end(), "lru with 3 frames: 8 faults, 1 write-back");
    ASSERT_NE(lru, lines.end()) << r.out;
    EXPECT_EQ(lru[1], "step  page  result  victim  frames  last use");
    EXPECT_EQ(lru[7], "   6     3  fault        1     2   0*    3  4 5 6");
    EXPECT_EQ(lru[11], "  10     3  fault       0*    4*    3    2  8 10 9");
    auto lfu = std::find(lines.begin(), lines.end(), "lfu with 3 frames: 8 faults, 1 write-back");
    ASSERT_NE(lfu, lines.end()) << r.out;
    EXPECT_EQ(lfu[11], "  10     3  fault       4*     3   0*    2  1 3 1");

    // A working set has one row whatever the frames, and its steps show the
    // pages that leave it.
    r = paging({"-f", "1-3", "-p", "lru,ws(tau=3)", "-s", "-o", "csv", "--no-provenance", "1w", "2", "1", "3w", "2",
                "4", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    lines = splitLines(r.out);
    EXPECT_EQ(lines[4], "ws(tau=3),,7,5,0.714286,2,2.428571,3,7,");
    auto leaves = std::find(lines.begin(), lines.end(), "ws(tau=3),,6,4,r,fault,1*,- 2 3* 4,- 0:5 1:4 0:6,");
    EXPECT_NE(leaves, lines.end()) << r.out;
}

TEST(PagingProgram, PolicyLabelsWidenTheirColumnsAndRepeatsFold)
{
    // The same policy with the same values, however written, runs once; a
    // label wider than its column widens the column.
    RunResult r =
        paging({"-p", "random(seed=10),random(seed=010),lru", "-f", "3,4", "1", "2", "3", "4", "1", "2", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], "        random(seed=10)             lru");
    EXPECT_EQ(lines[3], "frames   faults    rate  faults    rate");
    EXPECT_EQ(lines[4].size(), lines[3].size());
    RunResult csv =
        paging({"-p", "random,random(seed=1),random(seed=2)", "-o", "csv", "--no-provenance", "1", "2", "1"});
    EXPECT_EQ(splitLines(csv.out).size(), 3u) << csv.out;
}

TEST(PagingProgram, AReaderThatGoesAwayEndsTheRunQuietly)
{
    if (runsThroughRunner())
        GTEST_SKIP() << "a pipe to a program of another platform";
    // Standard output into a pipe whose reader leaves after 10 bytes: the
    // run ends by SIGPIPE, as other tools do, and says nothing.
    for (const char *run : {"-q -g uniform:2000000:100 -p fifo -f 1 --write-trace -",
                            "-q -g uniform:20000:100 -p fifo,lru -f 1-500 -s", "quiz --count 1000 --solution"}) {
        std::string line = "{ " + programShellCommand("paging") + " " + run + " 2>" + temp("pipe.err") + "; echo $? >" +
                           temp("pipe.status") + "; } | head -c 10 >/dev/null";
        RunResult r = runProgram({"/bin/sh", "-c", line});
        EXPECT_EQ(slurp(temp("pipe.status")), std::to_string(128 + SIGPIPE) + "\n") << run;
        EXPECT_EQ(slurp(temp("pipe.err")), "") << run;
    }
    // A FIFO named as a file output whose reader leaves is still an error.
    std::string fifo = temp("out.fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string line = "head -c 10 " + fifo + " >/dev/null & " + programShellCommand("paging") +
                       " -q -g uniform:2000000:100 -p fifo -f 1 --write-trace " + fifo + "; echo $?; wait";
    RunResult r = runProgram({"/bin/sh", "-c", line});
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.err.rfind("paging: cannot write " + fifo, 0), 0u) << r.err;
    std::remove(fifo.c_str());
}

TEST(PagingProgram, AFailedWriteToStandardOutputIsAnError)
{
    if (!exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // A short summary fails at the final flush, a long step table while it
    // is written.
    for (const char *options : {"", " -s -p all -f 1-50"}) {
        RunResult r =
            runProgram({"/bin/sh", "-c",
                        programShellCommand("paging") + options + " 7 0 1 2 0 3 0 4 2 3 0 3 2 1 2 0 1 7 > /dev/full"});
        EXPECT_EQ(r.status, 1) << options;
        EXPECT_EQ(r.err.rfind("paging: cannot write standard output", 0), 0u) << r.err;
        EXPECT_EQ(splitLines(r.err).size(), 1u) << r.err;
    }
}

TEST(PagingProgram, NoHalfWrittenFiles)
{
    std::string bad = temp("bad2.txt");
    spit(bad, "1 2 3\n4 five\n");
    std::string target = temp("never.txt");
    std::remove(target.c_str());
    RunResult r = paging({"-t", bad, "--write-trace", target, "--plot", temp("never.svg"), "-f", "1-3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(target));
    EXPECT_FALSE(exists(temp("never.svg")));

    // An existing file keeps its content when the run fails.
    spit(target, "old\n");
    paging({"-t", bad, "--write-trace", target});
    EXPECT_EQ(slurp(target), "old\n");
    // No temporary files are left beside it.
    RunResult ls = runProgram({"/bin/sh", "-c", "ls " + testing::TempDir() + " | grep -c 'never.txt.tmp' || true"});
    EXPECT_EQ(ls.out, "0\n");
}

TEST(PagingProgram, ARangeIsTheTraceOfThoseReferences)
{
    // --range A-B gives what the references A to B given alone give: the
    // same ids, step tables and writes.
    const std::vector<std::string> string = {"7", "0", "1", "2w", "0", "3", "0", "4", "2", "3", "0", "3", "2"};
    struct Case {
        std::string range;
        std::size_t first, last; // from 0, last excluded
    };
    for (const Case &c : std::vector<Case>{{"3-9", 2, 9}, {"5", 0, 5}, {"10-", 9, 13}, {"1-99", 0, 13}}) {
        SCOPED_TRACE(c.range);
        std::vector<std::string> whole = {
            "-f", "2,3", "-p", "fifo,lru,opt", "-s", "-o", "json", "--no-provenance", "--range", c.range};
        whole.insert(whole.end(), string.begin(), string.end());
        std::vector<std::string> part = {"-f", "2,3", "-p", "fifo,lru,opt", "-s", "-o", "json", "--no-provenance"};
        part.insert(part.end(), string.begin() + static_cast<std::ptrdiff_t>(c.first),
                    string.begin() + static_cast<std::ptrdiff_t>(c.last));
        RunResult ranged = paging(whole);
        ASSERT_EQ(ranged.status, 0) << ranged.err;
        EXPECT_EQ(ranged.out, paging(part).out);
    }
    // The provenance says which part was taken.
    EXPECT_NE(paging({"-o", "json", "--range", "2-3", "1", "2", "3"}).out.find("\"range\""), std::string::npos);
    for (const auto &[range, says] : std::vector<std::pair<std::string, std::string>>{
             {"14-", "--range starts at reference 14, past the trace's 13"},
             {"4-2", "ends before it starts"},
             {"0-3", "--range takes FIRST-LAST, FIRST- or N"},
             {"x", "--range takes FIRST-LAST, FIRST- or N"}}) {
        std::vector<std::string> args = {"--range", range};
        args.insert(args.end(), string.begin(), string.end());
        RunResult r = paging(args);
        EXPECT_EQ(r.status, 2) << range;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
}

// The README's examples that need no file of their own ("$ paging ..."
// and the lines under it) print what they show, "..." standing for lines
// left out; the man page's EXAMPLES that need none run.
TEST(PagingProgram, TheDocumentsExamplesAreTrue)
{
    if (runsThroughRunner())
        GTEST_SKIP() << "the examples run through this platform's shell";
    const std::string dir = testing::TempDir() + "/examples";
    ASSERT_EQ(runProgram({"/bin/sh", "-c", "rm -rf '" + dir + "' && mkdir -p '" + dir + "'"}).status, 0);
    auto run = [&](const std::string &args) {
        return runProgram({"/bin/sh", "-c", "cd '" + dir + "' && " + programShellCommand("paging") + " " + args});
    };
    // Examples that read a file the reader makes first, or write into one.
    auto needsFiles = [](const std::string &args) {
        for (const char *mark : {"-t ", "--trace", ">", "sweep", "merge", "\\"})
            if (args.find(mark) != std::string::npos)
                return true;
        return false;
    };
    const std::vector<std::string> readme = splitLines(slurp(SOURCE_DIR "/README.md"));
    std::size_t checked = 0;
    for (std::size_t i = 0; i < readme.size(); i++) {
        const std::string prompt = "    $ paging ";
        if (readme[i].rfind(prompt, 0) != 0)
            continue;
        const std::string args = readme[i].substr(prompt.size());
        std::vector<std::string> shown;
        for (std::size_t k = i + 1; k < readme.size(); k++) {
            const std::string &line = readme[k];
            if (line.rfind("    $ ", 0) == 0 || (!line.empty() && line.rfind("    ", 0) != 0))
                break;
            shown.push_back(line.empty() ? "" : line.substr(4));
        }
        while (!shown.empty() && shown.back().empty())
            shown.pop_back();
        if (needsFiles(args) || shown.empty())
            continue;
        SCOPED_TRACE("README line " + std::to_string(i + 1) + ": paging " + args);
        RunResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> printed = splitLines(r.out);
        std::size_t at = 0;
        bool skipping = false;
        for (const std::string &want : shown) {
            if (want == "...") {
                skipping = true;
                continue;
            }
            while (skipping && at < printed.size() && printed[at] != want)
                at++;
            skipping = false;
            ASSERT_LT(at, printed.size()) << "not printed: " << want;
            EXPECT_EQ(printed[at], want);
            at++;
        }
        checked++;
    }
    EXPECT_GE(checked, 3u);
    // The man page's examples: those that need no file run without an error.
    const std::vector<std::string> man = splitLines(slurp(SOURCE_DIR "/man/paging.1"));
    auto examples = std::find(man.begin(), man.end(), ".SH EXAMPLES");
    ASSERT_NE(examples, man.end());
    std::size_t ran = 0;
    for (auto line = examples; line != man.end() && (line == examples || line->rfind(".SH", 0) != 0); ++line) {
        if (line->rfind("paging ", 0) != 0)
            continue;
        std::string args = line->substr(7);
        for (std::size_t at = args.find("\\-"); at != std::string::npos; at = args.find("\\-", at))
            args.erase(at, 1);
        if (needsFiles(args))
            continue;
        SCOPED_TRACE("man page: paging " + args);
        RunResult r = run(args + " >/dev/null");
        EXPECT_EQ(r.status, 0) << r.err;
        ran++;
    }
    EXPECT_GE(ran, 4u);
}

TEST(PagingProgram, WriteBacksAreShownOnlyWhereTheTraceWrites)
{
    // The same rule for the resident-set table as for the frames' table.
    for (const char *writes : {"", "w"}) {
        RunResult r = paging({"-p", "ws(tau=2-3),lru", "-f", "3", "1", "2", "3", std::string("4") + writes, "1"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = splitLines(r.out);
        std::size_t heads = 0;
        for (const std::string &line : lines)
            if (line.rfind("policy ", 0) == 0 || line.rfind("frames ", 0) == 0) {
                heads++;
                EXPECT_EQ(line.find("writebacks") != std::string::npos, *writes != '\0') << line;
            }
        EXPECT_EQ(heads, 2u) << r.out;
    }
}

TEST(PagingProgram, PlotIsAnSvgWithALinePerPolicy)
{
    std::string path = temp("curve.svg");
    RunResult r = paging({"-g", "uniform:2000:100", "-p", "fifo,lru,opt", "-f", "5-60:5", "--plot", path, "-q"});
    ASSERT_EQ(r.status, 0);
    std::string svg = slurp(path);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    for (const char *name : {"fifo", "lru", "opt"})
        EXPECT_NE(svg.find(std::string("data-policy=\"") + name + "\""), std::string::npos);
    std::size_t lines = 0;
    for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1))
        lines++;
    EXPECT_EQ(lines, 3u);
    // Well-formed: xmllint, when present, accepts it.
    RunResult lint = runProgram({"/bin/sh", "-c", "command -v xmllint >/dev/null || exit 0; xmllint --noout " + path});
    EXPECT_EQ(lint.status, 0) << lint.err;

    // A working set swept over tau is one line against its mean resident set;
    // lru at a single frame count is a dot.
    r = paging({"-g", "uniform:2000:100", "-p", "ws(tau=10-50:10),lru", "-f", "20", "--plot", "-", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("data-policy=\"ws (mean resident set)\""), std::string::npos);
    EXPECT_NE(r.out.find("<circle class=\"point\" data-policy=\"lru\""), std::string::npos);
    EXPECT_NE(r.out.find("frames, or mean resident set"), std::string::npos);
}

// The attribute name="..." of the first element of the svg that holds marker.
static std::string attributeNear(const std::string &svg, const std::string &marker, const std::string &name)
{
    std::size_t at = svg.find(marker);
    if (at == std::string::npos)
        return "";
    std::size_t open = svg.rfind('<', at);
    std::size_t from = svg.find(" " + name + "=\"", open);
    if (from == std::string::npos)
        return "";
    from += name.size() + 3;
    return svg.substr(from, svg.find('"', from) - from);
}

TEST(PagingProgram, PlotFitsItsDataAndKeepsAPolicysLook)
{
    auto plot = [](std::vector<std::string> args) {
        args.insert(args.end(), {"--plot", "-", "-q"});
        RunResult r = paging(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    // Rates from about 0.4 to 0.95: the axis is fitted, unless 0 to 1 is asked.
    const std::vector<std::string> uniform = {"-g", "uniform:2000:100", "-f", "5-60:5"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string> &more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    std::string fitted = plot(with(uniform, {"-p", "fifo,lru"}));
    EXPECT_EQ(fitted.find(">0.0</text>"), std::string::npos);
    std::string full = plot(with(uniform, {"-p", "fifo,lru", "--plot-y", "full"}));
    EXPECT_NE(full.find(">0.0</text>"), std::string::npos);
    EXPECT_NE(full.find(">1.0</text>"), std::string::npos);
    // A policy's colour does not follow its place in -p; few points carry markers.
    std::string swapped = plot(with(uniform, {"-p", "lru,fifo"}));
    for (const char *policy : {"fifo", "lru"}) {
        std::string line = std::string("class=\"series\" data-policy=\"") + policy + "\"";
        EXPECT_EQ(attributeNear(fitted, line, "stroke"), attributeNear(swapped, line, "stroke")) << policy;
        EXPECT_NE(fitted.find(std::string("class=\"marker\" data-policy=\"") + policy + "\""), std::string::npos);
    }
    EXPECT_NE(attributeNear(fitted, "data-policy=\"fifo\"", "stroke"),
              attributeNear(fitted, "data-policy=\"lru\"", "stroke"));
    // Many points: no markers. A second line of one policy (below) is dashed.
    std::string many = plot({"-g", "uniform:2000:100", "-f", "1-60", "-p", "lru,opt"});
    EXPECT_EQ(many.find("class=\"marker\""), std::string::npos);
    // Long labels fit inside the chart.
    const std::string longLabel = "tinylfu(window=0.05,protected=0.5)";
    std::string wide = plot(with(uniform, {"-p", "tinylfu(window=0.01)," + longLabel}));
    EXPECT_NE(attributeNear(wide, "data-policy=\"" + longLabel + "\"", "stroke-dasharray"), "");
    std::size_t legend = wide.find(">" + longLabel + "</text>");
    ASSERT_NE(legend, std::string::npos);
    double textX = std::stod(attributeNear(wide, ">" + longLabel + "</text>", "x"));
    double width = std::stod(attributeNear(wide, "<svg ", "width"));
    EXPECT_LE(textX + 7.0 * static_cast<double>(longLabel.size()), width);
    // A log scale of frames; a sampled curve says so.
    std::string logScale = plot({"-g", "uniform:2000:100", "-f", "1,2,5,10,20,50,100", "--plot-x", "log"});
    for (const char *tick : {">1</text>", ">10</text>", ">100</text>", "frames (log scale)"})
        EXPECT_NE(logScale.find(tick), std::string::npos) << tick;
    std::string sampled = plot({"-g", "zipf:100000:20000:0.9", "--sample", "0.1", "-f", "100-1000:100"});
    EXPECT_NE(sampled.find("sampled at 10%"), std::string::npos);
}

TEST(PagingProgram, PlotWritesPngAndPdfByTheExtension)
{
    const std::vector<std::string> run = {"-g", "uniform:2000:100", "-f", "5-60:5", "-p", "fifo,lru", "-q"};
    auto plotTo = [&](const std::string &path) {
        std::vector<std::string> args = run;
        args.insert(args.end(), {"--plot", path});
        return paging(args);
    };
    RunResult png = plotTo(temp("chart.PNG"));
    if (png.status == 2 && png.err.find("this build draws SVG only") != std::string::npos)
        GTEST_SKIP() << "built without librsvg";
    ASSERT_EQ(png.status, 0) << png.err;
    std::string image = slurp(temp("chart.PNG"));
    ASSERT_GT(image.size(), 24u);
    EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{static_cast<unsigned char>(image[at])} << 24) |
               (std::uint32_t{static_cast<unsigned char>(image[at + 1])} << 16) |
               (std::uint32_t{static_cast<unsigned char>(image[at + 2])} << 8) |
               std::uint32_t{static_cast<unsigned char>(image[at + 3])};
    };
    // Twice the chart's 860 by 520 units.
    EXPECT_EQ(be32(16), 1720u);
    EXPECT_EQ(be32(20), 1040u);
    ASSERT_EQ(plotTo(temp("chart.pdf")).status, 0);
    EXPECT_EQ(slurp(temp("chart.pdf")).rfind("%PDF-", 0), 0u);
    RunResult full = plotTo("/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("cannot write /dev/full"), std::string::npos) << full.err;
    RunResult report = paging({"-g", "uniform:2000:100", "--analyze", "--plot", temp("report.png"), "-q"});
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(slurp(temp("report.png")).substr(1, 3), "PNG");
    // A legend of 1,500 lines is taller than any image cairo draws: one line
    // that says so and how to draw it, the file's name escaped; a PDF has
    // no such bound.
    const std::vector<std::string> tall = {"-g", "uniform:200:50",  "-f", "4,5",
                                           "-p", "lru-k(k=1-1500)", "-q", "--plot"};
    RunResult refused = paging(with(tall, {temp("tall\n.png")}));
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "paging: cannot draw " + temp("tall\\x0a.png") +
                               ": the chart would be 1720 by 66140 pixels, more than the 32767 a side that a PNG "
                               "is drawn up to; name a .pdf or .svg file\n");
    EXPECT_FALSE(exists(temp("tall\n.png")));
    RunResult tallPdf = paging(with(tall, {temp("tall.pdf")}));
    EXPECT_EQ(tallPdf.status, 0) << tallPdf.err;
}

TEST(PagingProgram, ProgressOnlyOnATerminalForLongWorkAndNotWithQuiet)
{
    if (runsThroughRunner())
        GTEST_SKIP() << "the terminal of script(1) is this platform's";
    if (runProgram({"/bin/sh", "-c", "command -v script"}).status != 0)
        GTEST_SKIP() << "script(1) is not installed";
    // Standard error is a terminal inside script(1); the trace arrives on a
    // pipe, slowly, so the work lasts longer than the display's delay.
    auto underTerminal = [](const std::string &feed, const std::string &options) {
        std::string command = "(" + feed + ") | " + programShellCommand("paging") + " -t - " + options + " >/dev/null";
        return runProgram({"/usr/bin/script", "-qfec", command, "/dev/null"}).out;
    };
    std::string slow = "echo 1 2 3; sleep 2.5; echo 4";
    auto shown = std::async(std::launch::async, underTerminal, slow, "");
    auto quiet = std::async(std::launch::async, underTerminal, slow, "--quiet");
    // Not a terminal: nothing on standard error.
    auto piped = std::async(std::launch::async, [&] {
        return runProgram({"/bin/sh", "-c", slow + " | " + programShellCommand("paging") + " -t - >/dev/null"});
    });
    EXPECT_EQ(underTerminal("echo 1 2 3 4", "-f 2"), "");
    std::string display = shown.get();
    // The bytes read so far, their rate and the time taken.
    EXPECT_NE(display.find("\rreading standard input  "), std::string::npos) << display;
    EXPECT_NE(display.find(" B/s, 0:0"), std::string::npos) << display;
    EXPECT_NE(display.find(" elapsed"), std::string::npos) << display;
    EXPECT_EQ(quiet.get(), "");
    EXPECT_EQ(piped.get().err, "");
}
