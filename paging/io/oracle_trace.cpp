// The oracle trace format: packed little-endian 24-byte records of uint32
// timestamp, uint64 object id, uint32 size and int64 next access. The id is
// the page; the timestamp tells a write (oracleTime); size and next access
// are not read.
#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "io/input_file.h"
#include "io/parallel_read.h"
#include "io/read_driver.h"
#include "io/readers.h"

namespace {

constexpr std::size_t TIME_OFFSET = 0;
constexpr std::size_t ID_OFFSET = 4;
constexpr std::size_t BATCH = 1024; // ids decoded before they are remapped together

// The little-endian unsigned number of bytes bytes at record + at.
std::uint64_t fieldAt(const unsigned char *record, std::size_t at, int bytes)
{
    std::uint64_t value = 0;
    for (int b = bytes - 1; b >= 0; b--)
        value = (value << 8) | record[at + static_cast<std::size_t>(b)];
    return value;
}

// Appends the count whole records at records, the first at r.position in the
// file, to r's trace, the writes among them marked; advances r.position.
void appendRecords(OracleReader &r, const unsigned char *records, std::size_t count)
{
    std::uint64_t ids[BATCH];
    std::uint32_t writes[BATCH];
    for (std::size_t done = 0; done < count; done += BATCH) {
        std::size_t k = std::min(BATCH, count - done), w = 0;
        for (std::size_t j = 0; j < k; j++) {
            const unsigned char *record = records + (done + j) * ORACLE_RECORD;
            ids[j] = fieldAt(record, ID_OFFSET, 8) / r.divisor;
            writes[w] = static_cast<std::uint32_t>(j);
            w += fieldAt(record, TIME_OFFSET, 4) == oracleTime(r.position + done + j, true);
        }
        appendBatch(r.builder, ids, k, writes, w);
    }
    r.position += count;
}

[[noreturn]] void truncatedRecord(const std::string &name, std::uint64_t length)
{
    inputError(name + ": truncated record at byte offset " + std::to_string(length - length % ORACLE_RECORD) +
               ": the length " + std::to_string(length) + " is not a multiple of 24");
}

} // namespace

OracleReader makeOracleReader(const std::string &name, std::uint64_t divisor, RefConsumer consumer)
{
    OracleReader r;
    r.name = name;
    r.divisor = divisor;
    r.builder.consumer = consumer;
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
        appendRecords(r, r.partial, 1);
        r.partialSize = 0;
    }
    std::size_t whole = size / ORACLE_RECORD;
    appendRecords(r, data, whole);
    r.partialSize = size - whole * ORACLE_RECORD;
    std::memcpy(r.partial, data + whole * ORACLE_RECORD, r.partialSize);
}

Trace finishOracle(OracleReader &r)
{
    if (r.partialSize != 0)
        truncatedRecord(r.name, r.offset);
    return finishTrace(r.builder, r.name);
}

namespace {

OracleReader makeWholeOracle(const std::uint64_t &divisor, const std::string &name, const BuildHooks &hooks)
{
    OracleReader r = makeOracleReader(name, divisor, hooks.consumer);
    r.builder.sample = hooks.sample;
    return r;
}

// A chunk starts at a whole record: its first is the file's record
// offset / ORACLE_RECORD, and a record cut short names its byte offset in
// the file.
OracleReader makeChunkOracle(const std::uint64_t &divisor, const std::string &name, const ChunkStart &start)
{
    OracleReader r = makeOracleReader(name, divisor);
    r.builder.sample = start.sample;
    r.position = start.offset / ORACLE_RECORD;
    r.offset = start.offset;
    return r;
}

void feedOracleBytes(OracleReader &r, const char *data, std::size_t size)
{
    feedOracle(r, reinterpret_cast<const unsigned char *>(data), size);
}

// A chunk's end; only the last chunk can end in a partial record.
std::uint64_t endChunkOracle(OracleReader &r)
{
    if (r.partialSize != 0)
        truncatedRecord(r.name, r.offset);
    return 0;
}

Trace finishOracleGroups(OracleReader &r, std::uint64_t bytes)
{
    if (bytes % ORACLE_RECORD != 0)
        truncatedRecord(r.name, bytes);
    return finishTrace(r.builder, r.name);
}

TraceBuilder &oracleBuilder(OracleReader &r)
{
    return r.builder;
}

// An uncompressed file holds exactly size / 24 records (or is refused).
void oracleRoom(OracleReader &r, const InputFile &in, std::size_t)
{
    if (!in.compressed && !r.builder.sample)
        r.builder.trace.refs.reserve(std::min<std::uint64_t>(in.size / ORACLE_RECORD, MAX_REFERENCES));
}

// Records are cut at their multiples, for groups past PARALLEL_MAX. Chunks
// are left out: they map the whole file, and a run over the 240 MB z.oracle
// then peaked at 318 MB against 121 read sequentially (best of 5: 0.07 s
// against 0.16 s), past the 24 bytes a reference the reads are held to.
const ReadFormat<std::uint64_t, OracleReader> ORACLE_FORMAT{
    .shape =
        FormatShape{.cut = ChunkCut::record, .record = ORACLE_RECORD, .groups = true, .consumerKeepsSequential = true},
    .make = makeWholeOracle,
    .feed = feedOracleBytes,
    .finish = finishOracle,
    .room = oracleRoom,
    .builder = oracleBuilder,
    .makeChunk = makeChunkOracle,
    .endChunk = endChunkOracle,
    .finishGroups = finishOracleGroups,
};

} // namespace

const FormatShape &oracleFormatShape()
{
    return ORACLE_FORMAT.shape;
}

Trace readOracleTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks)
{
    return readTrace(ORACLE_FORMAT, divisor, path, hooks);
}

Trace readOracleTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks, const ChunkPlan &plan)
{
    return readTrace(ORACLE_FORMAT, divisor, path, hooks, plan);
}
