// The oracle trace format: packed little-endian 24-byte records of uint32
// timestamp, uint64 object id, uint32 size and int64 next access. The id is
// the page; the timestamp tells a write (oracleTime); size and next access
// are not read.
#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "io/input_file.h"
#include "io/parallel_read.h"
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

Trace readOracleTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks)
{
    // Only a long file is read on several cores, in groups, each handed to
    // the consumer as it is appended: work fed while the trace is read
    // overlaps it either way.
    return readOracleTrace(path, divisor, hooks, ChunkPlan{});
}

Trace readOracleTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks, const ChunkPlan &plan)
{
    InputFile in = openInputFile(path);
    if (!hooks.sample && readsInGroups(in, plan)) {
        // A long file's records, decoded and looked up on all cores; a
        // partial record can only be the last chunk's.
        OracleReader whole = makeOracleReader(in.name, divisor, hooks.consumer);
        std::uint64_t length = readInGroups(
            in, hooks.progress, plan, whole.builder,
            [&](BuildSample &chunk, const char *data, std::size_t size, std::uint64_t offset) {
                OracleReader r = makeOracleReader(in.name, divisor);
                r.builder.sample = &chunk;
                r.position = offset / ORACLE_RECORD;
                feedOracle(r, reinterpret_cast<const unsigned char *>(data), size);
                return std::uint64_t{0};
            },
            [](const char *, std::size_t, std::uint64_t) {}, ORACLE_RECORD);
        if (length % ORACLE_RECORD != 0)
            truncatedRecord(in.name, length);
        return finishTrace(whole.builder, whole.name);
    }
    OracleReader r = makeOracleReader(in.name, divisor, hooks.consumer);
    r.builder.sample = hooks.sample;
    // An uncompressed file holds exactly size / 24 records (or is refused).
    if (!in.compressed && !hooks.sample)
        r.builder.trace.refs.reserve(std::min<std::uint64_t>(in.size / ORACLE_RECORD, MAX_REFERENCES));
    readAll(in, hooks.progress, [&](const char *data, std::size_t size) {
        feedOracle(r, reinterpret_cast<const unsigned char *>(data), size);
    });
    return finishOracle(r);
}
