// Writing a reference string back out as a text trace.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/trace.h"

// Writes the trace as a text trace, one page a line, to path (see
// writeWholeFile: whole or not at all; "-" is standard output).
void writeTextTrace(const std::string &path, const Trace &trace);

// One oracle record: little-endian uint32 timestamp, uint64 id, uint32 size,
// int64 next access (-1: none).
std::array<unsigned char, 24> oracleRecordBytes(std::uint32_t time, std::uint64_t id, std::uint32_t size,
                                                std::int64_t nextAccess);
