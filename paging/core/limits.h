// Limits of the workbench's core, one per line.
#pragma once

#include <cstdint>

constexpr std::uint32_t MAX_REFERENCES = 0xFFFFFFF0u; // dense ids and positions fit in 32 bits
constexpr std::uint32_t MAX_FRAMES = 0xFFFFFFF0u;     // largest frame count accepted
