// Reading a whole input file, or standard input, in large pieces: a regular
// file is mapped into memory where the platform allows, anything else read
// in blocks. Shows reading progress.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

struct InputFile {
    std::string path;  // "-" for standard input
    std::string name;  // for messages
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file{nullptr, nullptr};
    std::uint64_t size = 0;  // of a regular file; 0 when not known
};

// Opens path ("-": standard input); fails with an input error.
InputFile openInputFile(const std::string &path);

// Hands the whole content to sink, in order, in pieces of any size.
void readAll(InputFile &in, const std::function<void(const char *, std::size_t)> &sink);
