// Reading a whole input, a file or standard input, in large pieces: plain
// reads (a trace that shrinks while it is read simply ends sooner), and a
// path ending in ".zst" decompressed as a zstd stream, for every format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "core/progress.h"

constexpr std::size_t READ_BLOCK = std::size_t{1} << 20; // bytes read from a file at a time

struct InputFile {
    std::string path; // "-" for standard input
    std::string name; // for messages
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file{nullptr, nullptr};
    std::uint64_t size = 0;  // of a regular file; 0 when not known
    bool compressed = false; // read through the zstd decoder
};

// Opens path ("-": standard input); fails with an input error.
InputFile openInputFile(const std::string &path);

// Hands the whole (decompressed) content to sink, in order, in pieces of any
// size, reporting the bytes read to progress. Fails with an input error
// naming the file.
void readAll(InputFile &in, Progress *progress, const std::function<void(const char *, std::size_t)> &sink);
