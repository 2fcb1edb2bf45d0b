// Every way a format can be read (READS under each of STRATEGIES), on arbitrary bytes written
// to a file: each must give the trace, or the error with its message, that
// the format's sequential read gives. The first bytes choose the format,
// the chunks' size and threads, the divisor and, for csv, the layout
// (fuzzCsvLayout); chunks of a few bytes make every small input split into
// many.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fuzz_read.h"
#include "fuzz_target.h"
#include "io/parallel_read.h"
#include "io/readers.h"

namespace {

enum class Format { text, csv, oracle, rw };

// How to read: the divisor, the csv layout, and the chunks a strategy that
// splits the input cuts it into.
struct ReadChoice {
    std::uint64_t divisor = 1;
    CsvLayout layout;
    ChunkPlan plan;
};

constexpr ChunkPlan SEQUENTIAL{1, 0, PARALLEL_CHUNK};

// The plan of a read of everything in chunks at once.
ChunkPlan chunksOf(const ReadChoice &c)
{
    return ChunkPlan{c.plan.threads, 0, c.plan.chunkBytes, PARALLEL_MAX};
}

// The plan of a read in groups of chunks: no file is small enough to be
// held in chunks at once.
ChunkPlan groupsOf(const ReadChoice &c)
{
    return ChunkPlan{c.plan.threads, 0, c.plan.chunkBytes, 0};
}

// How each format is read under a plan: the read driver chooses the
// strategy the plan and the format allow.
using FormatRead = Trace (*)(const std::string &path, const ReadChoice &c, const BuildHooks &hooks,
                             const ChunkPlan &plan);

const FormatRead READS[] = {
    [](const std::string &path, const ReadChoice &c, const BuildHooks &hooks, const ChunkPlan &plan) {
        return readTextTrace(path, c.divisor, hooks, plan);
    },
    [](const std::string &path, const ReadChoice &c, const BuildHooks &hooks, const ChunkPlan &plan) {
        return readCsvTrace(path, c.layout, hooks, plan);
    },
    [](const std::string &path, const ReadChoice &c, const BuildHooks &hooks, const ChunkPlan &plan) {
        return readOracleTrace(path, c.divisor, hooks, plan);
    },
    [](const std::string &path, const ReadChoice &c, const BuildHooks &hooks, const ChunkPlan &plan) {
        return readRwTrace(path, c.divisor, hooks, plan);
    },
};

// The plans every format is read under; the first is the sequential read,
// which the others must agree with. A format that cannot be read in groups
// (csv) reads the groups' plan another way, which must agree all the same.
struct Strategy {
    const char *name;
    ChunkPlan (*plan)(const ReadChoice &c);
};

const Strategy STRATEGIES[] = {
    {"sequential", [](const ReadChoice &) { return SEQUENTIAL; }},
    {"chunks", chunksOf},
    {"groups", groupsOf},
};

constexpr std::size_t MAX_CHUNK = 64; // bytes a chunk gathers before its cut, at most
constexpr unsigned MAX_THREADS = 4;   // of a read that splits its input

// The file every input is written to, made anew (mkstemp) by each process
// so that fuzzers run side by side share none and no file already there is
// written through, and removed when the process ends.
struct ScratchFile {
    std::string path = (std::filesystem::temp_directory_path() / "fuzz_read_strategies.XXXXXX").string();
    int fd = mkstemp(path.data());
    ScratchFile() = default;
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    ~ScratchFile()
    {
        if (fd >= 0) {
            static_cast<void>(close(fd));
            static_cast<void>(std::remove(path.c_str()));
        }
    }
};

// Makes the input file hold exactly size bytes from data; returns its
// path. Aborts, saying why, where it cannot.
const std::string &writeInput(const std::uint8_t *data, std::size_t size)
{
    static const ScratchFile file;
    bool written = file.fd >= 0 && ftruncate(file.fd, 0) == 0;
    for (std::size_t done = 0; written && done < size;) {
        const ssize_t n = pwrite(file.fd, data + done, size - done, static_cast<off_t>(done));
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    if (!written) {
        static_cast<void>(std::fprintf(stderr, "fuzz_read_strategies: cannot write %s: %s\n", file.path.c_str(),
                                       std::strerror(errno)));
        std::abort();
    }
    return file.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzBytes in{data, size};
    const std::uint8_t form = takeByte(in), chunk = takeByte(in);
    // Bits 0-1 the format, 2-3 the threads, 4-5 the divisor.
    const auto format = static_cast<Format>(form & 3);
    ReadChoice choice;
    choice.plan.chunkBytes = 1 + chunk % MAX_CHUNK;
    choice.plan.threads = 2 + ((form >> 2) & 3) % (MAX_THREADS - 1);
    static const std::uint64_t divisors[4] = {1, 3, 4096, std::uint64_t{1} << 40};
    choice.divisor = divisors[(form >> 4) & 3];
    if (format == Format::csv)
        choice.layout = fuzzCsvLayout(in);
    const std::string &path = writeInput(in.data, in.size);
    const bool expands = format == Format::csv && choice.layout.offset != 0;
    const Strategy *first = nullptr;
    ReadOutcome want;
    for (const Strategy &s : STRATEGIES) {
        ReadOutcome got = outcomeOf(
            [&](RefConsumer consumer) {
                BuildHooks hooks;
                hooks.consumer = consumer;
                return READS[static_cast<unsigned>(format)](path, choice, hooks, s.plan(choice));
            },
            expands);
        if (!first) {
            first = &s;
            want = std::move(got);
        } else if (!(got == want)) {
            static_cast<void>(std::fprintf(stderr, "the %s read differs from the %s read\n", s.name, first->name));
            std::abort();
        }
    }
    return 0;
}
