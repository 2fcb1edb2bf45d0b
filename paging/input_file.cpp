/*
 * Opens a file or standard input and pushes its bytes, in order, to a caller's callback.
 * openInputFile records a size only for what it can measure, and readAll uses that size both as
 * the progress total and to decide whether mapping is worth trying. When mapping is refused,
 * buffered reads take over from the start.
 */
#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "error.h"
#include "paging_limits.h"
#include "progress.h"

#ifndef _WIN32
#include <sys/mman.h>
#include <sys/stat.h>
#endif

namespace {

// Deleter for stdin, so that dropping the InputFile leaves the process's stream open.
int keepOpen(std::FILE *)
{
    return 0;
}

[[noreturn]] void readFailed(const InputFile &in)
{
    inputError("cannot read " + in.name + ": " + std::strerror(errno));
}

// Maps a regular file and hands it over a block at a time; false when the
// file cannot be mapped, having consumed nothing.
bool readMapped(InputFile &in, const std::function<void(const char *, std::size_t)> &sink)
{
#ifdef _WIN32
    (void)in;
    (void)sink;
    return false;
#else
    // Size 0 covers standard input, pipes and empty files; mmap rejects a zero length, so these go
    // to the block loop.
    if (in.size == 0 || in.size > SIZE_MAX)
        return false;
    auto length = static_cast<std::size_t>(in.size);
    void *map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fileno(in.file.get()), 0);
    if (map == MAP_FAILED)
        return false;
    madvise(map, length, MADV_SEQUENTIAL | MADV_WILLNEED);
    // Unmaps on every way out, including an exception thrown by sink.
    struct Unmap {
        void *at;
        std::size_t length;
        ~Unmap() { munmap(at, length); }
    } unmap{map, length};
    const char *data = static_cast<const char *>(map);
    for (std::size_t done = 0; done < length;) {
        std::size_t piece = std::min(length - done, READ_BLOCK * 16);
        sink(data + done, piece);
        // Pages already parsed leave the resident set (the page cache keeps
        // them); pieces start page-aligned as READ_BLOCK is a page multiple.
        madvise(const_cast<char *>(data) + done, piece, MADV_DONTNEED);
        progressAdvance(piece);
        done += piece;
    }
    return true;
#endif
}

}  // namespace

InputFile openInputFile(const std::string &path)
{
    InputFile in;
    in.path = path;
    if (path == "-") {
        in.name = "standard input";
        in.file = {stdin, keepOpen};
        return in;
    }
    in.name = path;
    in.file = {std::fopen(path.c_str(), "rb"), std::fclose};
    if (!in.file)
        readFailed(in);
#ifndef _WIN32
    struct stat st;
    if (fstat(fileno(in.file.get()), &st) == 0) {
        // On POSIX systems fopen can open a directory for reading, and the failure would otherwise
        // surface only at the first read.
        if (S_ISDIR(st.st_mode))
            inputError("cannot read " + in.name + ": " + std::strerror(EISDIR));
        if (S_ISREG(st.st_mode))
            in.size = static_cast<std::uint64_t>(st.st_size);
    }
#else
    if (std::fseek(in.file.get(), 0, SEEK_END) == 0) {
        long size = std::ftell(in.file.get());
        // A failed ftell gives -1, which becomes 0, not known.
        in.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        std::rewind(in.file.get());
    }
#endif
    return in;
}

void readAll(InputFile &in, const std::function<void(const char *, std::size_t)> &sink)
{
    progressPhase(("reading " + in.name).c_str(), in.size);
    if (readMapped(in, sink))
        return;
    std::vector<char> buffer(READ_BLOCK);
    for (;;) {
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.file.get());
        progressAdvance(got);
        if (got > 0)
            sink(buffer.data(), got);
        // fread fills the buffer unless input ends or fails, so a slow pipe cannot stop the loop
        // early.
        if (got < buffer.size()) {
            if (std::ferror(in.file.get()))
                readFailed(in);
            return;
        }
    }
}
