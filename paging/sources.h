// Where references come from: page arguments, text and oracle trace files,
// and the generators. Each fills a Trace (dense ids) as it reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "trace.h"

// Maps each value read to its page: value / divisor (1 for pages).
struct ValueMap {
    std::uint64_t divisor = 1;
};

// Incremental parser of the text trace format: non-negative decimal integers
// up to 2^64 - 1 separated by white space, '#' starting a comment to the end
// of the line. Feed it the input in pieces of any size, then finish.
struct TextTraceParser {
    std::string name;  // file name for messages
    ValueMap map;
    Trace trace;
    PageMap pages;
    std::uint64_t line = 1;
    std::uint64_t tokenLine = 1;
    std::uint64_t value = 0;
    std::string token;  // the current token's first characters, for messages
    bool inToken = false;
    bool inComment = false;
    bool bad = false;       // current token has a non-digit
    bool overflow = false;  // current token exceeds 2^64 - 1
    std::vector<std::uint64_t> pending;  // values read, not yet in trace
};

TextTraceParser makeTextParser(const std::string &name, ValueMap map);

// Consumes size bytes. Fails with an input error naming name:line on a token
// that is not a page number or is too large.
void feedText(TextTraceParser &p, const char *data, std::size_t size);

// Ends the input and returns the trace; an empty one is an error.
Trace finishText(TextTraceParser &p);

// Reads a text trace from path ("-" for standard input); observer, if any,
// is told of the references as they come.
Trace readTextTrace(const std::string &path, ValueMap map, TraceObserver observer = {});

// The trace a reader built, unless it is empty: an input error naming name.
Trace nonEmptyTrace(Trace &trace, const std::string &name);

constexpr std::size_t ORACLE_RECORD = 24;  // bytes of one oracle record

// Incremental reader of oracle records, fed in pieces of any size.
struct OracleReader {
    std::string name;
    ValueMap map;
    Trace trace;
    PageMap pages;
    unsigned char partial[ORACLE_RECORD];  // a record split between pieces
    std::size_t partialSize = 0;
    std::uint64_t offset = 0;  // bytes consumed so far
};

OracleReader makeOracleReader(const std::string &name, ValueMap map);
void feedOracle(OracleReader &r, const unsigned char *data, std::size_t size);

// Ends the input: fails on a truncated record (naming its byte offset) or
// an empty trace.
Trace finishOracle(OracleReader &r);

// Reads an oracle trace: packed little-endian records of uint32 timestamp,
// uint64 object id, uint32 size, int64 next access (24 bytes); the id is the
// page. A path ending in ".zst" is read as a zstd stream.
Trace readOracleTrace(const std::string &path, ValueMap map, TraceObserver observer = {});

// The page arguments: each must be a decimal page number.
Trace tracePageArguments(const std::vector<std::string> &args, ValueMap map);

// A generated workload from a spec such as "lab:17" or "uniform:1000:50".
// seedUsed is set to the seed a lab workload without SEED took from the
// clock. Fails with a usage error on a bad spec.
Trace generateTrace(const std::string &spec, std::optional<std::uint64_t> *seedUsed);

// Writes the trace as a text trace, one page a line, to path, replacing it
// only once the whole file is written.
void writeTextTrace(const std::string &path, const Trace &trace);
