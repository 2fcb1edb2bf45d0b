// Reading a whole input, a file or standard input, in large pieces: plain
// reads (a trace that shrinks while it is read simply ends sooner), and a
// path ending in ".zst", or an input that opens with a zstd frame's magic
// number, decompressed as a zstd stream, for every format.
// The frames of a large .zst file that state their content size (as
// paging's own do) are decompressed side by side on several cores, and
// each is handed on whole or, when it is broken, not at all; any other
// frame, and everything after it, is decompressed as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/progress.h"

constexpr std::size_t READ_BLOCK = std::size_t{1} << 20; // bytes read from a file at a time

struct InputFile {
    std::string path; // "-" for standard input
    std::string name; // for messages
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file{nullptr, nullptr};
    std::uint64_t size = 0;  // of a regular file; 0 when not known
    bool compressed = false; // read through the zstd decoder
    std::string head;        // bytes read from file before its content is, handed on first
};

// What one complete read of an input saw: its bytes as read from the file
// and their XXH3-64 hash, and for a ".zst" file also the decompressed
// content's (for a plain file the content is the file: the same figures).
struct InputDigest {
    std::string path; // as opened; "-" for standard input
    std::string name; // for messages
    bool compressed = false;
    std::uint64_t bytes = 0; // read from the file
    std::uint64_t hash = 0;  // XXH3-64 of those bytes, seed 0
    std::uint64_t contentBytes = 0;
    std::uint64_t contentHash = 0;
};

// The bytes a zstd frame opens with (its magic number, little-endian).
constexpr char ZSTD_MAGIC[] = "\x28\xB5\x2F\xFD";

// Opens path ("-": standard input); fails with an input error. The input is
// compressed when its name ends in ".zst" or its first bytes are
// ZSTD_MAGIC: those are read to see, and a file of known size is put back
// at its start, any other input keeping them in head.
InputFile openInputFile(const std::string &path);

// The size of the regular file at path, found without opening it; nothing
// for "-" and for any other path (a FIFO, a device, one that is not there).
std::optional<std::uint64_t> regularFileSize(const std::string &path);

// Whether paths a and b ("-": standard input) are one input that can be
// read only once: both "-", or one file that is no regular file (standard
// input, a FIFO, a device), which a second read would find empty or wait
// on for a writer that never comes.
bool sameStreamInput(const std::string &a, const std::string &b);

// Hands the whole (decompressed) content to sink, in order, in pieces of any
// size, on the calling thread, reporting the bytes read to progress, and
// hashes it as it goes: once
// the input has been read to its end, lastInputDigest() tells of it. Fails
// with an input error naming the file.
void readAll(InputFile &in, Progress *progress, const std::function<void(const char *, std::size_t)> &sink);

// The whole content of in, as readAll reads it, of at most most bytes:
// tooLarge, which must throw, is called once it would pass them.
std::string readAllText(InputFile &in, std::size_t most, const std::function<void()> &tooLarge);

struct MappedFile;

// A block of content that readAllHeld lends: data[0 .. size) is the
// content, and stays there while any copy of data lives. A block of a
// mapped file (mapped set) may lose its bytes should the file be cut short
// meanwhile: heldIntact says whether it still held them once they were read.
struct HeldBlock {
    std::shared_ptr<const char> data;
    std::size_t size = 0;
    const MappedFile *mapped = nullptr;
};

// Whether block's bytes, once read, were the file's.
bool heldIntact(const HeldBlock &block);

// The error of a read whose mapped file lost bytes under it: cut short, or
// a page that could not be read.
[[noreturn]] void shrankWhileRead(const std::string &name);

// readAll, but the content comes in blocks (never empty) that take may keep
// past its return: a plain file read ahead in the very blocks it was read
// into, any other input copied into blocks of READ_BLOCK bytes.
void readAllHeld(InputFile &in, Progress *progress, const std::function<void(HeldBlock &&)> &take);

// Least file size read ahead on threads of its own: a whole run over the
// 240 MB z.oracle read sequentially (-p lru) took 153 ms against 175 without,
// over the 86 MB zw.oracle.zst 209 against 329.
constexpr std::uint64_t AHEAD_FROM = std::uint64_t{16} << 20;
// Threads that read a regular file read ahead with pread where it cannot be
// mapped: with mapping off, a whole run over the 240 MB z.oracle took 146 ms
// with one against 179 with four (z.txt: 122 against 132), so one it is.
constexpr unsigned PREAD_READERS = 1;
constexpr std::size_t PREAD_DEPTH = 4;                    // blocks each of them reads ahead at most
constexpr std::size_t FRAME_HOLD = std::size_t{32} << 20; // compressed bytes held while a zstd frame's end is sought
constexpr std::size_t FRAMES_AT_ONCE = std::size_t{32} << 20; // content of the zstd frames decompressed side by side

// The least size of a regular file that readAll reads ahead of the sink,
// a few blocks at a time (when more than one core is usable): a plain file
// mapped (or read with pread on PREAD_READERS threads), a .zst's compressed
// bytes on one thread and its content on another:
// AHEAD_FROM unless a test sets it lower.
std::uint64_t readAheadFrom() noexcept;
void setReadAheadFrom(std::uint64_t bytes) noexcept;

// The digest of the input that readAll last read to its end in this
// process, or nothing before the first; a read that fails leaves it as it
// was. Safe from any thread.
std::optional<InputDigest> lastInputDigest();
