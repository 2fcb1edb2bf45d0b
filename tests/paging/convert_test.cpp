// Writing traces as text, oracle and csv, plain and zstd-compressed: the
// bytes of each format, and traces converted by the program that read back
// to the same results.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>

#include "io/trace_writer.h"
#include "process.h"
#include "program_run.h"

namespace {

std::string bytesOf(const std::string &hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string written(const Trace &t, TraceWriteFormat format, const std::string &name)
{
    std::string path = temp(name);
    writeTrace(path, t, format);
    return slurp(path);
}

bool zstdWrites()
{
    return paging({"--help"}).out.find("reads no zstd") == std::string::npos;
}

// The files in folder whose names start with prefix.
std::vector<std::string> filesStarting(const std::string &folder, const std::string &prefix)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0)
                names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

TEST(TraceWriter, EachFormatsBytes)
{
    // Pages 7, 300, 7, 5 with the second a write. The oracle records are
    // (time, id, size, next): (0, 7, 1, 2), (1 + 2^31, 300, 1, -1),
    // (2, 7, 1, -1), (3, 5, 1, -1), little-endian, 300 = 0x12c: a write's
    // time is its position with bit 31 flipped.
    Trace t = traceOf({7, 300, 7, 5}, {false, true, false, false});
    EXPECT_EQ(written(t, TraceWriteFormat::text, "w.txt"), "7\n300w\n7\n5\n");
    EXPECT_EQ(written(t, TraceWriteFormat::csv, "w.csv"), "id,op\n7,R\n300,W\n7,R\n5,R\n");
    EXPECT_EQ(written(t, TraceWriteFormat::oracle, "w.bin"), bytesOf("00000000"
                                                                     "0700000000000000"
                                                                     "01000000"
                                                                     "0200000000000000"
                                                                     "01000080"
                                                                     "2c01000000000000"
                                                                     "01000000"
                                                                     "ffffffffffffffff"
                                                                     "02000000"
                                                                     "0700000000000000"
                                                                     "01000000"
                                                                     "ffffffffffffffff"
                                                                     "03000000"
                                                                     "0500000000000000"
                                                                     "01000000"
                                                                     "ffffffffffffffff"));
}

TEST(TraceWriter, StringKeysAreQuotedInCsvAndDenseElsewhere)
{
    // A key with a comma, one with quotes, one with a line break, one plain;
    // text and oracle hold numbers only and write the dense ids.
    Trace t = traceOf({0, 1, 2, 3, 1}, {false, false, true, false, false});
    t.keys = {"plain", "a,b", "say \"hi\"", "two\nlines"};
    EXPECT_EQ(written(t, TraceWriteFormat::csv, "k.csv"),
              "id,op\nplain,R\n\"a,b\",R\n\"say \"\"hi\"\"\",W\n\"two\nlines\",R\n\"a,b\",R\n");
    EXPECT_EQ(written(t, TraceWriteFormat::text, "k.txt"), "0\n1\n2w\n3\n1\n");
    EXPECT_EQ(written(t, TraceWriteFormat::oracle, "k.bin").substr(24, 24), bytesOf("01000000"
                                                                                    "0100000000000000"
                                                                                    "01000000"
                                                                                    "0400000000000000"));
}

// A trace with writes written in each format and read back gives every
// policy's faults and write-backs of the trace itself.
TEST(ConvertProgram, ConvertedTracesGiveTheSameResults)
{
    const std::vector<std::string> run = {"-q", "-p", "all", "-f", "5,40,200", "-o", "csv", "--no-provenance"};
    const std::vector<std::string> source = {"-g", "uniform:20000:600:3", "--writes", "0.3"};
    struct Case {
        const char *format;
        const char *name;
        std::vector<std::string> read;
    };
    const Case cases[] = {
        {"text", "c.txt", {}},
        {"csv", "c.csv", {"--format", "csv", "--columns", "id=1,op=2", "--header", "yes"}},
        {"oracle", "c.bin", {"--format", "oracle"}},
        {"text", "c.txt.zst", {}},
        {"csv", "c.csv.zst", {"--format", "csv", "--columns", "id=1,op=2", "--header", "yes"}},
        {"oracle", "c.bin.zst", {"--format", "oracle"}},
    };
    for (const Case &c : cases) {
        std::string path = temp(std::string("convert_") + c.name);
        if (path.size() > 4 && path.substr(path.size() - 4) == ".zst" && !zstdWrites())
            continue;
        SCOPED_TRACE(path);
        RunResult gen = paging(with(with(source, run), {"--write-trace", path, "--write-format", c.format}));
        ASSERT_EQ(gen.status, 0) << gen.err;
        RunResult back = paging(with(with({"-t", path}, c.read), run));
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out, gen.out);
        // The writes survive: fifo's write-backs with 5 frames (row 2, field 6).
        std::string fifo5 = splitLines(gen.out)[1];
        EXPECT_EQ(fifo5.rfind("fifo,5,20000,", 0), 0u) << fifo5;
        EXPECT_EQ(fifo5.find(",0,,,"), std::string::npos) << fifo5;
        std::string head = slurp(path).substr(0, 4);
        EXPECT_EQ(head == bytesOf("28b52ffd"), path.substr(path.size() - 4) == ".zst") << "zstd's magic number";
    }
}

// The policies that keep a modified bit choose their victims by it: read
// back from oracle records, the string must give their faults, which a write
// lost would change (wsclock with 2 frames: 5 faults, 6 without the write).
// Writes drawn by --writes replace the records' own.
TEST(ConvertProgram, OracleRecordsKeepTheWrites)
{
    const std::vector<std::string> run = {"-q", "-p",  "wsclock,nru,eclock,fifo", "-f", "1,2,3",
                                          "-o", "csv", "--no-provenance"};
    const std::vector<std::string> pages = {"1w", "2", "3", "1", "2", "3", "4w", "1", "4", "2w", "3", "1"};
    for (const char *name : {"m.bin", "m.bin.zst"}) {
        std::string path = temp(std::string("convert_") + name);
        if (std::string(name).find(".zst") != std::string::npos && !zstdWrites())
            continue;
        SCOPED_TRACE(path);
        RunResult gen = paging(with(with(run, {"--write-trace", path, "--write-format", "oracle"}), pages));
        ASSERT_EQ(gen.status, 0) << gen.err;
        RunResult back = paging(with({"-t", path, "--format", "oracle"}, run));
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out, gen.out);
    }
    RunResult six = paging({"-q", "-p", "wsclock", "-f", "2", "-o", "csv", "--no-provenance", "--write-trace",
                            temp("convert_w.bin"), "--write-format", "oracle", "1w", "2", "3", "1", "2", "3"});
    RunResult sixBack = paging({"-q", "-p", "wsclock", "-f", "2", "-o", "csv", "--no-provenance", "-t",
                                temp("convert_w.bin"), "--format", "oracle"});
    EXPECT_NE(six.out.find("\nwsclock,2,6,5,"), std::string::npos) << six.out;
    EXPECT_EQ(sixBack.out, six.out) << sixBack.err;

    const std::string reads = temp("convert_r.bin"), writes = temp("convert_wr.bin");
    ASSERT_EQ(paging({"-q", "-g", "uniform:3000:200:5", "--write-trace", reads, "--write-format", "oracle"}).status, 0);
    ASSERT_EQ(paging({"-q", "-g", "uniform:3000:200:5", "--writes", "0.5", "--seed", "9", "--write-trace", writes,
                      "--write-format", "oracle"})
                  .status,
              0);
    const std::vector<std::string> drawn = {
        "--format", "oracle", "--writes", "0.2", "-p", "fifo,nru", "-f", "20", "-o", "csv", "--no-provenance", "-q"};
    RunResult fromReads = paging(with({"-t", reads}, drawn)), fromWrites = paging(with({"-t", writes}, drawn));
    ASSERT_EQ(fromReads.status, 0) << fromReads.err;
    EXPECT_EQ(fromWrites.out, fromReads.out) << fromWrites.err;
}

TEST(ConvertProgram, StringKeysRoundTripThroughCsv)
{
    // Keys with a delimiter, quotes and a space; with one frame every
    // reference faults but the repeat, and the two writes are written back.
    const std::string path = temp("convert_keys_in.csv");
    spit(path, "\"x,1\",W\n\"say \"\"a\"\"\",R\n\"say \"\"a\"\"\",W\nplain key,R\n\"x,1\",R\n");
    const std::vector<std::string> run = {"-q", "-p", "fifo,lru,opt", "-f", "1,2", "-o", "csv", "--no-provenance"};
    const std::vector<std::string> csv = {"--format", "csv", "--columns", "id=1,op=2", "--keys", "string"};
    RunResult first = paging(with(with({"-t", path}, csv), run));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.out.find("fifo,1,5,4,0.800000,2,"), std::string::npos) << first.out;

    const std::string out = temp("convert_keys_out.csv");
    ASSERT_EQ(paging(with(with({"-t", path, "--write-trace", out, "--write-format", "csv"}, csv), run)).status, 0);
    EXPECT_EQ(slurp(out), "id,op\n\"x,1\",W\n\"say \"\"a\"\"\",R\n\"say \"\"a\"\"\",W\nplain key,R\n\"x,1\",R\n");
    RunResult back = paging(with(with({"-t", out, "--header", "yes"}, csv), run));
    EXPECT_EQ(back.out, first.out) << back.err;
}

TEST(ConvertProgram, ErrorsAndWholeOrNothing)
{
    RunResult lone = paging({"--write-format", "csv", "1", "2"});
    EXPECT_EQ(lone.status, 2);
    EXPECT_EQ(lone.err, "paging: --write-format applies to --write-trace\n");
    RunResult bad = paging({"--write-trace", temp("x.txt"), "--write-format", "json", "1"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--write-format"), std::string::npos) << bad.err;
    if (runsThroughRunner() || !zstdWrites())
        GTEST_SKIP() << "needs this platform's own paging, built with zstd";

    // A compressed write that fails midway reports the error and leaves the
    // file it would replace as it was, and no temporary file behind.
    RunResult full = paging({"-q", "-g", "uniform:1000:50", "--write-trace", "/dev/full"});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err.rfind("paging: cannot write /dev/full: ", 0), 0u) << full.err;
    const std::string folder = temp("convert_limit");
    ASSERT_EQ(runProgram({"/bin/sh", "-c", "rm -rf '" + folder + "' && mkdir '" + folder + "'"}).status, 0);
    const std::string path = folder + "/t.txt.zst";
    spit(path, "old");
    RunResult limited = runProgram({"/bin/sh", "-c",
                                    "ulimit -f 8; exec " + programShellCommand("paging") +
                                        " -q -g uniform:200000:100000 -p fifo --write-trace '" + path + "'"});
    EXPECT_EQ(limited.status, 1);
    EXPECT_NE(limited.err.find("cannot write"), std::string::npos) << limited.err;
    EXPECT_EQ(slurp(path), "old");
    EXPECT_EQ(filesStarting(folder, ".paging-"), std::vector<std::string>{});
}

} // namespace
