// The small pieces of text the command line and generator specs are made of.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A whole decimal number that fits in 64 bits (digits only: no sign, no
// space); false otherwise.
bool parseDecimal(const std::string &text, std::uint64_t *out);

// text cut at every sep; an empty text gives one empty part.
std::vector<std::string> splitOn(const std::string &text, char sep);
