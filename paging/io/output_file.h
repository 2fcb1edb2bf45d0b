// Output files that never appear half-written.
//
// A regular file (or one that does not exist yet) is written whole or not at
// all: to a temporary file in its folder, renamed over it once complete,
// with the mode of the file it replaces (a new file gets 0666 less the
// umask). A symlink is followed, and its target written so; a device or FIFO
// is written straight through, as it cannot be replaced. "-" is standard
// output. A temporary file is removed on SIGINT, SIGTERM, SIGHUP and SIGPIPE
// (paging itself ignores SIGPIPE, so that a lost reader is a write error).
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

constexpr int FIFO_READER_WAIT_MS = 10000;        // how long a FIFO written to waits for a reader, unless set
constexpr int MAX_FIFO_READER_WAIT_MS = 86400000; // the longest wait that may be set: a day

struct ZSTD_CCtx_s;
struct FramePress;

// Sets how long a FIFO written to waits for a reader, in milliseconds
// (0 to MAX_FIFO_READER_WAIT_MS); FIFO_READER_WAIT_MS until set.
void setFifoReaderWait(int ms) noexcept;

// Writes path with write(file), or leaves it as it was: an input/output
// error names path. write may throw; the temporary file is then removed.
void writeWholeFile(const std::string &path, const std::function<void(std::FILE *)> &write);

// writeWholeFile for a file a folder holds as its own: whatever is at path
// (a symlink, a FIFO, a device, a file), a temporary file beside it is
// renamed over that name, so that nothing is ever written through it. A
// regular file keeps its mode; anything else is replaced by a file of 0666
// less the umask. A folder at path is an error.
void replaceWholeFile(const std::string &path, const std::function<void(std::FILE *)> &write);

// Makes path, a file that the run makes and removes itself, removed as well
// should SIGINT, SIGTERM, SIGHUP or SIGPIPE end the run before it does
// (whether or not the file exists by then). One such file at a time: a new
// path takes the place of the last, and "" forgets it. As with the temporary
// files, a path of 4096 bytes or more is not watched.
void removeOnSignal(const std::string &path);

// Bytes on their way into an output file, gathered into blocks and, for a
// file whose name ends in ".zst", compressed (level 3) as a zstd stream of
// frames of ZSTD_FRAME_CONTENT bytes of content each (the last may hold
// fewer), each frame stating its content size, so that a reader can
// decompress frames side by side. With more than one core, the frames are
// compressed side by side on up to PRESS_WORKERS threads (one core is left
// to the writer) and written in order.
struct OutputStream {
    std::FILE *file = nullptr;
    ZSTD_CCtx_s *zstd = nullptr; // set while compressing
    FramePress *press = nullptr; // where set, compresses the frames side by side
    std::vector<char> pending;   // bytes not yet handed on; fewer than blockOf(*this) between calls
    std::vector<char> packed;    // zstd's output, when compressing
    bool framed = false;         // a zstd frame has been written
};

constexpr std::size_t OUTPUT_BLOCK = std::size_t{1} << 16;       // bytes gathered before they are handed on
constexpr std::size_t ZSTD_FRAME_CONTENT = std::size_t{4} << 20; // content of a written zstd frame
constexpr unsigned PRESS_WORKERS = 8;                            // most threads that compress frames side by side

// Appends size bytes to the output. A failed write throws std::system_error.
void putBytes(OutputStream &out, const char *data, std::size_t size);

// Whether an output of this name is compressed: it ends in ".zst".
bool compressesOutput(const std::string &path);

// Whether this build writes zstd-compressed files.
bool canCompressOutput();

// writeWholeFile through an OutputStream: write(stream) puts the content,
// which is compressed when compressesOutput(path); the file is still whole or
// untouched. Fails with an input error for a ".zst" name in a build without
// zstd, before the file is touched.
void writeWholeOutput(const std::string &path, const std::function<void(OutputStream &)> &write);

// Whether two output paths name the same file: the same text, the same
// existing regular file, or the same name in the same folder once symlinks
// are followed ("X" and "./X"); "-" is the file of standard output.
bool sameOutputFile(const std::string &a, const std::string &b);
