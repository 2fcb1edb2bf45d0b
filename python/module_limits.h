// Limits of the Python module, one per line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

constexpr std::size_t ARRAY_BATCH = 65536;            // pages of an array converted and appended at a time
constexpr std::chrono::milliseconds SIGNAL_POLL{100}; // how often a call waiting for its work checks for signals
// Work (references x passes over them) that ends within milliseconds, and
// so runs on the calling thread, a thread of its own costing more.
constexpr std::uint64_t INLINE_WORK = std::uint64_t{1} << 20;
// Frame cells of a step table built as Python objects (steps x frame
// columns): a table is for reading, and each cell costs tens of bytes.
constexpr std::uint64_t MAX_STEP_CELLS = std::uint64_t{1} << 24;
