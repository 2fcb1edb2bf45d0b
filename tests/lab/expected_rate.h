// The rate replsim prints for a fault count, worked out independently of
// its code.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

// The rate text for a fault count: the exact value of the single-precision
// quotient, rounded to two decimals with halves to even, in integers.
inline std::string expectedRate(int count)
{
    float rate = static_cast<float>(count) / 320.0f;
    int exponent = 0;
    float fraction = std::frexp(rate, &exponent);
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 24));
    int shift = 24 - exponent; // rate == mantissa / 2^shift
    std::uint64_t scaled = mantissa * 100;
    std::uint64_t hundredths = scaled >> shift;
    std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && hundredths % 2 == 1))
        hundredths++;
    char text[16];
    std::snprintf(text, sizeof text, "%d.%02d", static_cast<int>(hundredths / 100), static_cast<int>(hundredths % 100));
    return text;
}
