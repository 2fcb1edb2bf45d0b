#include "io/input_file.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "core/cores.h"
#include "core/error.h"
#include "core/text.h"
#include "io/byte_source.h"
#include "io/mapped_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#endif

namespace {

std::atomic<std::uint64_t> aheadFrom{AHEAD_FROM};

int keepOpen(std::FILE *)
{
    return 0;
}

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The digest of the last input read whole; guarded by lastDigestLock.
std::mutex lastDigestLock;
std::optional<InputDigest> lastDigest;

// Reads the first bytes of in, unless its name says it is compressed, to
// see whether they open a zstd frame. A file of known size is put back at
// its start, for the readers that map it or read it at offsets; any other
// input keeps them in head.
void sniffZstd(InputFile &in)
{
    if (in.compressed)
        return;
    char head[sizeof ZSTD_MAGIC - 1];
    const std::size_t got = std::fread(head, 1, sizeof head, in.file.get());
    if (got < sizeof head && std::ferror(in.file.get()))
        readFailed(in);
    in.compressed = got == sizeof head && std::memcmp(head, ZSTD_MAGIC, sizeof head) == 0;
    if (in.size > 0 && in.path != "-") {
        if (std::fseek(in.file.get(), 0, SEEK_SET) != 0)
            readFailed(in);
    } else {
        in.head.assign(head, got);
    }
}

} // namespace

InputFile openInputFile(const std::string &path)
{
    InputFile in;
    in.path = path;
    in.compressed = endsWith(path, ".zst");
    if (path == "-") {
        in.name = "standard input";
        in.file = {stdin, keepOpen};
#ifdef _WIN32
        // Compressed and binary traces come through unchanged.
        static_cast<void>(_setmode(_fileno(stdin), _O_BINARY));
#endif
        sniffZstd(in);
        return in;
    }
    in.name = printableName(path);
    in.file = {std::fopen(path.c_str(), "rb"), std::fclose};
    if (!in.file)
        readFailed(in);
#ifndef _WIN32
    struct stat st;
    if (fstat(fileno(in.file.get()), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            inputError("cannot read " + in.name + ": " + std::strerror(EISDIR));
        if (S_ISREG(st.st_mode))
            in.size = static_cast<std::uint64_t>(st.st_size);
    }
#else
    if (std::fseek(in.file.get(), 0, SEEK_END) == 0) {
        long size = std::ftell(in.file.get());
        in.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        std::rewind(in.file.get());
    }
#endif
    sniffZstd(in);
    return in;
}

std::optional<std::uint64_t> regularFileSize(const std::string &path)
{
    std::error_code failed;
    if (path == "-" || !std::filesystem::is_regular_file(path, failed))
        return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, failed);
    if (failed)
        return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

bool sameStreamInput(const std::string &a, const std::string &b)
{
    if (a == "-" && b == "-")
        return true;
#ifndef _WIN32
    auto statOf = [](const std::string &path, struct stat *st) {
        return path == "-" ? fstat(STDIN_FILENO, st) == 0 : stat(path.c_str(), st) == 0;
    };
    struct stat sa {
    }, sb{};
    return statOf(a, &sa) && statOf(b, &sb) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && !S_ISREG(sa.st_mode);
#else
    return false;
#endif
}

namespace {

// readAll; with held set, a plain file read ahead lends its blocks to it
// instead of handing them to sink.
void readAllWith(InputFile &in, Progress *progress, const Take &sink, [[maybe_unused]] const TakeHeld *held)
{
    progressPhase(progress, "reading " + in.name, in.size, ProgressUnit::bytes);
    // A large file is read ahead of the next step: a plain one mapped, its
    // blocks hashed on a thread of their own (or, where it cannot be mapped,
    // read with pread ahead of the parse); a .zst on one thread, decompressed
    // on another (its frames on a pool, from 3 cores on).
    const bool ahead = in.path != "-" && in.size >= readAheadFrom() && usableCores() > 1;
    const Stage stage = [ahead](const Produce &produce, const Take &take) {
        if (ahead)
            readAhead(produce, take);
        else
            produce(take);
    };
    Hasher raw;
    const Produce readFile = [&](const Take &take) { readPlain(in, raw, take); };
    auto stageFile = [&](const Take &take) {
#ifndef _WIN32
        if (ahead && in.size > 0) {
            if (!held)
                return readMapped(in, raw, take, nullptr) ? void() : readPooled(in, raw, take, nullptr);
            const TakeHeld counted = [&](HeldBlock &&block) {
                progressAdvance(progress, block.size);
                (*held)(std::move(block));
            };
            return readMapped(in, raw, take, &counted) ? void() : readPooled(in, raw, take, &counted);
        }
#endif
        stage(readFile, take);
    };
    InputDigest d{in.path, in.name, in.compressed, 0, 0, 0, 0};
    if (!in.compressed) {
        stageFile([&](const char *data, std::size_t size) {
            progressAdvance(progress, size);
            sink(data, size);
        });
        d.contentBytes = raw.bytes;
        d.contentHash = raw.digest();
    } else {
        const Produce packed = [&](const Take &take) {
            stage(readFile, [&](const char *data, std::size_t size) {
                progressAdvance(progress, size);
                take(data, size);
            });
        };
        const ContentDigest content = readZstd(in, stage, packed, ahead && usableCores() > 2, sink);
        d.contentBytes = content.bytes;
        d.contentHash = content.hash;
    }
    d.bytes = raw.bytes;
    d.hash = raw.digest();
    std::lock_guard<std::mutex> hold(lastDigestLock);
    lastDigest = std::move(d);
}

} // namespace

void readAll(InputFile &in, Progress *progress, const std::function<void(const char *, std::size_t)> &sink)
{
    readAllWith(in, progress, sink, nullptr);
}

std::string readAllText(InputFile &in, std::size_t most, const std::function<void()> &tooLarge)
{
    std::string text;
    readAll(in, nullptr, [&](const char *data, std::size_t size) {
        if (size > most - text.size())
            tooLarge();
        text.append(data, size);
    });
    return text;
}

void readAllHeld(InputFile &in, Progress *progress, const std::function<void(HeldBlock &&)> &take)
{
    std::vector<char> block;
    auto handOn = [&] {
        const std::size_t size = block.size();
        auto bytes = std::make_shared<const std::vector<char>>(std::move(block));
        const char *data = bytes->data();
        take(HeldBlock{std::shared_ptr<const char>(std::move(bytes), data), size, nullptr});
        block = std::vector<char>();
    };
    readAllWith(
        in, progress,
        [&](const char *data, std::size_t size) {
            while (size > 0) {
                if (block.capacity() < READ_BLOCK)
                    block.reserve(READ_BLOCK);
                const std::size_t part = std::min(size, READ_BLOCK - block.size());
                block.insert(block.end(), data, data + part);
                data += part;
                size -= part;
                if (block.size() == READ_BLOCK)
                    handOn();
            }
        },
        &take);
    if (!block.empty())
        handOn();
}

bool heldIntact([[maybe_unused]] const HeldBlock &block)
{
#ifndef _WIN32
    return !block.mapped || mappedIntact(*block.mapped, block.data.get(), block.size);
#else
    return true;
#endif
}

void shrankWhileRead(const std::string &name)
{
    inputError(name + ": lost bytes while it was read (the file was cut short, or a read failed)");
}

std::uint64_t readAheadFrom() noexcept
{
    return aheadFrom.load();
}

void setReadAheadFrom(std::uint64_t bytes) noexcept
{
    aheadFrom.store(bytes);
}

std::optional<InputDigest> lastInputDigest()
{
    std::lock_guard<std::mutex> hold(lastDigestLock);
    return lastDigest;
}
