// Limits of the workbench's core, one per line.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t MAX_REFERENCES = 0xFFFFFFF0u;           // dense ids and positions fit in 32 bits
constexpr std::uint32_t MAX_FRAMES = 0xFFFFFFF0u;               // largest frame count accepted
constexpr std::size_t MAX_STREAMED_RUNS = 4;                    // runs that follow a long read, a thread each
constexpr std::uint64_t ZIPF_TABLE_PAGES = 1u << 20;            // zipf tabulates up to max(N, this) pages
constexpr std::size_t LRU_STREAM_WINDOW = std::size_t{1} << 26; // ids an LRU run over batches holds at most
constexpr std::size_t STOP_SLICE = std::size_t{1} << 16;        // references a pass takes between checks for a stop
