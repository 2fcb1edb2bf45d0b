// The line-oriented trace formats: one access per line, "ADDRESS R|W" (the
// teaching form), and the memory trace of valgrind's lackey tool.
#include <cstring>
#include <string_view>

#include "core/error.h"
#include "core/text.h"
#include "io/expansion.h"
#include "io/input_file.h"
#include "io/read_driver.h"
#include "io/readers.h"

namespace {

static_assert(EXPANDED_ALLOWANCE >= 2 * MAX_ACCESS_BYTES, "any input may hold a modify of the largest access");

// What the line formats share: the builder, the accesses waiting to be
// remapped, and where in the input the reader is.
struct LineReader {
    std::string name;
    std::uint64_t divisor = 1;
    bool instructions = true; // lackey: whether I lines are taken
    TraceBuilder builder;
    PendingRefs pending;
    std::uint64_t line = 0;    // of the line being parsed, from 1
    std::uint64_t through = 0; // bytes of the input through the line being parsed
    std::string carry;         // a line split between pieces
    ExpansionCount expanded;   // lackey: of the accesses
};

void emit(LineReader &r, std::uint64_t page, bool write)
{
    if (addPending(r.pending, page, write))
        flushPending(r.builder, r.pending);
}

[[noreturn]] void lineError(const LineReader &r, const std::string &why, std::string_view line)
{
    inputError(r.name + ":" + std::to_string(r.line) + ": " + why + ": " +
               quoteBytes(line.substr(0, MAX_TOKEN_SHOWN), MAX_TOKEN_SHOWN, line.size() > MAX_TOKEN_SHOWN));
}

// "ADDRESS R|W", the address decimal or 0x-prefixed hexadecimal; blank
// lines and '#' comments are skipped.
void parseRwLine(LineReader &r, std::string_view line)
{
    std::string_view text = trimmed(line.substr(0, line.find('#')), Blanks::spaceTabCr);
    if (text.empty())
        return;
    std::size_t gap = text.find_first_of(" \t");
    if (gap == std::string_view::npos)
        lineError(r, "expected ADDRESS R or ADDRESS W", line);
    std::string_view address = text.substr(0, gap);
    std::string_view kind = trimmed(text.substr(gap), Blanks::spaceTabCr);
    std::uint64_t value = 0;
    if (!parseAddressNumber(address, &value))
        lineError(r, "not an address", line);
    if (kind.size() != 1 || (kind[0] != 'R' && kind[0] != 'r' && kind[0] != 'W' && kind[0] != 'w'))
        lineError(r, "expected R or W after the address", line);
    emit(r, value / r.divisor, kind[0] == 'W' || kind[0] == 'w');
}

// A lackey line: "I  ADDR,SIZE" for an instruction fetch, " L ADDR,SIZE",
// " S ADDR,SIZE" and " M ADDR,SIZE" for a load, a store and a modify (a load
// then a store), the address in hexadecimal. Every other line (valgrind's
// "==" lines, the program's own output) is skipped.
void parseLackeyLine(LineReader &r, std::string_view line)
{
    char kind = 0;
    if (line.size() > 3 && line[0] == 'I' && line[1] == ' ' && line[2] == ' ')
        kind = 'I';
    else if (line.size() > 3 && line[0] == ' ' && line[2] == ' ' &&
             (line[1] == 'L' || line[1] == 'S' || line[1] == 'M'))
        kind = line[1];
    if (kind == 0)
        return;
    std::string_view access = trimmed(line.substr(3), Blanks::spaceTabCr);
    std::size_t comma = access.find(',');
    std::uint64_t address = 0, size = 0;
    if (comma == std::string_view::npos || !parseHex(access.substr(0, comma), &address))
        lineError(r, "not a lackey access (ADDRESS,SIZE in hexadecimal and decimal)", line);
    if (!parseDecimal(std::string(access.substr(comma + 1)), &size))
        lineError(r, "not a lackey access (ADDRESS,SIZE in hexadecimal and decimal)", line);
    if (size > MAX_ACCESS_BYTES)
        lineError(r, "access larger than " + std::to_string(MAX_ACCESS_BYTES) + " bytes", line);
    if (kind == 'I' && !r.instructions)
        return;
    // Every page the bytes [address, address + size) touch, in order; a
    // size of 0 touches the page of the address.
    std::uint64_t last = size == 0 ? address : address + (size - 1);
    if (last < address)
        lineError(r, "access runs past the end of the address space", line);
    std::uint64_t firstPage = address / r.divisor, lastPage = last / r.divisor;
    countExpanded(r.expanded, (lastPage - firstPage + 1) * (kind == 'M' ? 2 : 1), r.through, r.name, r.line);
    for (int pass = kind == 'M' ? 0 : 1; pass < 2; pass++) {
        bool write = kind == 'S' || (kind == 'M' && pass == 1);
        for (std::uint64_t page = firstPage;; page++) {
            emit(r, page, write);
            if (page == lastPage)
                break;
        }
    }
}

// Splits the pieces into lines and hands each to parse; a line that spans
// pieces is carried over whole.
template <class Parse> void feedLines(LineReader &r, const char *data, std::size_t size, Parse parse)
{
    const char *s = data, *end = data + size;
    while (s < end) {
        const void *nl = std::memchr(s, '\n', static_cast<std::size_t>(end - s));
        const char *stop = nl ? static_cast<const char *>(nl) : end;
        if (!nl) {
            r.carry.append(s, stop);
            if (r.carry.size() > MAX_LINE_BYTES) {
                r.line++;
                lineError(r, "line longer than " + std::to_string(MAX_LINE_BYTES) + " bytes", r.carry);
            }
            return;
        }
        r.line++;
        r.through += r.carry.size() + static_cast<std::size_t>(stop - s) + 1;
        if (r.carry.size() + static_cast<std::size_t>(stop - s) > MAX_LINE_BYTES)
            lineError(r, "line longer than " + std::to_string(MAX_LINE_BYTES) + " bytes",
                      r.carry.empty() ? std::string_view(s, static_cast<std::size_t>(stop - s)) : r.carry);
        if (r.carry.empty()) {
            parse(r, std::string_view(s, static_cast<std::size_t>(stop - s)));
        } else {
            r.carry.append(s, stop);
            parse(r, r.carry);
            r.carry.clear();
        }
        s = stop + 1;
    }
}

// Feeds size bytes to r, each line through Parse.
template <void (*Parse)(LineReader &, std::string_view)>
void feedWith(LineReader &r, const char *data, std::size_t size)
{
    feedLines(r, data, size, Parse);
}

// Ends the input: takes the line left open, remaps what is pending.
template <void (*Parse)(LineReader &, std::string_view)> void endLines(LineReader &r)
{
    if (!r.carry.empty()) {
        r.line++;
        r.through += r.carry.size();
        Parse(r, r.carry);
        r.carry.clear();
    }
    flushPending(r.builder, r.pending);
    if (!r.builder.trace.writes.empty())
        r.builder.trace.writes.resize((r.builder.trace.refs.size() + 63) / 64, 0);
}

template <void (*Parse)(LineReader &, std::string_view)> Trace finishLines(LineReader &r)
{
    endLines<Parse>(r);
    return finishTrace(r.builder, r.name);
}

// A chunk's end: its newlines, the line left open being the input's last.
template <void (*Parse)(LineReader &, std::string_view)> std::uint64_t endChunkLines(LineReader &r)
{
    const std::uint64_t lines = r.line;
    endLines<Parse>(r);
    return lines;
}

void resumeLines(LineReader &r, std::uint64_t linesBefore)
{
    r.line = linesBefore;
}

TraceBuilder &linesBuilder(LineReader &r)
{
    return r.builder;
}

LineReader makeLineReader(const std::string &name, std::uint64_t divisor, const BuildHooks &hooks)
{
    LineReader r;
    r.name = name;
    r.divisor = divisor;
    r.builder.consumer = hooks.consumer;
    r.builder.sample = hooks.sample;
    r.pending.pages.reserve(PENDING_REFS);
    return r;
}

LineReader makeWholeRw(const std::uint64_t &divisor, const std::string &name, const BuildHooks &hooks)
{
    return makeLineReader(name, divisor, hooks);
}

LineReader makeChunkRw(const std::uint64_t &divisor, const std::string &name, const ChunkStart &start)
{
    return makeLineReader(name, divisor, BuildHooks{nullptr, {}, start.sample});
}

// What a lackey read is given.
struct LackeyConfig {
    std::uint64_t pageSize;
    bool instructions;
    ExpansionLimit limit;
};

LineReader makeWholeLackey(const LackeyConfig &c, const std::string &name, const BuildHooks &hooks)
{
    LineReader r = makeLineReader(name, c.pageSize, hooks);
    r.instructions = c.instructions;
    r.expanded = makeExpansionCount(c.limit);
    return r;
}

// Each line of the teaching form stands alone, so its chunks are cut at
// line ends; it parses slower a byte than a text trace, so its chunks pay
// from two cores. Work fed along overlaps a sequential read, as for text.
const ReadFormat<std::uint64_t, LineReader> RW_FORMAT{
    .shape = FormatShape{.cut = ChunkCut::newline, .chunks = true, .groups = true, .consumerKeepsSequential = true},
    .make = makeWholeRw,
    .feed = feedWith<parseRwLine>,
    .finish = finishLines<parseRwLine>,
    .builder = linesBuilder,
    .makeChunk = makeChunkRw,
    .endChunk = endChunkLines<parseRwLine>,
    .resume = resumeLines,
};

// A lackey trace is read sequentially: the count of the pages its accesses
// touch runs from line to line, and its error names the line where the
// count passes the limit, which a chunk cannot know.
const ReadFormat<LackeyConfig, LineReader> LACKEY_FORMAT{
    .shape = FormatShape{.cut = ChunkCut::none},
    .make = makeWholeLackey,
    .feed = feedWith<parseLackeyLine>,
    .finish = finishLines<parseLackeyLine>,
    .builder = linesBuilder,
};

} // namespace

const FormatShape &rwFormatShape()
{
    return RW_FORMAT.shape;
}

const FormatShape &lackeyFormatShape()
{
    return LACKEY_FORMAT.shape;
}

Trace readRwTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks)
{
    return readTrace(RW_FORMAT, divisor, path, hooks);
}

Trace readRwTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks, const ChunkPlan &plan)
{
    return readTrace(RW_FORMAT, divisor, path, hooks, plan);
}

Trace readLackeyTrace(const std::string &path, std::uint64_t pageSize, bool instructions, const BuildHooks &hooks,
                      const ExpansionLimit &limit)
{
    return readTrace(LACKEY_FORMAT, LackeyConfig{pageSize, instructions, limit}, path, hooks);
}
