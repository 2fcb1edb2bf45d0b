// Writing a reference string back out as a trace: text, oracle or csv, each
// zstd-compressed when the file's name ends in ".zst".
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/trace.h"

enum class TraceWriteFormat { text, oracle, csv };

// Writes the trace to path in format (see writeWholeOutput: whole or not at
// all; "-" is standard output; a ".zst" name is compressed):
//   text    one page a line, a write carrying a w ("7w");
//   oracle  one 24-byte record a reference (oracleRecordBytes): timestamp
//           the reference's position, with bit 31 flipped for a write
//           (oracleTime), id the page, size 1, next access the position of
//           the page's next reference or -1;
//   csv     a header "id,op", then "PAGE,R" or "PAGE,W" a reference, PAGE
//           quoted as RFC 4180 has it where it must be.
// A trace of string keys writes its keys in csv; text and oracle, which hold
// numbers only, write its dense ids (pages[id] == id).
void writeTrace(const std::string &path, const Trace &trace, TraceWriteFormat format);

// writeTrace in the text format.
void writeTextTrace(const std::string &path, const Trace &trace);

// One oracle record: little-endian uint32 timestamp, uint64 id, uint32 size,
// int64 next access (-1: none).
std::array<unsigned char, 24> oracleRecordBytes(std::uint32_t time, std::uint64_t id, std::uint32_t size,
                                                std::int64_t nextAccess);
