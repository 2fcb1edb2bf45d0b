// Limits of the Python module, one per line.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t ARRAY_BATCH = 65536; // pages of an array converted and appended at a time
// Frame cells of a step table built as Python objects (steps x frame
// columns): a table is for reading, and each cell costs tens of bytes.
constexpr std::uint64_t MAX_STEP_CELLS = std::uint64_t{1} << 24;
