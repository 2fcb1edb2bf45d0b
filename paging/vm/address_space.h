// The sizes that address translation works with: an address space, its
// pages and physical memory, each a power of two of bytes.
#pragma once

#include <cstdint>
#include <string>

// text, a size as parseByteSize reads it ("16k", "4096"), for option: a
// power of two from least to most bytes. A usage error naming option and
// the rule otherwise.
std::uint64_t powerOfTwoSize(const std::string &option, const std::string &text, std::uint64_t least,
                             std::uint64_t most);

// The exponent of value, a power of two: log2(value).
unsigned log2Exact(std::uint64_t value);

// bytes as the shortest binary-multiple text that parseByteSize reads back:
// "16k", "1g", "4096" where no multiple divides it.
std::string sizeText(std::uint64_t bytes);
