// Text and csv traces read in chunks on several threads against the
// sequential reader of the same file: the same dense ids, pages, keys and
// write bits, the same first error with the same line, and the consumer and
// progress told as a sequential read tells them. Chunks of a few dozen bytes
// and a threshold of zero make small files split into many chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <xxhash.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#ifdef __linux__
#include <sched.h>
#endif

#include "core/cores.h"
#include "core/error.h"
#include "core/rng.h"
#include "fixtures.h"
#include "io/csv_trace.h"
#include "io/input_file.h"
#include "io/parallel_read.h"
#include "io/readers.h"

#ifdef PAGING_WITH_ZSTD
#include <zstd.h>

#include "io/output_file.h"
#endif

namespace {

constexpr ChunkPlan SEQUENTIAL{1, 0, PARALLEL_CHUNK};
constexpr ChunkPlan SMALL_CHUNKS{4, 0, 48};

// A file of the given bytes under the test directory, removed at the end.
struct TempFile {
    std::string path;
    TempFile(const std::string &name, const std::string &bytes)
        : path(testing::TempDir() + "paging_parallel_" + std::to_string(getpid()) + "_" + name)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    ~TempFile() { static_cast<void>(std::remove(path.c_str())); }
};

using Reader = std::function<Trace(const std::string &, const BuildHooks &, const ChunkPlan &)>;

Reader textReader(std::uint64_t divisor = 1)
{
    return [divisor](const std::string &path, const BuildHooks &hooks, const ChunkPlan &plan) {
        return readTextTrace(path, divisor, hooks, plan);
    };
}

Reader csvReader(const CsvLayout &layout)
{
    return [layout](const std::string &path, const BuildHooks &hooks, const ChunkPlan &plan) {
        return readCsvTrace(path, layout, hooks, plan);
    };
}

CsvLayout layoutOf(const std::string &columns, bool stringKeys = false, std::uint64_t divisor = 1)
{
    CsvLayout l;
    parseCsvColumns(columns, l);
    l.stringKeys = stringKeys;
    l.divisor = divisor;
    return l;
}

void expectSameTrace(const Trace &got, const Trace &want)
{
    EXPECT_EQ(std::vector<std::uint32_t>(got.refs.begin(), got.refs.end()),
              std::vector<std::uint32_t>(want.refs.begin(), want.refs.end()));
    EXPECT_EQ(got.pages, want.pages);
    EXPECT_EQ(got.keys, want.keys);
    EXPECT_EQ(std::vector<std::uint64_t>(got.writes.begin(), got.writes.end()),
              std::vector<std::uint64_t>(want.writes.begin(), want.writes.end()));
}

// What reading path gave: the trace, or the error's status and message.
struct Outcome {
    std::optional<Trace> trace;
    int status = 0;
    std::string message;
};

Outcome outcomeOf(const Reader &read, const std::string &path, const ChunkPlan &plan)
{
    Outcome o;
    try {
        o.trace = read(path, {}, plan);
    } catch (const PagingError &e) {
        o.status = e.status;
        o.message = e.what();
    }
    return o;
}

// Reads bytes sequentially and in chunks of several sizes and thread counts,
// all at once or (a file over maxBytes) in groups of chunks: every such read
// must give what the sequential one gives. Returns that.
Outcome expectChunkedAgrees(const Reader &read, const std::string &bytes)
{
    TempFile file("agree", bytes);
    Outcome want = outcomeOf(read, file.path, SEQUENTIAL);
    for (std::uint64_t maxBytes : {PARALLEL_MAX, std::uint64_t{0}})
        for (std::size_t chunk : {std::size_t{1}, std::size_t{40}, std::size_t{300}})
            for (unsigned threads : {2u, 5u}) {
                SCOPED_TRACE("chunk " + std::to_string(chunk) + ", threads " + std::to_string(threads) +
                             (maxBytes ? "" : ", in groups"));
                Outcome got = outcomeOf(read, file.path, ChunkPlan{threads, 0, chunk, maxBytes});
                EXPECT_EQ(got.message, want.message);
                EXPECT_EQ(got.status, want.status);
                EXPECT_EQ(got.trace.has_value(), want.trace.has_value());
                if (got.trace && want.trace)
                    expectSameTrace(*got.trace, *want.trace);
            }
    return want;
}

// n random text-trace lines: page numbers over a range that makes both
// repeats and new pages common, write and read suffixes, comments, blank
// lines, CRLF ends and several numbers on one line.
std::string randomText(Rng &rng, std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; i++) {
        switch (rngBelow(rng, 10)) {
        case 0:
            s += "# comment 12 w\n";
            break;
        case 1:
            s += "\r\n";
            break;
        case 2:
            s += std::to_string(rngBelow(rng, 60)) + "w " + std::to_string(rngBelow(rng, 60)) + "\t# x\r\n";
            break;
        default:
            s += std::to_string(rngBelow(rng, 60) * 4096 + rngBelow(rng, 4096)) + (rngBelow(rng, 3) ? "\n" : "R\n");
        }
    }
    return s;
}

TEST(ParallelRead, TextTracesMatchTheSequentialReader)
{
    Rng rng = makeRng(7);
    std::string text = randomText(rng, 400);
    Outcome o = expectChunkedAgrees(textReader(), text);
    ASSERT_TRUE(o.trace);
    EXPECT_GT(o.trace->refs.size(), 300u);
    EXPECT_FALSE(o.trace->writes.empty());
    expectChunkedAgrees(textReader(4096), text);
    // One line; the last line without its newline.
    expectChunkedAgrees(textReader(), "5 6 5 7\n");
    expectChunkedAgrees(textReader(), "1\n2\n1\n3\n4w\n2\n3\n1\n5\n6\n1\n7\n8\n9\n1\n10\n2\n3w");
    expectChunkedAgrees(textReader(), "# only a comment\n\n");
    // A line that runs past a piece of the read and four chunks ends the
    // groups midway: the rest is read on, sequentially, from that line; an
    // error after it keeps its line.
    std::string longLine = text + "# " + std::string(READ_BLOCK * 3 / 2, 'c') + "\n" + text;
    expectChunkedAgrees(textReader(), longLine);
    expectChunkedAgrees(textReader(), longLine + "7\n7q\n");
}

// n oracle records of pages mostly below 400, a quarter of them writes (as
// writes tells), timed as paging writes them.
std::string randomOracle(std::size_t n, std::vector<bool> &writes)
{
    Rng rng = makeRng(5);
    std::string records;
    for (std::uint64_t i = 0; i < n; i++) {
        writes.push_back(rngBelow(rng, 4) == 0);
        records += oracleRecord(rngBelow(rng, 3) ? rngBelow(rng, 400) : rngNext(rng), oracleTime(i, writes.back()));
    }
    return records;
}

// Oracle records, read in groups of chunks cut at record boundaries: the
// sequential reader's ids and writes (a write told by its time, which
// holds its position in the file), and its error for a truncated last
// record.
TEST(ParallelRead, OracleRecordsMatchTheSequentialReader)
{
    Reader oracle = [](const std::string &path, const BuildHooks &hooks, const ChunkPlan &plan) {
        return readOracleTrace(path, 4, hooks, plan);
    };
    std::vector<bool> writes;
    std::string records = randomOracle(500, writes);
    Outcome o = expectChunkedAgrees(oracle, records);
    ASSERT_TRUE(o.trace);
    EXPECT_EQ(o.trace->refs.size(), 500u);
    for (std::size_t i = 0; i < writes.size(); i++)
        EXPECT_EQ(hasWrites(*o.trace) && isWrite(o.trace->writes.data(), i), writes[i]) << "reference " << i;
    Outcome cut = expectChunkedAgrees(oracle, records + "12345");
    EXPECT_NE(cut.message.find("truncated record at byte offset 12000: the length 12005"), std::string::npos)
        << cut.message;
    expectChunkedAgrees(oracle, "");
}

TEST(ParallelRead, CsvTracesMatchTheSequentialReader)
{
    Rng rng = makeRng(11);
    std::string numeric = "page,op\n", keys, block = "Timestamp,Hostname,DiskNumber,Type,Offset,Size,ResponseTime\n",
                oneDisk;
    for (int i = 0; i < 150; i++) {
        std::string op = rngBelow(rng, 4) == 0 ? "Write" : "r";
        numeric += std::to_string(rngBelow(rng, 50)) + "," + op + (i % 7 == 0 ? "\r\n" : "\n");
        if (i % 13 == 0)
            numeric += "\n";
        keys += "key" + std::to_string(rngBelow(rng, 40)) + "," + op + "\n";
        std::string request = std::to_string(rngBelow(rng, 100) * 1000) + "," + std::to_string(rngBelow(rng, 9000));
        block += std::to_string(i) + ",host," + std::to_string(rngBelow(rng, 3)) + "," + op + "," + request + ",5\n";
        oneDisk += std::to_string(i) + ",host,0," + op + "," + request + ",5\n";
    }
    expectChunkedAgrees(csvReader(layoutOf("id=1,op=2")), numeric);
    expectChunkedAgrees(csvReader(layoutOf("id=1,op=2", true)), keys);
    Outcome several = expectChunkedAgrees(csvReader(msrLayout()), block);
    ASSERT_TRUE(several.trace);
    EXPECT_FALSE(several.trace->keys.empty());
    Outcome one = expectChunkedAgrees(csvReader(msrLayout()), oneDisk);
    ASSERT_TRUE(one.trace);
    EXPECT_TRUE(one.trace->keys.empty());
    expectChunkedAgrees(csvReader(layoutOf("offset=5,size=6")), oneDisk);
}

// The limit on the references block requests split into holds across the
// chunks: a read in chunks passes it at the line the sequential read does,
// whether the chunks publish their counts as they go (requests of 2^17
// pages) or only their sums show it, and a bad line before that line is
// the error, one after it is not.
TEST(ParallelRead, BlockRequestsPassTheLimitAtTheSameLine)
{
    Rng rng = makeRng(13);
    std::vector<std::string> lines;
    for (int i = 0; i < 150; i++)
        lines.push_back(std::to_string(i) + ",host,0," + (i % 3 ? "Read" : "Write") + "," +
                        std::to_string(rngBelow(rng, 50000)) + "," + std::to_string(rngBelow(rng, 900)) + ",5\n");
    auto joined = [&](std::size_t badAt) {
        std::string s;
        for (std::size_t k = 0; k < lines.size(); k++)
            s += k + 1 == badAt ? "1,host,0,Flush,0,1,5\n" : lines[k];
        return s;
    };
    auto limited = [](const ExpansionLimit &limit) {
        CsvLayout l = msrLayout();
        l.divisor = 1;
        l.expansion = limit;
        return csvReader(l);
    };
    const std::string block = joined(0);
    Outcome whole = expectChunkedAgrees(limited({UINT64_MAX, 0}), block);
    ASSERT_TRUE(whole.trace);
    const std::uint64_t total = whole.trace->refs.size();
    const struct {
        ExpansionLimit limit;
        std::size_t badAt; // 0: no bad line
        int status;
    } cases[] = {
        {{total, 0}, 0, 0},
        {{total - 1, 0}, 0, EXIT_USAGE},
        {{total / 2, 0}, 0, EXIT_USAGE},
        {{total / 2, 0}, 20, EXIT_INPUT},
        {{total / 2, 0}, 120, EXIT_USAGE},
        {{0, 8}, 0, EXIT_USAGE},
        {{3000, 12}, 0, EXIT_USAGE},
        {{0, 40}, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.limit.allowance) + " and " + std::to_string(c.limit.perByte) +
                     " a byte, bad at " + std::to_string(c.badAt));
        Outcome o = expectChunkedAgrees(limited(c.limit), joined(c.badAt));
        EXPECT_EQ(o.status, c.status) << o.message;
    }
    Outcome last = expectChunkedAgrees(limited({total - 1, 0}), block);
    EXPECT_NE(last.message.find(":150: the lines so far split into " + std::to_string(total) + " references"),
              std::string::npos)
        << last.message;

    std::string large;
    for (int i = 0; i < 4; i++)
        large += std::to_string(i) + ",host,0,Read," + std::to_string(i) + ",131072,5\n";
    Outcome published = expectChunkedAgrees(limited({300000, 0}), large);
    EXPECT_NE(published.message.find(":3: the lines so far split into 393216 references"), std::string::npos)
        << published.message;
}

// A double quote anywhere sends the whole file to the sequential reader: a
// quoted field may hold a line end, where a cut would split its record.
TEST(ParallelRead, CsvWithQuotesIsReadSequentially)
{
    std::string text = "id,op\n";
    for (int i = 0; i < 40; i++)
        text += std::to_string(i % 9) + ",R\n";
    text += "\"12\n\",W\n\"a\"\"b\",R\n7,W\n";
    for (int i = 0; i < 40; i++)
        text += std::to_string(i % 5) + ",W\n";
    expectChunkedAgrees(csvReader(layoutOf("id=1,op=2", true)), text);
    // The same with numeric keys fails on the quoted newline, as a
    // sequential read does.
    Outcome bad = expectChunkedAgrees(csvReader(layoutOf("id=1,op=2")), text);
    EXPECT_FALSE(bad.trace);
}

// Errors: the first in the file wins, wherever the chunks fall, and names
// its line in the file.
TEST(ParallelRead, TheFirstErrorInTheFileWinsWithItsLine)
{
    std::string lines;
    for (int i = 1; i <= 60; i++)
        lines += std::to_string(i * 3) + "\n";
    auto withLine = [&](int line, const std::string &bad) {
        std::string s;
        int k = 1;
        for (std::size_t at = 0; at < lines.size(); k++) {
            std::size_t nl = lines.find('\n', at);
            s += k == line ? bad + "\n" : lines.substr(at, nl - at + 1);
            at = nl + 1;
        }
        return s;
    };
    // Lines of about four bytes and chunks of 48: line 30 is in the middle
    // of the third chunk.
    {
        TempFile file("third", withLine(30, "12x"));
        Outcome o = outcomeOf(textReader(), file.path, SMALL_CHUNKS);
        EXPECT_EQ(o.status, EXIT_INPUT);
        EXPECT_NE(o.message.find(":30: not a page number: \"12x\""), std::string::npos) << o.message;
    }
    expectChunkedAgrees(textReader(), withLine(30, "12x"));
    // Two errors, in different chunks and in one chunk: the earlier wins.
    std::string twice = withLine(45, "99999999999999999999999");
    twice.replace(twice.find("\n36\n") + 1, 2, "3x6");
    Outcome first = expectChunkedAgrees(textReader(), twice);
    EXPECT_NE(first.message.find(":12: not a page number: \"3x6\""), std::string::npos) << first.message;
    std::string near = withLine(31, "8y");
    near.replace(near.find("\n90\n") + 1, 2, "9z");
    expectChunkedAgrees(textReader(), near);
    expectChunkedAgrees(textReader(), withLine(4, "x") + "y\n");
    std::string csv = "7,R\n8,W\n";
    for (int i = 0; i < 30; i++)
        csv += std::to_string(i) + (i == 20 ? ",Q\n" : i == 25 ? "\n5\n" : ",R\n");
    Outcome o = expectChunkedAgrees(csvReader(layoutOf("id=1,op=2")), csv);
    EXPECT_NE(o.message.find(":23: field 2: not an operation"), std::string::npos) << o.message;
    expectChunkedAgrees(csvReader(layoutOf("id=1,op=2")), "");
}

TEST(ParallelRead, FilesAroundTheThresholdReadAlike)
{
    Rng rng = makeRng(3);
    std::string text = randomText(rng, 200);
    TempFile file("threshold", text);
    Outcome want = outcomeOf(textReader(), file.path, SEQUENTIAL);
    ASSERT_TRUE(want.trace);
    for (std::uint64_t threshold : {text.size() - 1, text.size(), text.size() + 1}) {
        Outcome got = outcomeOf(textReader(), file.path, ChunkPlan{3, threshold, 16});
        ASSERT_TRUE(got.trace);
        expectSameTrace(*got.trace, *want.trace);
    }
}

// The consumer is handed every id once, in order; progress counts every
// byte of the file.
// What readAll handed on and reported: the content, the error that ended
// it, the bytes told to progress, and the digest (of a read to its end).
struct ReadOutcome {
    std::string content;
    std::string error;
    std::uint64_t progressDone = 0;
    std::optional<InputDigest> digest;
};

// readAll of path, read ahead on a thread of its own or not; sink throws
// once it has taken stopAfter bytes.
ReadOutcome readWhole(const std::string &path, bool ahead, std::size_t stopAfter = SIZE_MAX)
{
    setReadAheadFrom(ahead ? 0 : UINT64_MAX);
    ReadOutcome r;
    Progress progress;
    InputFile in = openInputFile(path);
    try {
        readAll(in, &progress, [&](const char *data, std::size_t size) {
            r.content.append(data, size);
            if (r.content.size() >= stopAfter)
                inputError("enough");
        });
        r.digest = lastInputDigest();
    } catch (const PagingError &e) {
        r.error = e.what();
    }
    setReadAheadFrom(AHEAD_FROM);
    r.progressDone = progress.done.load();
    return r;
}

#ifndef _WIN32
// A file cut short while it is read ahead ends sooner: what comes is the
// start of the file as it was, whole up to where the read stopped, with
// that content's digest, and the reader neither hangs nor fails.
TEST(ReadAhead, AFileThatShrinksEndsSooner)
{
    std::string bytes(40 * READ_BLOCK, '\0');
    Rng rng = makeRng(5);
    for (char &c : bytes)
        c = static_cast<char>('a' + rngNext(rng) % 26);
    TempFile file("shrinks.txt", bytes);
    setReadAheadFrom(0);
    std::string content;
    bool cut = false;
    InputFile in = openInputFile(file.path);
    readAll(in, nullptr, [&](const char *data, std::size_t size) {
        content.append(data, size);
        if (!cut) {
            cut = true;
            std::filesystem::resize_file(file.path, 5 * READ_BLOCK + 77);
        }
    });
    setReadAheadFrom(AHEAD_FROM);
    EXPECT_GE(content.size(), 5 * READ_BLOCK + 77);
    EXPECT_LT(content.size(), bytes.size());
    EXPECT_TRUE(bytes.compare(0, content.size(), content) == 0);
    ASSERT_TRUE(lastInputDigest().has_value());
    EXPECT_EQ(lastInputDigest()->bytes, content.size());
}
#endif

#ifndef _WIN32
// Blocks lent from a mapped file keep what they held before a cut; past the
// cut they read as zeros, without a crash, and say they lost their bytes.
TEST(ReadAhead, LentBlocksPastACutSayTheyLostTheirBytes)
{
    std::string bytes(12 * READ_BLOCK, 'x');
    TempFile file("lent.txt", bytes);
    setReadAheadFrom(0);
    std::vector<HeldBlock> blocks;
    InputFile in = openInputFile(file.path);
    readAllHeld(in, nullptr, [&](HeldBlock &&block) { blocks.push_back(std::move(block)); });
    setReadAheadFrom(AHEAD_FROM);
    ASSERT_EQ(blocks.size(), 12u);
    std::filesystem::resize_file(file.path, 4 * READ_BLOCK + 100);
    for (std::size_t k = 0; k < blocks.size(); k++) {
        std::size_t xs = 0;
        for (std::size_t i = 0; i < blocks[k].size; i++)
            xs += blocks[k].data.get()[i] == 'x';
        SCOPED_TRACE("block " + std::to_string(k));
        if (k < 4) {
            EXPECT_EQ(xs, READ_BLOCK);
            EXPECT_TRUE(heldIntact(blocks[k]));
        } else {
            EXPECT_LT(xs, READ_BLOCK);
            EXPECT_FALSE(heldIntact(blocks[k]));
        }
    }
}

// A bus error at any other address is what it always was: the process dies
// of it (or, under the address sanitizer, of its report), though the handler
// of mapped reads is in place.
TEST(ReadAheadDeathTest, OtherBusErrorsStillKill)
{
#ifdef __SANITIZE_ADDRESS__
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = false;
#endif
    auto diedOfIt = [](int status) {
        return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) ||
               (sanitized && WIFEXITED(status) && WEXITSTATUS(status) == 1);
    };
    TempFile file("bus.txt", std::string(4 * READ_BLOCK, 'y'));
    EXPECT_EXIT(
        {
            setReadAheadFrom(0);
            InputFile in = openInputFile(file.path);
            readAll(in, nullptr, [](const char *, std::size_t) {});
            const int fd = ::open(file.path.c_str(), O_RDONLY);
            void *own = mmap(nullptr, 4 * READ_BLOCK, PROT_READ, MAP_SHARED, fd, 0);
            if (ftruncate(::open(file.path.c_str(), O_RDWR), 0) != 0)
                std::exit(3);
            std::exit(static_cast<const volatile char *>(own)[3 * READ_BLOCK]);
        },
        diedOfIt, "");
}
#endif

#ifdef PAGING_WITH_ZSTD
// content as one zstd frame, with a checksum, and stating its size or not.
std::string zstdFrame(const std::string &content, bool checksum, bool sized = true)
{
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> c{ZSTD_createCCtx(), ZSTD_freeCCtx};
    ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, checksum ? 1 : 0);
    ZSTD_CCtx_setParameter(c.get(), ZSTD_c_contentSizeFlag, sized ? 1 : 0);
    std::string packed(ZSTD_compressBound(content.size()), '\0');
    packed.resize(ZSTD_compress2(c.get(), packed.data(), packed.size(), content.data(), content.size()));
    return packed;
}

// content as frames of a piece's bytes each; frame k is sized unless it is
// unsized, and a skippable frame comes after the first.
std::string zstdFrames(const std::string &content, std::size_t piece, bool checksum, std::size_t unsized = SIZE_MAX)
{
    std::string out;
    for (std::size_t at = 0, k = 0; at < content.size(); at += piece, k++) {
        out += zstdFrame(content.substr(at, piece), checksum, k != unsized);
        if (k == 0)
            out += std::string("\x50\x2a\x4d\x18\x03\x00\x00\x00"
                               "abc",
                               11);
    }
    return out;
}
#endif

#ifdef PAGING_WITH_ZSTD
// Oracle records in a .zst of many frames, read in groups of chunks: the
// pages and writes of the plain file's sequential read.
TEST(ParallelRead, CompressedOracleRecordsKeepTheirWrites)
{
    std::vector<bool> writes;
    const std::string records = randomOracle(3000, writes);
    TempFile plain("w.bin", records), packed("w.bin.zst", zstdFrames(records, 1000, false));
    const Trace want = readOracleTrace(plain.path, 1, {}, SEQUENTIAL);
    EXPECT_TRUE(hasWrites(want));
    for (unsigned threads : {2u, 5u})
        for (std::size_t chunk : {std::size_t{40}, std::size_t{2000}}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", threads " + std::to_string(threads));
            expectSameTrace(readOracleTrace(packed.path, 1, {}, ChunkPlan{threads, 0, chunk, 0}), want);
        }
}
#endif

// Read ahead, a file hands on what the plain read hands on, with the same
// digest and progress, over more blocks than are read ahead at a time;
// content before a broken .zst stream's end, or before a broken frame of
// one decompressed side by side, comes before its error (that frame's own
// content is held back), and a sink that gives up stops the reader.
TEST(ReadAhead, HandsOnWhatThePlainReadDoes)
{
    Rng rng = makeRng(11);
    std::string text;
    while (text.size() < 12 * READ_BLOCK)
        text += std::to_string(rngNext(rng) % 1000000) + "\n";
    std::deque<TempFile> files; // never moved: a TempFile removes its file when destroyed
    files.emplace_back("ahead.txt", text);
    // Ends at a block's end, and a byte past it: read on several threads,
    // the last block comes back empty or with one byte.
    files.emplace_back("blocks.txt", text.substr(0, 8 * READ_BLOCK));
    files.emplace_back("blocks1.txt", text.substr(0, 8 * READ_BLOCK + 1));
#ifdef PAGING_WITH_ZSTD
    std::string packed(ZSTD_compressBound(text.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 1));
    files.emplace_back("ahead.txt.zst", packed);
    const std::string frames = zstdFrames(text, READ_BLOCK + 4321, false);
    files.emplace_back("frames.txt.zst", frames);
    files.emplace_back("unsized.txt.zst", zstdFrames(text, READ_BLOCK + 4321, false, 3));
    files.emplace_back("small.txt.zst", zstdFrames(text, 1000, false)); // many frames a job
    files.emplace_back("junk.txt.zst", frames + "not zstd");
    // The checksum of the fourth frame (after the skippable one) is wrong:
    // its blocks decompress, and only its end fails.
    std::string badSum = zstdFrames(text, 2 * READ_BLOCK, true);
    std::size_t end = 0;
    for (int k = 0; k < 5; k++)
        end += ZSTD_findFrameCompressedSize(badSum.data() + end, badSum.size() - end);
    badSum[end - 1] = static_cast<char>(badSum[end - 1] ^ 0x40);
    files.emplace_back("checksum.txt.zst", badSum);
    files.emplace_back("framescut.txt.zst", frames.substr(0, frames.size() / 2));
    files.emplace_back("cut.txt.zst", packed.substr(0, packed.size() / 2));
#endif
    for (const TempFile &f : files) {
        ReadOutcome plain = readWhole(f.path, false), ahead = readWhole(f.path, true);
        EXPECT_EQ(ahead.error, plain.error) << f.path;
        if (f.path.find("checksum") == std::string::npos || usableCores() <= 2) {
            EXPECT_EQ(ahead.content.size(), plain.content.size()) << f.path;
            EXPECT_TRUE(ahead.content == plain.content) << f.path; // not EXPECT_EQ: no diff of megabytes
        } else {
            // The broken frame, decompressed on its own (from 3 cores on), is
            // held back whole.
            EXPECT_EQ(ahead.content.size() % (2 * READ_BLOCK), 0u);
            EXPECT_GE(ahead.content.size() + 2 * READ_BLOCK, plain.content.size());
            EXPECT_EQ(plain.content.compare(0, ahead.content.size(), ahead.content), 0);
        }
        if (plain.error.empty()) { // a failed read may have read further ahead
            EXPECT_EQ(ahead.progressDone, plain.progressDone) << f.path;
        }
        ASSERT_EQ(ahead.digest.has_value(), plain.digest.has_value()) << f.path;
        if (plain.digest) {
            EXPECT_EQ(ahead.digest->hash, plain.digest->hash) << f.path;
            EXPECT_EQ(ahead.digest->contentHash, plain.digest->contentHash) << f.path;
            EXPECT_EQ(ahead.digest->contentBytes, plain.content.size()) << f.path;
        }
        ReadOutcome stopped = readWhole(f.path, true, 2 * READ_BLOCK);
        EXPECT_NE(stopped.error.find("enough"), std::string::npos) << f.path;
        EXPECT_LT(stopped.content.size(), text.size()) << f.path;
    }
#ifdef PAGING_WITH_ZSTD
    EXPECT_NE(readWhole(files.back().path, true).error.find("ends early"), std::string::npos);
    EXPECT_GT(readWhole(files.back().path, true).content.size(), READ_BLOCK);
#endif
}

#ifdef PAGING_WITH_ZSTD
// An input whose name lacks .zst is decompressed when it opens with a zstd
// frame's magic number, read ahead or not, from a file or a FIFO; one that
// does not is read as it is, however short.
TEST(ZstdInput, RecognisedByItsMagicNumber)
{
    Rng rng = makeRng(12);
    std::string text;
    while (text.size() < 3 * READ_BLOCK)
        text += std::to_string(rngNext(rng) % 1000000) + "\n";
    const std::string magic(ZSTD_MAGIC, 4);
    const struct {
        const char *name;
        std::string bytes;
        std::string content;
    } cases[] = {
        {"packed.txt", zstdFrame(text, true), text},
        {"frames.bin", zstdFrames(text, READ_BLOCK + 4321, false), text},
        {"empty-frame", zstdFrame("", false), ""},
        {"plain.txt", text, text},
        {"three", magic.substr(0, 3), magic.substr(0, 3)},
        {"one", "7", "7"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        const bool compressed = c.bytes.compare(0, 4, magic) == 0;
        TempFile file(c.name, c.bytes);
        for (bool ahead : {false, true}) {
            ReadOutcome r = readWhole(file.path, ahead);
            EXPECT_EQ(r.error, "") << c.name;
            EXPECT_TRUE(r.content == c.content) << c.name << " " << r.content.size();
            ASSERT_TRUE(r.digest) << c.name;
            EXPECT_EQ(r.digest->compressed, compressed) << c.name;
            EXPECT_EQ(r.digest->bytes, c.bytes.size()) << c.name;
            EXPECT_EQ(r.digest->contentBytes, c.content.size()) << c.name;
        }
#ifndef _WIN32
        // A FIFO cannot be put back at its start: the bytes looked at are
        // handed on first.
        const std::string fifo = file.path + ".fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << c.bytes; });
        ReadOutcome r = readWhole(fifo, false);
        writer.join();
        std::remove(fifo.c_str());
        EXPECT_EQ(r.error, "") << c.name;
        EXPECT_TRUE(r.content == c.content) << c.name << " " << r.content.size();
        ASSERT_TRUE(r.digest) << c.name;
        EXPECT_EQ(r.digest->compressed, compressed) << c.name;
        EXPECT_EQ(r.digest->hash, XXH3_64bits(c.bytes.data(), c.bytes.size())) << c.name;
#endif
    }
}

// A .zst written by paging is a stream of frames of ZSTD_FRAME_CONTENT bytes
// of content, the last holding the rest, each stating its size (so that a
// reader can decompress them side by side); an empty one is one empty frame.
TEST(ZstdOutput, WritesFramesThatStateTheirSize)
{
    Rng rng = makeRng(3);
    std::string content;
    while (content.size() < 2 * ZSTD_FRAME_CONTENT + 12345)
        content += std::to_string(rngNext(rng) % 100000) + "\n";
    for (const std::string &text : {content, std::string()}) {
        TempFile out("written.zst", "");
        writeWholeOutput(out.path, [&](OutputStream &s) { putBytes(s, text.data(), text.size()); });
        std::ostringstream bytes;
        bytes << std::ifstream(out.path, std::ios::binary).rdbuf();
        const std::string packed = bytes.str();
        std::vector<unsigned long long> sizes;
        for (std::size_t at = 0; at < packed.size();) {
            std::size_t length = ZSTD_findFrameCompressedSize(packed.data() + at, packed.size() - at);
            ASSERT_FALSE(ZSTD_isError(length));
            sizes.push_back(ZSTD_getFrameContentSize(packed.data() + at, length));
            at += length;
        }
        if (text.empty())
            EXPECT_EQ(sizes, std::vector<unsigned long long>{0});
        else
            EXPECT_EQ(sizes, (std::vector<unsigned long long>{ZSTD_FRAME_CONTENT, ZSTD_FRAME_CONTENT,
                                                              text.size() - 2 * ZSTD_FRAME_CONTENT}));
        ReadOutcome back = readWhole(out.path, true);
        EXPECT_TRUE(back.content == text);
        EXPECT_EQ(back.error, "");
    }
}
#ifndef _WIN32
// Frames compressed side by side stop with the write: a writer that fails
// after many frames leaves the file as it was, and a full device fails the
// write; neither hangs.
TEST(ZstdOutput, AFailedWriteStopsTheFramesInFlight)
{
    const std::string block(ZSTD_FRAME_CONTENT / 2, 'x');
    TempFile kept("kept.zst", "old");
    auto write = [&](OutputStream &s) {
        for (int k = 0; k < 40; k++)
            putBytes(s, block.data(), block.size());
    };
    EXPECT_THROW(writeWholeOutput(kept.path,
                                  [&](OutputStream &s) {
                                      write(s);
                                      inputError("stopped");
                                  }),
                 PagingError);
    std::ostringstream bytes;
    bytes << std::ifstream(kept.path, std::ios::binary).rdbuf();
    EXPECT_EQ(bytes.str(), "old");
    try {
        writeWholeOutput("/dev/full", write);
        ADD_FAILURE() << "a write to /dev/full succeeded";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code().value(), ENOSPC);
    } catch (const PagingError &e) {
        EXPECT_NE(std::string(e.what()).find("space"), std::string::npos) << e.what();
    }
}
#endif
#endif

TEST(ParallelRead, ConsumerAndProgressAreToldAsInASequentialRead)
{
    Rng rng = makeRng(5);
    std::string text = randomText(rng, 300);
    TempFile file("hooks", text);
    std::vector<std::uint32_t> seen;
    RefConsumer consumer{[](void *context, const std::uint32_t *ids, std::size_t count) {
                             auto *out = static_cast<std::vector<std::uint32_t> *>(context);
                             out->insert(out->end(), ids, ids + count);
                         },
                         &seen};
    Progress progress;
    Trace t = readTextTrace(file.path, 1, BuildHooks{&progress, consumer}, SMALL_CHUNKS);
    EXPECT_EQ(seen, std::vector<std::uint32_t>(t.refs.begin(), t.refs.end()));
    EXPECT_EQ(progress.done.load(), text.size());
    EXPECT_EQ(progress.total.load(), text.size());
}

} // namespace

// The pages new to the map, numbered on several threads range by range of
// the map, get the ids one thread gives them, and the map finds every page
// after. Besides random pages, clusters of pages whose slots all lie at the
// end of one range, and at the end of the table, make probes leave their
// range and wrap; the map holds enough pages before that it doubles on
// several threads too.
TEST(ParallelRead, NewPagesNumberedByRangeMatchOneThread)
{
    std::uint64_t inverse = 0x9E3779B97F4A7C15ull; // of the map's multiplier, mod 2^64
    for (int k = 0; k < 6; k++)
        inverse *= 2 - 0x9E3779B97F4A7C15ull * inverse;
    Rng rng = makeRng(7);
    std::vector<std::uint64_t> before, pages;
    for (int k = 0; k < 100000; k++)
        before.push_back(rngBelow(rng, 1u << 20));
    for (std::uint64_t k = 0; k < 300000; k++) {
        std::uint64_t page = rngBelow(rng, 1u << 21);
        if (k % 40 == 0)
            page = ((std::uint64_t{1} << 58) - 1 - (k / 40) * (std::uint64_t{1} << 36)) * inverse;
        else if (k % 40 == 1)
            page = (~std::uint64_t{0} - (k / 40) * (std::uint64_t{1} << 36)) * inverse;
        pages.push_back(page);
        if (k % 7 == 0)
            pages.push_back(pages[rngBelow(rng, pages.size())]);
    }
    TraceBuilder one, many;
    appendPages(one, before.data(), before.size());
    appendPages(many, before.data(), before.size());
    appendPages(one, pages.data(), pages.size());
    std::vector<std::uint32_t> ids(pages.size());
    std::vector<PageBatch> batches;
    for (std::size_t at = 0, size = 1; at < pages.size(); at += size, size = size * 3 + 1) {
        size = std::min(size, pages.size() - at);
        lookupPages(many.map, pages.data() + at, size, ids.data() + at);
        batches.push_back(PageBatch{pages.data() + at, size, ids.data() + at});
    }
    numberNewPages(many, batches, 4);
    EXPECT_EQ(many.trace.pages, one.trace.pages);
    EXPECT_TRUE(
        std::equal(ids.begin(), ids.end(), one.trace.refs.begin() + static_cast<std::ptrdiff_t>(before.size())));
    std::vector<std::uint32_t> found(one.trace.pages.size());
    lookupPages(many.map, one.trace.pages.data(), found.size(), found.data());
    for (std::uint32_t id = 0; id < found.size(); id++)
        ASSERT_EQ(found[id], id) << "page " << one.trace.pages[id];
}

#ifdef __linux__
// The parallel parts start as many threads as the process may use, not as
// the machine has: taskset and a batch system's allocation are honoured.
TEST(UsableCores, FollowTheAffinityMask)
{
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::size_t first = 0;
    while (!CPU_ISSET(first, &all))
        first++;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    unsigned pinned = usableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(pinned, 1u);
    EXPECT_EQ(usableCores(), static_cast<unsigned>(CPU_COUNT(&all)));
    EXPECT_EQ(threadsOf(ChunkPlan{}), usableCores());
}
#endif
