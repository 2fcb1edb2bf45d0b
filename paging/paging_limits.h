// Limits of the workbench, one per line.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t MAX_REFERENCES = 0xFFFFFFF0u;    // dense ids and positions fit in 32 bits
constexpr std::uint32_t MAX_FRAMES = 0xFFFFFFF0u;        // largest frame count accepted
constexpr std::size_t MAX_FRAME_COUNTS = 100000;         // entries of one expanded --frames list
constexpr std::uint64_t MAX_STEP_FRAMES = 10000;         // frames a step table shows a column for
constexpr std::size_t MAX_TOKEN_SHOWN = 40;              // characters of a bad token quoted in an error
constexpr std::size_t READ_BLOCK = std::size_t{1} << 20; // bytes read from a trace file at a time
