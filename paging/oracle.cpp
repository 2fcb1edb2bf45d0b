// The oracle trace format: packed little-endian 24-byte records of uint32
// timestamp, uint64 object id, uint32 size and int64 next access. Only the id
// is used. Files ending in ".zst" are decompressed as a stream.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "error.h"
#include "paging_limits.h"
#include "sources.h"

#ifdef PAGING_WITH_ZSTD
#include <zstd.h>
#endif

namespace {

constexpr std::size_t RECORD = 24;
constexpr std::size_t ID_OFFSET = 4;

struct OracleReader {
    std::string name;
    ValueMap map;
    Trace trace;
    PageMap pages;
    unsigned char partial[RECORD];
    std::size_t partialSize = 0;
    std::uint64_t offset = 0;  // bytes consumed so far
};

std::uint64_t idAt(const unsigned char *record)
{
    std::uint64_t id = 0;
    for (int b = 7; b >= 0; b--)
        id = (id << 8) | record[ID_OFFSET + static_cast<std::size_t>(b)];
    return id;
}

void feedOracle(OracleReader &r, const unsigned char *data, std::size_t size)
{
    r.offset += size;
    if (r.partialSize > 0) {
        std::size_t take = std::min(RECORD - r.partialSize, size);
        std::memcpy(r.partial + r.partialSize, data, take);
        r.partialSize += take;
        data += take;
        size -= take;
        if (r.partialSize < RECORD)
            return;
        addReference(r.trace, r.pages, idAt(r.partial) / r.map.divisor);
        r.partialSize = 0;
    }
    std::size_t whole = size / RECORD;
    if (r.trace.refs.capacity() - r.trace.refs.size() < whole)
        r.trace.refs.reserve(r.trace.refs.size() + whole);
    for (std::size_t k = 0; k < whole; k++)
        addReference(r.trace, r.pages, idAt(data + k * RECORD) / r.map.divisor);
    r.partialSize = size - whole * RECORD;
    std::memcpy(r.partial, data + whole * RECORD, r.partialSize);
}

Trace finishOracle(OracleReader &r)
{
    if (r.partialSize != 0)
        inputError(r.name + ": truncated record at byte offset " + std::to_string(r.offset - r.partialSize) +
                   ": the length " + std::to_string(r.offset) + " is not a multiple of 24");
    if (r.trace.refs.empty())
        inputError(r.name + ": no references");
    return std::move(r.trace);
}

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

Trace readOracleTrace(const std::string &path, ValueMap map)
{
    OracleReader r;
    r.name = path == "-" ? "standard input" : path;
    r.map = map;
    std::FILE *f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!f)
        inputError("cannot read " + path + ": " + std::strerror(errno));
    auto closer = [](std::FILE *file) {
        if (file != stdin)
            std::fclose(file);
    };
    std::unique_ptr<std::FILE, decltype(closer)> guard(f, closer);
    bool compressed = endsWith(path, ".zst");
#ifndef PAGING_WITH_ZSTD
    if (compressed)
        inputError(r.name + ": this build of paging reads no zstd-compressed traces");
#endif
    std::vector<unsigned char> in(READ_BLOCK);
#ifdef PAGING_WITH_ZSTD
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> zs(compressed ? ZSTD_createDStream() : nullptr,
                                                                   ZSTD_freeDStream);
    std::vector<unsigned char> out(compressed ? ZSTD_DStreamOutSize() * 4 : 0);
    std::size_t lastResult = 0;
#endif
    for (;;) {
        std::size_t got = std::fread(in.data(), 1, in.size(), f);
        if (got == 0 && std::ferror(f))
            inputError("cannot read " + r.name + ": " + std::strerror(errno));
        if (!compressed) {
            feedOracle(r, in.data(), got);
        } else {
#ifdef PAGING_WITH_ZSTD
            ZSTD_inBuffer input{in.data(), got, 0};
            while (input.pos < input.size) {
                ZSTD_outBuffer output{out.data(), out.size(), 0};
                lastResult = ZSTD_decompressStream(zs.get(), &output, &input);
                if (ZSTD_isError(lastResult))
                    inputError(r.name + ": not a valid zstd stream: " + ZSTD_getErrorName(lastResult));
                feedOracle(r, out.data(), output.pos);
            }
            // Drain what the decoder still holds for this input.
            for (;;) {
                ZSTD_inBuffer none{nullptr, 0, 0};
                ZSTD_outBuffer output{out.data(), out.size(), 0};
                lastResult = ZSTD_decompressStream(zs.get(), &output, &none);
                if (ZSTD_isError(lastResult))
                    inputError(r.name + ": not a valid zstd stream: " + ZSTD_getErrorName(lastResult));
                feedOracle(r, out.data(), output.pos);
                if (output.pos < output.size)
                    break;
            }
#endif
        }
        if (got < in.size()) {
            if (std::ferror(f))
                inputError("cannot read " + r.name + ": " + std::strerror(errno));
            break;
        }
    }
#ifdef PAGING_WITH_ZSTD
    if (compressed && lastResult != 0)
        inputError(r.name + ": the zstd stream ends early");
#endif
    return finishOracle(r);
}
