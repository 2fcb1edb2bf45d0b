// The readers of references: page arguments, text traces and oracle traces.
// Each fills a TraceBuilder (dense ids) as it reads; every format is read
// from files, standard input ("-") and ".zst" files alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/trace.h"
#include "io/expansion.h"

struct ChunkPlan;
struct FormatShape;

constexpr std::size_t MAX_TOKEN_SHOWN = 40;                        // bytes of a bad token quoted in an error
constexpr std::size_t ORACLE_RECORD = 24;                          // bytes of one oracle record
constexpr std::uint32_t ORACLE_WRITE_BIT = 0x80000000u;            // flipped in a write's oracle timestamp
constexpr std::size_t MAX_LINE_BYTES = 4096;                       // of one line of the line-oriented formats
constexpr std::uint64_t MAX_ACCESS_BYTES = std::uint64_t{1} << 20; // of one lackey access

// Incremental parser of the text trace format: non-negative decimal integers
// up to 2^64 - 1 separated by white space, '#' starting a comment to the end
// of the line. A number may carry a suffix: w (or W) for a write, r (or R)
// for a read, which is also what a bare number is. Feed it the input in pieces of any size, then finish. A token
// fails at its first byte that cannot belong to a page number: nothing after
// it is parsed, and at most MAX_TOKEN_SHOWN more bytes are read, to quote the
// token whole where it is short.
struct TextTraceParser {
    std::string name;          // file name for messages
    std::uint64_t divisor = 1; // page = value / divisor
    TraceBuilder builder;
    std::uint64_t line = 1;
    std::uint64_t value = 0; // of the token open across pieces
    std::string token;       // its first bytes, for messages
    bool inToken = false;
    bool inComment = false;
    char suffix = 0;     // of the open token: 0 while it has none
    std::string failure; // why the open token failed; empty while none has
    PendingRefs pending; // values read, not yet divided or in the trace
};

TextTraceParser makeTextParser(const std::string &name, std::uint64_t divisor, RefConsumer consumer = {});

// Consumes size bytes. Fails with an input error naming name:line on a token
// that is not a page number or is too large.
void feedText(TextTraceParser &p, const char *data, std::size_t size);

// Ends the input and returns the trace; an empty one is an error.
Trace finishText(TextTraceParser &p);

// How each format's read may be cut (io/read_driver.h), for a caller that
// asks how a read will go before it starts.
const FormatShape &textFormatShape();
const FormatShape &oracleFormatShape();
const FormatShape &rwFormatShape();
const FormatShape &lackeyFormatShape();
const FormatShape &keyTextFormatShape();

// Reads a text trace from path ("-" for standard input), as the read driver
// chooses (io/read_driver.h).
Trace readTextTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks = {});

// The same under plan (io/parallel_read.h), which may force chunks on small
// files; the trace and any error are those of the sequential read.
Trace readTextTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks, const ChunkPlan &plan);

// The timestamp of the oracle record at position (its index in the file,
// from 0; below 2^32) that marks it a read or a write: the position, with
// ORACLE_WRITE_BIT flipped for a write. A record is a write exactly when its
// timestamp is oracleTime(position, true), so records timed by their
// position alone (every one written before writes were kept) and other
// tools' timestamps read as reads; a reader that knows no writes sees a
// write's timestamp 2^31 off.
inline std::uint32_t oracleTime(std::uint64_t position, bool write)
{
    const std::uint32_t time = static_cast<std::uint32_t>(position);
    return write ? time ^ ORACLE_WRITE_BIT : time;
}

// Incremental reader of oracle records (packed little-endian uint32
// timestamp, uint64 object id, uint32 size, int64 next access; the id is the
// page, the timestamp tells a write as oracleTime has it), fed in pieces of
// any size.
struct OracleReader {
    std::string name;
    std::uint64_t divisor = 1;
    TraceBuilder builder;
    unsigned char partial[ORACLE_RECORD] = {}; // a record split between pieces
    std::size_t partialSize = 0;
    std::uint64_t offset = 0;   // bytes consumed so far
    std::uint64_t position = 0; // in the file, of the next record to be whole
};

OracleReader makeOracleReader(const std::string &name, std::uint64_t divisor, RefConsumer consumer = {});
void feedOracle(OracleReader &r, const unsigned char *data, std::size_t size);

// Ends the input: fails on a truncated record (naming its byte offset) or
// an empty trace.
Trace finishOracle(OracleReader &r);

Trace readOracleTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks = {});

// The same, a long file read in groups of chunks as plan (io/parallel_read.h)
// allows; the trace and any error are those of the sequential read.
Trace readOracleTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks, const ChunkPlan &plan);

// A trace of one access per line, "ADDRESS R|W": the address decimal or
// 0x-prefixed hexadecimal, page = address / divisor; blank lines and '#'
// comments skipped. Errors name the file and line.
Trace readRwTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks = {});

// The same under plan, as readTextTrace's.
Trace readRwTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks, const ChunkPlan &plan);

// The output of valgrind --tool=lackey --trace-mem=yes: every page of
// pageSize bytes an access touches, in address order; a store writes, a
// modify reads every page and then writes every page, loads and
// instruction fetches read (taken only when instructions is set). Lines
// of other kinds are skipped; a malformed access line is an error naming
// the file and line, and so is the usage error of accesses that touch more
// pages, all told, than limit allows (expansionError).
Trace readLackeyTrace(const std::string &path, std::uint64_t pageSize, bool instructions, const BuildHooks &hooks = {},
                      const ExpansionLimit &limit = {});

// The page arguments: each holds one or more decimal page numbers, with a
// suffix as in a text trace, separated by commas or white space ("7,0w,1",
// "7, 0, 1", "7,"); a usage error names the first argument that holds a
// word that is not one, two commas with none between them, or no page.
Trace tracePageArguments(const std::vector<std::string> &args, std::uint64_t divisor);
