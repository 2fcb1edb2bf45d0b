#include "io/output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/cores.h"
#include "core/error.h"
#include "core/text.h"
#include "io/ordered_pool.h"

#ifdef PAGING_WITH_ZSTD
#include <zstd.h>
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <random>
#else
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::atomic<int> fifoReaderWait{FIFO_READER_WAIT_MS};

std::string reason()
{
    return std::strerror(errno);
}

// The temporary file being written, for the signal handler: set while
// pendingSet is 1. Only async-signal-safe calls read it.
char pendingPath[4096];
volatile std::sig_atomic_t pendingSet = 0;
// The scratch file of removeOnSignal, likewise: set while scratchSet is 1.
char scratchPath[4096];
volatile std::sig_atomic_t scratchSet = 0;

extern "C" void removePending(int sig)
{
#ifdef _WIN32
    if (pendingSet)
        _unlink(pendingPath);
    if (scratchSet)
        _unlink(scratchPath);
#else
    if (pendingSet)
        unlink(pendingPath);
    if (scratchSet)
        unlink(scratchPath);
#endif
    static_cast<void>(std::signal(sig, SIG_DFL));
    static_cast<void>(std::raise(sig));
}

void watchSignals()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM
#ifndef _WIN32
                    ,
                    SIGHUP, SIGPIPE
#endif
         }) {
#ifdef _WIN32
        std::signal(sig, removePending);
#else
        struct sigaction old;
        // A signal the caller ignores stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction act {};
        act.sa_handler = removePending;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
#endif
    }
}

// The temporary file of one output; removed unless committed.
struct Temporary {
    std::string path;
    std::FILE *file = nullptr;
    ~Temporary()
    {
        // Nothing of this file is kept, so neither close nor removal can fail
        // the run.
        if (file)
            static_cast<void>(std::fclose(file));
        // Removed before the handler forgets it, so that a signal between
        // the two cannot leave it behind.
        if (!path.empty()) {
            static_cast<void>(std::remove(path.c_str()));
            pendingSet = 0;
        }
    }
};

// Registers path with the signal handler before the file exists.
void setPending(const std::string &path)
{
    pendingSet = 0;
    if (path.size() < sizeof pendingPath) {
        std::memcpy(pendingPath, path.c_str(), path.size() + 1);
        pendingSet = 1;
    }
}

std::string folderOf(const std::string &path)
{
    std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

#ifndef _WIN32
// The file a path leads to through any symlinks, which may not exist yet
// (a dangling link is followed to the name it gives).
std::string followLinks(const std::string &path)
{
    std::string at = path;
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        std::string target(PATH_MAX, '\0');
        ssize_t len = readlink(at.c_str(), target.data(), target.size());
        if (len < 0)
            inputError("cannot write " + printableName(path) + ": " + reason());
        target.resize(static_cast<std::size_t>(len));
        at = target[0] == '/' ? target : folderOf(at) + "/" + target;
    }
    errno = ELOOP;
    inputError("cannot write " + printableName(path) + ": " + reason());
}

// Opens the temporary file in the folder of target, with mode. The signals
// that remove it are held off until the handler knows its name.
void openTemporary(Temporary &t, const std::string &target, const std::string &shown, mode_t mode)
{
    std::string name = folderOf(target) + "/.paging-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    watchSignals();
    sigset_t held, old;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &old);
    int fd = mkstemp(buffer.data());
    int error = errno;
    if (fd >= 0) {
        t.path = buffer.data();
        setPending(t.path);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    if (fd < 0)
        inputError("cannot write " + shown + ": " + reason());
    if (fchmod(fd, mode) != 0) {
        std::string why = reason();
        close(fd);
        inputError("cannot write " + shown + ": " + why);
    }
    t.file = fdopen(fd, "wb");
    if (!t.file) {
        std::string why = reason();
        close(fd);
        inputError("cannot write " + shown + ": " + why);
    }
}
#endif

// Writes into an open stream and closes it; an input/output error names shown.
void writeAndClose(std::FILE *file, const std::string &shown, const std::function<void(std::FILE *)> &write, bool close)
{
    try {
        write(file);
    } catch (const std::system_error &e) {
        if (close)
            static_cast<void>(std::fclose(file));
        inputError("cannot write " + shown + ": " + e.code().message());
    } catch (...) {
        if (close)
            static_cast<void>(std::fclose(file));
        throw;
    }
    bool failed = std::fflush(file) != 0 || std::ferror(file) != 0;
    std::string why = reason();
    if (close && std::fclose(file) != 0 && !failed) {
        failed = true;
        why = reason();
    }
    if (failed)
        inputError("cannot write " + shown + ": " + why);
}

// Writes the open temporary file whole and renames it over target; on any
// failure t's destructor removes it.
void commitTemporary(Temporary &t, const std::string &target, const std::string &shown,
                     const std::function<void(std::FILE *)> &write)
{
    std::FILE *file = t.file;
    t.file = nullptr;
    writeAndClose(file, shown, write, true);
#ifdef _WIN32
    // rename() does not replace an existing file on Windows.
    if (!MoveFileExA(t.path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
        inputError("cannot write " + shown + ": error " + std::to_string(GetLastError()));
#else
    if (std::rename(t.path.c_str(), target.c_str()) != 0)
        inputError("cannot write " + shown + ": " + reason());
#endif
    pendingSet = 0;
    t.path.clear();
}

} // namespace

void setFifoReaderWait(int ms) noexcept
{
    fifoReaderWait = ms;
}

void writeWholeFile(const std::string &path, const std::function<void(std::FILE *)> &write)
{
    const std::string shown = printableName(path);
    if (path == "-") {
        writeAndClose(stdout, "standard output", write, false);
        return;
    }
#ifdef _WIN32
    Temporary t;
    std::random_device entropy;
    for (int attempt = 0; attempt < 100 && !t.file; attempt++) {
        std::string name = folderOf(path) + "\\.paging-" + std::to_string(entropy() % 1000000);
        int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            t.path = name;
            setPending(name);
            watchSignals();
            t.file = _fdopen(fd, "wb");
        } else if (errno != EEXIST) {
            inputError("cannot write " + shown + ": " + reason());
        }
    }
    if (!t.file)
        inputError("cannot write " + shown + ": no free temporary name");
    commitTemporary(t, path, shown, write);
#else
    std::string target = path;
    mode_t mode = 0;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            inputError("cannot write " + shown + ": " + reason());
        }
        if (!S_ISREG(st.st_mode)) {
            // A FIFO waits for a reader fifoReaderWait ms at most: a
            // reader started beside the run is met, a missing one is an
            // error rather than a run that never ends.
            const int wait = fifoReaderWait.load();
            int fd = open(path.c_str(), O_WRONLY | (S_ISFIFO(st.st_mode) ? O_NONBLOCK : 0));
            for (int waited = 0; fd < 0 && errno == ENXIO && waited < wait; waited += 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            }
            if (fd < 0 && errno == ENXIO)
                inputError("cannot write " + shown + ": no reader opened the FIFO within " +
                           (wait % 1000 == 0 ? std::to_string(wait / 1000) + " seconds"
                                             : std::to_string(wait) + " milliseconds"));
            if (fd >= 0 && S_ISFIFO(st.st_mode))
                static_cast<void>(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK));
            std::FILE *file = fd < 0 ? nullptr : fdopen(fd, "wb");
            if (!file) {
                if (fd >= 0)
                    close(fd);
                inputError("cannot write " + shown + ": " + reason());
            }
            writeAndClose(file, shown, write, true);
            return;
        }
        // Replacing by rename needs only the folder's permission; a file the
        // user may not write is refused, as writing it in place would be.
        if (access(path.c_str(), W_OK) != 0)
            inputError("cannot write " + shown + ": " + reason());
        // The file replaced is the one at the end of any symlinks.
        std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), std::free);
        if (real)
            target = real.get();
        mode = st.st_mode & 07777;
    } else if (errno == ENOENT) {
        target = followLinks(path);
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    } else {
        inputError("cannot write " + shown + ": " + reason());
    }
    Temporary t;
    openTemporary(t, target, shown, mode);
    commitTemporary(t, target, shown, write);
#endif
}

void removeOnSignal(const std::string &path)
{
    scratchSet = 0;
    if (path.empty() || path.size() >= sizeof scratchPath)
        return;
    watchSignals();
    std::memcpy(scratchPath, path.c_str(), path.size() + 1);
    scratchSet = 1;
}

void replaceWholeFile(const std::string &path, const std::function<void(std::FILE *)> &write)
{
#ifdef _WIN32
    writeWholeFile(path, write);
#else
    const std::string shown = printableName(path);
    mode_t mask = umask(0);
    umask(mask);
    mode_t mode = 0666 & ~mask;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            inputError("cannot write " + shown + ": " + reason());
        }
        if (S_ISREG(st.st_mode))
            mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        inputError("cannot write " + shown + ": " + reason());
    }
    Temporary t;
    openTemporary(t, path, shown, mode);
    commitTemporary(t, path, shown, write);
#endif
}

namespace {

[[noreturn]] void writeFailed()
{
    throw std::system_error(errno != 0 ? errno : EIO, std::generic_category());
}

// Writes size bytes to file; a short write throws std::system_error.
void writeRawBytes(std::FILE *file, const char *data, std::size_t size)
{
    errno = 0;
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        writeFailed();
}

} // namespace

#ifdef PAGING_WITH_ZSTD
// One frame for the press: its content, and once done its compressed bytes
// or zstd's error.
struct PressJob {
    std::vector<char> content;
    std::vector<char> packed;
    std::string failure;
};

// Frames compressed side by side, at most limit of them not yet written;
// spare holds emptied content buffers for reuse, guarded by the pool's lock.
struct FramePress {
    OrderedPool<PressJob> pool;
    std::vector<std::vector<char>> spare;
    std::size_t limit = 0;
};

#endif

namespace {

#ifdef PAGING_WITH_ZSTD
// A worker's compression of jobs: each a frame (level 3) that states its
// content size.
auto frameCompressor()
{
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context{ZSTD_createCCtx(), ZSTD_freeCCtx};
    if (context)
        ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, 3);
    return [context = std::move(context)](PressJob &job) {
        if (!context) {
            job.failure = "out of memory";
            return;
        }
        try {
            job.packed.resize(ZSTD_compressBound(job.content.size()));
            std::size_t n = ZSTD_compress2(context.get(), job.packed.data(), job.packed.size(), job.content.data(),
                                           job.content.size());
            if (ZSTD_isError(n))
                job.failure = ZSTD_getErrorName(n);
            else
                job.packed.resize(n);
        } catch (const std::bad_alloc &) {
            job.failure = "out of memory";
        }
    };
}

// Starts a press for out, owned by owner, with a worker a usable core but
// one (at most PRESS_WORKERS); leaves out without one where there is one
// core or no thread to be had.
void startPress(OutputStream &out, std::unique_ptr<FramePress> &owner)
{
    const unsigned cores = usableCores();
    if (cores < 2)
        return;
    owner = std::make_unique<FramePress>();
    startWorkers(owner->pool, std::min(cores - 1, PRESS_WORKERS), [] { return frameCompressor(); });
    if (owner->pool.workers.empty()) {
        owner.reset();
        return;
    }
    owner->limit = owner->pool.workers.size() + 2;
    out.press = owner.get();
}

// Writes the first job of the press once it is done (waiting for it with
// wait set, else only if it is); says whether it did.
bool writeFirst(OutputStream &out, bool wait)
{
    FramePress &p = *out.press;
    PressJob job;
    if (!takeDone(p.pool, wait, job))
        return false;
    if (!job.failure.empty())
        inputError("zstd compression failed: " + job.failure);
    writeRawBytes(out.file, job.packed.data(), job.packed.size());
    job.content.clear();
    std::lock_guard<std::mutex> hold(p.pool.lock);
    p.spare.push_back(std::move(job.content));
    return true;
}

// Hands out's pending bytes to the press as a frame, writing the frames
// done before it (waiting while the press holds its limit).
void pressPending(OutputStream &out)
{
    FramePress &p = *out.press;
    PressJob job;
    job.content = std::move(out.pending);
    out.pending = std::vector<char>();
    // Under the pool's lock: a spare buffer is taken with the room.
    auto fits = [&](const auto &jobs) {
        if (jobs.size() >= p.limit)
            return false;
        if (!p.spare.empty()) {
            out.pending = std::move(p.spare.back());
            p.spare.pop_back();
        }
        return true;
    };
    while (!giveJob(p.pool, job, fits))
        writeFirst(out, true);
    out.pending.reserve(ZSTD_FRAME_CONTENT);
    out.framed = true;
    while (writeFirst(out, false)) {
    }
}
#endif

// The bytes out gathers before it hands them on: a frame's content when it
// compresses.
std::size_t blockOf(const OutputStream &out)
{
    return out.zstd ? ZSTD_FRAME_CONTENT : OUTPUT_BLOCK;
}

// Hands the pending bytes on, as they are or compressed as one frame; at the
// end (end set) a compressed stream that holds no frame yet gets an empty
// one, so that it is still a zstd stream.
void drain(OutputStream &out, [[maybe_unused]] bool end)
{
#ifdef PAGING_WITH_ZSTD
    if (out.press) {
        if (!out.pending.empty() || (end && !out.framed))
            pressPending(out);
        if (end)
            while (writeFirst(out, true)) {
            }
        return;
    }
    if (out.zstd) {
        if (out.pending.empty() && (out.framed || !end))
            return;
        std::size_t set = ZSTD_CCtx_setPledgedSrcSize(out.zstd, out.pending.size());
        if (ZSTD_isError(set))
            inputError(std::string("zstd compression failed: ") + ZSTD_getErrorName(set));
        ZSTD_inBuffer input{out.pending.data(), out.pending.size(), 0};
        for (;;) {
            ZSTD_outBuffer output{out.packed.data(), out.packed.size(), 0};
            std::size_t left = ZSTD_compressStream2(out.zstd, &output, &input, ZSTD_e_end);
            if (ZSTD_isError(left))
                inputError(std::string("zstd compression failed: ") + ZSTD_getErrorName(left));
            writeRawBytes(out.file, out.packed.data(), output.pos);
            if (left == 0)
                break;
        }
        out.framed = true;
        out.pending.clear();
        return;
    }
#endif
    writeRawBytes(out.file, out.pending.data(), out.pending.size());
    out.pending.clear();
}

} // namespace

void putBytes(OutputStream &out, const char *data, std::size_t size)
{
    const std::size_t block = blockOf(out);
    while (size > 0) {
        std::size_t take = std::min(size, block - out.pending.size());
        out.pending.insert(out.pending.end(), data, data + take);
        data += take;
        size -= take;
        if (out.pending.size() == block)
            drain(out, false);
    }
}

bool compressesOutput(const std::string &path)
{
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".zst") == 0;
}

bool canCompressOutput()
{
#ifdef PAGING_WITH_ZSTD
    return true;
#else
    return false;
#endif
}

void writeWholeOutput(const std::string &path, const std::function<void(OutputStream &)> &write)
{
    bool compress = compressesOutput(path);
    if (compress && !canCompressOutput())
        inputError("cannot write " + printableName(path) + ": this build of paging writes no zstd-compressed files");
    writeWholeFile(path, [&](std::FILE *file) {
        OutputStream out;
        out.file = file;
        out.pending.reserve(OUTPUT_BLOCK);
#ifdef PAGING_WITH_ZSTD
        std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> zstd(nullptr, ZSTD_freeCCtx);
        std::unique_ptr<FramePress> press; // its workers stopped on any way out
        if (compress) {
            zstd.reset(ZSTD_createCCtx());
            if (!zstd)
                throw std::bad_alloc();
            std::size_t set = ZSTD_CCtx_setParameter(zstd.get(), ZSTD_c_compressionLevel, 3);
            if (ZSTD_isError(set))
                inputError(std::string("zstd compression failed: ") + ZSTD_getErrorName(set));
            out.zstd = zstd.get();
            out.packed.resize(ZSTD_CStreamOutSize());
            out.pending.reserve(ZSTD_FRAME_CONTENT);
            startPress(out, press);
        }
#endif
        write(out);
        drain(out, true);
    });
}

#ifndef _WIN32
namespace {

// What an output path leads to: an existing regular file's device and
// inode, or, for a file not there yet, its folder's and its name in it ("-"
// is the file of standard output). False when that cannot be told, and for
// a device or FIFO, which outputs reach one after the other, never replaced.
struct OutputIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    bool operator==(const OutputIdentity &) const = default;
};

bool identify(const std::string &path, OutputIdentity *id)
{
    struct stat st;
    if (path == "-" ? fstat(STDOUT_FILENO, &st) == 0 : stat(path.c_str(), &st) == 0) {
        *id = {st.st_dev, st.st_ino, ""};
        return S_ISREG(st.st_mode);
    }
    if (path == "-")
        return false;
    std::string target;
    try {
        target = followLinks(path);
    } catch (const PagingError &) {
        return false;
    }
    std::size_t slash = target.find_last_of('/');
    if (stat(folderOf(target).c_str(), &st) != 0)
        return false;
    *id = {st.st_dev, st.st_ino, slash == std::string::npos ? target : target.substr(slash + 1)};
    return true;
}

} // namespace
#endif

bool sameOutputFile(const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
#ifndef _WIN32
    OutputIdentity ia, ib;
    return identify(a, &ia) && identify(b, &ib) && ia == ib;
#else
    return false;
#endif
}
