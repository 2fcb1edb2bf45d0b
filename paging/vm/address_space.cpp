#include "vm/address_space.h"

#include "core/error.h"
#include "core/text.h"

std::uint64_t powerOfTwoSize(const std::string &option, const std::string &text, std::uint64_t least,
                             std::uint64_t most)
{
    std::uint64_t value = 0;
    if (!parseByteSize(text, &value) || value < least || value > most || (value & (value - 1)) != 0)
        usageError(option + " must be a power of two from " + sizeText(least) + " to " + sizeText(most) +
                   " bytes (a number with k, m or g for KiB, MiB, GiB), not " + quoteBytes(text));
    return value;
}

unsigned log2Exact(std::uint64_t value)
{
    unsigned bits = 0;
    while (value > 1) {
        value >>= 1;
        bits++;
    }
    return bits;
}

std::string sizeText(std::uint64_t bytes)
{
    static const char units[] = {'g', 'm', 'k'};
    for (int i = 0; i < 3; i++) {
        unsigned shift = 30 - 10 * static_cast<unsigned>(i);
        std::uint64_t unit = std::uint64_t{1} << shift;
        if (bytes >= unit && bytes % unit == 0)
            return std::to_string(bytes >> shift) + units[i];
    }
    return std::to_string(bytes);
}
