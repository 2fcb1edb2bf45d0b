// The oracle trace format: packed little-endian 24-byte records of uint32
// timestamp, uint64 object id, uint32 size and int64 next access. Only the id
// is used. Files ending in ".zst" are decompressed as a stream.
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

#include "error.h"
#include "paging_limits.h"
#include "paging_limits.h"
#include "input_file.h"
#include "sources.h"

#ifdef PAGING_WITH_ZSTD
#include <zstd.h>
#endif

namespace {

constexpr std::size_t ID_OFFSET = 4;
constexpr std::size_t BATCH = 1024;  // ids decoded before they are remapped together

std::uint64_t idAt(const unsigned char *record)
{
    std::uint64_t id = 0;
    for (int b = 7; b >= 0; b--)
        id = (id << 8) | record[ID_OFFSET + static_cast<std::size_t>(b)];
    return id;
}

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

OracleReader makeOracleReader(const std::string &name, ValueMap map)
{
    OracleReader r;
    r.name = name;
    r.map = map;
    return r;
}

void feedOracle(OracleReader &r, const unsigned char *data, std::size_t size)
{
    r.offset += size;
    if (r.partialSize > 0) {
        std::size_t take = std::min(ORACLE_RECORD - r.partialSize, size);
        std::memcpy(r.partial + r.partialSize, data, take);
        r.partialSize += take;
        data += take;
        size -= take;
        if (r.partialSize < ORACLE_RECORD)
            return;
        addReference(r.trace, r.pages, idAt(r.partial) / r.map.divisor);
        r.partialSize = 0;
    }
    std::size_t whole = size / ORACLE_RECORD;
    std::uint64_t ids[BATCH];
    for (std::size_t done = 0; done < whole; done += BATCH) {
        std::size_t k = std::min(BATCH, whole - done);
        for (std::size_t j = 0; j < k; j++)
            ids[j] = idAt(data + (done + j) * ORACLE_RECORD) / r.map.divisor;
        addReferences(r.trace, r.pages, ids, k);
    }
    r.partialSize = size - whole * ORACLE_RECORD;
    std::memcpy(r.partial, data + whole * ORACLE_RECORD, r.partialSize);
}

Trace finishOracle(OracleReader &r)
{
    if (r.partialSize != 0)
        inputError(r.name + ": truncated record at byte offset " + std::to_string(r.offset - r.partialSize) +
                   ": the length " + std::to_string(r.offset) + " is not a multiple of 24");
    return nonEmptyTrace(r.trace, r.name);
}

Trace readOracleTrace(const std::string &path, ValueMap map, TraceObserver observer)
{
    InputFile in = openInputFile(path);
    OracleReader r = makeOracleReader(in.name, map);
    if (!endsWith(path, ".zst")) {
        r.trace.refs.reserve(std::min<std::uint64_t>(in.size / ORACLE_RECORD, MAX_REFERENCES));
        r.trace.observer = observer;
        readAll(in, [&](const char *data, std::size_t size) {
            feedOracle(r, reinterpret_cast<const unsigned char *>(data), size);
        });
        return finishOracle(r);
    }
#ifndef PAGING_WITH_ZSTD
    inputError(r.name + ": this build of paging reads no zstd-compressed traces");
#else
    r.trace.observer = observer;
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> zs(ZSTD_createDStream(), ZSTD_freeDStream);
    std::vector<unsigned char> out(ZSTD_DStreamOutSize() * 4);
    std::size_t lastResult = 0;
    readAll(in, [&](const char *data, std::size_t size) {
        // zstd keeps the last byte of a frame until it has flushed all of the
        // frame's output, so consuming all input flushes too.
        ZSTD_inBuffer input{data, size, 0};
        while (input.pos < input.size) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            lastResult = ZSTD_decompressStream(zs.get(), &output, &input);
            if (ZSTD_isError(lastResult))
                inputError(r.name + ": not a valid zstd stream: " + ZSTD_getErrorName(lastResult));
            feedOracle(r, out.data(), output.pos);
        }
    });
    if (lastResult != 0)
        inputError(r.name + ": the zstd stream ends early");
    return finishOracle(r);
#endif
}
