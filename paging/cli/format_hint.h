// A hint for a trace read in the wrong format: a text read that fails on a
// file whose bytes look like another format's.
#pragma once

#include <cstdint>
#include <string>

#include "cli/options.h"

constexpr std::uint64_t FORMAT_SNIFF_BYTES = 4096;                  // content searched for binary bytes
constexpr std::uint64_t MAX_SIZED_CONTENT = std::uint64_t{1} << 30; // compressed content counted to test its size

// "looks like an oracle trace: --format oracle" where o read its trace as
// text (not from standard input, nor with --keys string), message is an
// error about that trace's content, and the file looks like an oracle
// trace: a byte no text holds (a control byte other than white space)
// within its first FORMAT_SNIFF_BYTES of content, and a content size that
// is a multiple of ORACLE_RECORD (a compressed content past
// MAX_SIZED_CONTENT is not sized). Else empty. Reads only a regular file,
// and fails with nothing: a file that cannot be read gets no hint.
std::string formatHint(const Options &o, const std::string &message);
