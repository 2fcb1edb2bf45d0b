// The project's pseudo-random generator, fixed so that generated traces and
// the random policy are the same on every platform and library:
// SplitMix64 (Steele, Lea and Flood, 2014) -- the state advances by the
// constant 0x9E3779B97F4A7C15 and each output is that state through the
// finaliser below. Bounded draws use Lemire's multiply-and-reject, so they
// are exactly uniform.
#pragma once

#include <cstdint>

struct Rng {
    std::uint64_t state;
};

inline Rng makeRng(std::uint64_t seed)
{
    return Rng{seed};
}

inline std::uint64_t rngNext(Rng &r)
{
    std::uint64_t z = (r.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The 128-bit product a * b as its high and low 64-bit halves.
inline void mul128(std::uint64_t a, std::uint64_t b, std::uint64_t *hi, std::uint64_t *lo)
{
    std::uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    std::uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
    std::uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
    *lo = (mid << 32) | (ll & 0xFFFFFFFFu);
    *hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
}

// A value in [0, bound), bound >= 1: the high half of draw * bound, drawing
// again while the low half falls in the biased zone.
inline std::uint64_t rngBelow(Rng &r, std::uint64_t bound)
{
    std::uint64_t hi, lo;
    mul128(rngNext(r), bound, &hi, &lo);
    if (lo < bound) {
        std::uint64_t threshold = (0 - bound) % bound;
        while (lo < threshold)
            mul128(rngNext(r), bound, &hi, &lo);
    }
    return hi;
}

// A double in [0, 1) with 53 random bits.
inline double rngUnit(Rng &r)
{
    return static_cast<double>(rngNext(r) >> 11) * 0x1.0p-53;
}
