#include "io/trace_writer.h"

#include <charconv>
#include <cstdio>
#include <vector>

#include "analysis/next_uses.h"
#include "core/text.h"
#include "io/output_file.h"
#include "io/readers.h"

namespace {

constexpr std::size_t RECORDS_AT_ONCE = 2048; // oracle records gathered before they are put

// Appends the decimal digits of value.
void appendNumber(std::string &line, std::uint64_t value)
{
    char digits[24];
    std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    line.append(digits, r.ptr);
}

// After reference i: once a slice is written, its references (and next
// uses) are let go of, where they are held in a file.
void releaseWritten(const Trace &trace, const std::uint32_t *next, std::size_t i)
{
    const std::size_t slice = kernelSlice();
    if ((i + 1) % slice != 0)
        return;
    releaseBehind(trace.refs.data() + (i + 1 - slice), slice * sizeof(std::uint32_t));
    if (next)
        releaseBehind(next + (i + 1 - slice), slice * sizeof(std::uint32_t));
}

// The trace in each format writeTrace describes, put to out.
void putText(OutputStream &out, const Trace &trace)
{
    const std::uint64_t *writes = hasWrites(trace) ? trace.writes.data() : nullptr;
    std::string line;
    for (std::size_t i = 0; i < trace.refs.size(); i++) {
        line.clear();
        appendNumber(line, trace.pages[trace.refs[i]]);
        if (writes && isWrite(writes, i))
            line += 'w';
        line += '\n';
        putBytes(out, line.data(), line.size());
        releaseWritten(trace, nullptr, i);
    }
}

void putOracle(OutputStream &out, const Trace &trace)
{
    const std::uint64_t *writes = hasWrites(trace) ? trace.writes.data() : nullptr;
    SpillVector<std::uint32_t> next = nextUses(viewOf(trace));
    const std::size_t n = trace.refs.size();
    std::vector<unsigned char> block;
    block.reserve(RECORDS_AT_ONCE * 24);
    for (std::size_t i = 0; i < n; i++) {
        std::int64_t nextAccess = next[i] == n ? -1 : static_cast<std::int64_t>(next[i]);
        std::array<unsigned char, 24> rec =
            oracleRecordBytes(oracleTime(i, writes && isWrite(writes, i)), trace.pages[trace.refs[i]], 1, nextAccess);
        block.insert(block.end(), rec.begin(), rec.end());
        if (block.size() == RECORDS_AT_ONCE * 24 || i + 1 == n) {
            putBytes(out, reinterpret_cast<const char *>(block.data()), block.size());
            block.clear();
        }
        releaseWritten(trace, next.data(), i);
    }
}

void putCsv(OutputStream &out, const Trace &trace)
{
    const std::uint64_t *writes = hasWrites(trace) ? trace.writes.data() : nullptr;
    static const char header[] = "id,op\n";
    putBytes(out, header, sizeof header - 1);
    std::string line;
    for (std::size_t i = 0; i < trace.refs.size(); i++) {
        std::uint32_t id = trace.refs[i];
        line.clear();
        if (trace.keys.empty())
            appendNumber(line, trace.pages[id]);
        else
            line += csvQuoted(trace.keys[id]);
        line += writes && isWrite(writes, i) ? ",W\n" : ",R\n";
        putBytes(out, line.data(), line.size());
        releaseWritten(trace, nullptr, i);
    }
}

} // namespace

void writeTrace(const std::string &path, const Trace &trace, TraceWriteFormat format)
{
    writeWholeOutput(path, [&](OutputStream &out) {
        switch (format) {
        case TraceWriteFormat::text:
            return putText(out, trace);
        case TraceWriteFormat::oracle:
            return putOracle(out, trace);
        case TraceWriteFormat::csv:
            return putCsv(out, trace);
        }
    });
}

void writeTextTrace(const std::string &path, const Trace &trace)
{
    writeTrace(path, trace, TraceWriteFormat::text);
}

std::array<unsigned char, 24> oracleRecordBytes(std::uint32_t time, std::uint64_t id, std::uint32_t size,
                                                std::int64_t nextAccess)
{
    std::array<unsigned char, 24> rec{};
    auto put = [&](std::size_t at, std::uint64_t value, int bytes) {
        for (int b = 0; b < bytes; b++)
            rec[at + static_cast<std::size_t>(b)] = static_cast<unsigned char>(value >> (8 * b));
    };
    put(0, time, 4);
    put(4, id, 8);
    put(12, size, 4);
    put(16, static_cast<std::uint64_t>(nextAccess), 8);
    return rec;
}
