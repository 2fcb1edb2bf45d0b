// The next-use table that OPT and the step simulator read.
#pragma once

#include <cstdint>

#include "core/big_alloc.h"
#include "core/trace.h"

// next[i] = the least j > i with refs[j] == refs[i], or n when there is none;
// one backward pass, which throws WorkStopped between its slices once
// refs.stop is true.
SpillVector<std::uint32_t> nextUses(const RefView &refs);
