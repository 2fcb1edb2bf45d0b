#include "io/input_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <xxhash.h>
#ifdef PAGING_XXH_DISPATCH
#include <xxh_x86dispatch.h>
#endif

#include "core/cores.h"
#include "core/error.h"
#include "core/text.h"
#include "io/mapped_file.h"
#include "io/ordered_pool.h"

#ifdef PAGING_WITH_ZSTD
#include <zstd.h>
#include <zstd_errors.h>
#endif

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr std::size_t AHEAD_BLOCKS = 8; // blocks of content read ahead at most

std::atomic<std::uint64_t> aheadFrom{AHEAD_FROM};

int keepOpen(std::FILE *)
{
    return 0;
}

[[noreturn]] void readFailed(const InputFile &in)
{
    inputError("cannot read " + in.name + ": " + std::strerror(errno));
}

bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The digest of the last input read whole; guarded by lastDigestLock.
std::mutex lastDigestLock;
std::optional<InputDigest> lastDigest;

// A streaming XXH3-64 hash and the bytes it has taken.
struct Hasher {
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state{XXH3_createState(), XXH3_freeState};
    std::uint64_t bytes = 0;
    Hasher()
    {
        if (!state || XXH3_64bits_reset(state.get()) == XXH_ERROR)
            throw std::bad_alloc();
    }
    void add(const char *data, std::size_t size)
    {
        static_cast<void>(XXH3_64bits_update(state.get(), data, size));
        bytes += size;
    }
    std::uint64_t digest() const { return XXH3_64bits_digest(state.get()); }
};

// Takes a piece of the input, in order; pieces are never empty.
using Take = std::function<void(const char *, std::size_t)>;
using TakeHeld = std::function<void(HeldBlock &&)>;

// Reads in's bytes to its end, hashing them into raw, and hands them to take
// a block at a time; bytes read before a failure are handed on before it is
// reported.
void readRaw(InputFile &in, Hasher &raw, const Take &take)
{
    if (!in.head.empty()) {
        const std::string head = std::move(in.head);
        in.head.clear();
        raw.add(head.data(), head.size());
        take(head.data(), head.size());
    }
    std::vector<char> buffer(READ_BLOCK);
    for (;;) {
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.file.get());
        raw.add(buffer.data(), got);
        if (got > 0)
            take(buffer.data(), got);
        if (got < buffer.size()) {
            if (std::ferror(in.file.get()))
                readFailed(in);
            return;
        }
    }
}

#ifdef PAGING_WITH_ZSTD
// A zstd stream decompressed as its bytes come, its content hashed.
struct Unpacker {
    std::unique_ptr<ZSTD_DStream, decltype(&ZSTD_freeDStream)> stream{ZSTD_createDStream(), ZSTD_freeDStream};
    std::vector<char> out = std::vector<char>(ZSTD_DStreamOutSize() * 4);
    std::size_t lastResult = 0;
    Hasher content;
};

// Decompresses the stream's next bytes, handing the content to emit.
void unpack(const InputFile &in, Unpacker &u, const char *data, std::size_t size, const Take &emit)
{
    if (!u.stream)
        throw std::bad_alloc();
    // zstd keeps the last byte of a frame until it has flushed all of the
    // frame's output, so consuming all input flushes too.
    ZSTD_inBuffer input{data, size, 0};
    while (input.pos < input.size) {
        ZSTD_outBuffer output{u.out.data(), u.out.size(), 0};
        u.lastResult = ZSTD_decompressStream(u.stream.get(), &output, &input);
        if (ZSTD_isError(u.lastResult))
            inputError(in.name + ": not a valid zstd stream: " + ZSTD_getErrorName(u.lastResult));
        if (output.pos > 0) {
            u.content.add(u.out.data(), output.pos);
            emit(u.out.data(), output.pos);
        }
    }
}

// Consecutive frames of a zstd stream for a worker: their bytes, the content
// size their headers state together, and once done their content, or the
// failure to decompress them.
struct FrameJob {
    std::vector<char> packed;
    std::size_t size = 0;
    std::vector<char> content;
    std::exception_ptr failure;
};

// A worker's decompression of jobs of the input named name.
auto frameDecompressor(const std::string &name)
{
    return [&name, context = std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)>{ZSTD_createDCtx(), ZSTD_freeDCtx}](
               FrameJob &job) {
        try {
            if (!context)
                throw std::bad_alloc();
            job.content.resize(job.size);
            std::size_t got =
                ZSTD_decompressDCtx(context.get(), job.content.data(), job.size, job.packed.data(), job.packed.size());
            if (ZSTD_isError(got))
                inputError(name + ": not a valid zstd stream: " + ZSTD_getErrorName(got));
        } catch (...) {
            job.failure = std::current_exception();
        }
    };
}

// A zstd stream cut into its frames as its bytes come, the frames handed to
// a pool and their content emitted in order. A frame that states no content
// size or one above FRAMES_AT_ONCE, bytes that are no frame, a frame whose
// end does not come within FRAME_HOLD bytes, and what is left at the end of
// the input switch the stream to u, the sequential decoder, from that point
// on (streaming), so that it reports their faults as it would have. Content
// passes through u.content, in order, whichever decoder made it.
struct Framer {
    const InputFile &in;
    Unpacker &u;
    const Take &emit;
    OrderedPool<FrameJob> pool;
    std::vector<char> pending; // bytes not yet cut into frames, from pending[from] on
    std::size_t from = 0;
    bool streaming = true;
    Framer(const InputFile &input, Unpacker &unpacker, const Take &take) : in(input), u(unpacker), emit(take) {}
};

// Starts f's workers, one a usable core; with none to be had f streams.
void startFrames(Framer &f)
{
    const std::string &name = f.in.name;
    startWorkers(f.pool, usableCores(), [&name] { return frameDecompressor(name); });
    f.streaming = f.pool.workers.empty();
}

// Emits the first job once it is done (waiting for it with wait set, else
// only if it is): its content, or its failure thrown, nothing of the frame
// having been emitted. Says whether it did.
bool emitFirst(Framer &f, bool wait)
{
    FrameJob job;
    if (!takeDone(f.pool, wait, job))
        return false;
    if (job.failure)
        std::rethrow_exception(job.failure);
    if (job.size > 0) {
        f.u.content.add(job.content.data(), job.size);
        f.emit(job.content.data(), job.size);
    }
    return true;
}

// Emits every job, then decompresses the bytes not yet cut sequentially,
// and everything after them.
void toStreaming(Framer &f)
{
    while (emitFirst(f, true)) {
    }
    f.streaming = true;
    if (f.from < f.pending.size())
        unpack(f.in, f.u, f.pending.data() + f.from, f.pending.size() - f.from, f.emit);
    std::vector<char>().swap(f.pending);
    f.from = 0;
}

// Hands the frames in the next length bytes of f.pending, of content bytes
// of content together, to the pool as one job, once the jobs not yet
// emitted leave room for it (emitting them in order until they do).
void dispatchFrames(Framer &f, std::size_t length, std::size_t content)
{
    FrameJob job;
    job.packed.assign(f.pending.data() + f.from, f.pending.data() + f.from + length);
    job.size = content;
    f.from += length;
    auto fits = [content](const auto &jobs) {
        std::size_t held = 0;
        for (const auto &e : jobs)
            held += e->job.size;
        return jobs.empty() || held + content <= FRAMES_AT_ONCE;
    };
    while (!giveJob(f.pool, job, fits))
        emitFirst(f, true);
}

// Takes the stream's next bytes: cuts the frames they complete and hands
// them to the pool, a job of consecutive frames of READ_BLOCK or more bytes
// of content (fewer for the last frames at hand), and emits the jobs done
// by then.
void takePacked(Framer &f, const char *data, std::size_t size)
{
    if (f.streaming) {
        unpack(f.in, f.u, data, size, f.emit);
        return;
    }
    f.pending.insert(f.pending.end(), data, data + size);
    std::size_t length = 0, content = 0; // of the whole frames from f.from on, not yet handed on
    for (;;) {
        const char *frame = f.pending.data() + f.from + length;
        const std::size_t left = f.pending.size() - f.from - length;
        bool stop = left == 0, stream = false;
        std::size_t frameLength = 0;
        unsigned long long stated = 0;
        if (!stop) {
            frameLength = ZSTD_findFrameCompressedSize(frame, left);
            if (ZSTD_isError(frameLength)) {
                stop = true;
                stream = ZSTD_getErrorCode(frameLength) != ZSTD_error_srcSize_wrong || left > FRAME_HOLD;
            } else {
                stated = ZSTD_getFrameContentSize(frame, frameLength);
                stream =
                    stated == ZSTD_CONTENTSIZE_UNKNOWN || stated == ZSTD_CONTENTSIZE_ERROR || stated > FRAMES_AT_ONCE;
                stop = stream;
            }
        }
        if (!stop && content + stated <= FRAMES_AT_ONCE) {
            length += frameLength;
            content += static_cast<std::size_t>(stated);
            if (content < READ_BLOCK)
                continue;
        }
        if (length > 0) {
            dispatchFrames(f, length, content);
            length = content = 0;
        }
        if (stream) {
            toStreaming(f);
            return;
        }
        if (stop)
            break;
    }
    f.pending.erase(f.pending.begin(), f.pending.begin() + static_cast<std::ptrdiff_t>(f.from));
    f.from = 0;
    while (emitFirst(f, false)) {
    }
}

// Ends the stream: the jobs emitted, and bytes left over, which cannot be a
// whole frame, given to the sequential decoder.
void finishFrames(Framer &f)
{
    if (!f.streaming)
        toStreaming(f);
}
#endif

// Blocks of content handed from a thread that reads ahead to the one that
// takes them, in order, and back empty for reuse. Invariant: at most
// AHEAD_BLOCKS blocks exist; done is set once the reader has handed on its
// last block or failed (failure), stop once the taker has given up.
struct AheadBlock {
    std::vector<char> bytes; // bytes[0 .. size) hold content
    std::size_t size = 0;
};

struct Ahead {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<AheadBlock> full;
    std::vector<AheadBlock> spare;
    std::size_t made = 0;
    bool done = false;
    bool stop = false;
    std::exception_ptr failure;
};

struct StopAhead {}; // thrown on the reading thread once the taker has given up

// An empty block for the reader: a spare one, or a new one while fewer than
// AHEAD_BLOCKS exist. Throws StopAhead once the taker has given up.
AheadBlock emptyBlock(Ahead &a)
{
    std::unique_lock<std::mutex> hold(a.lock);
    a.changed.wait(hold, [&] { return a.stop || !a.spare.empty() || a.made < AHEAD_BLOCKS; });
    if (a.stop)
        throw StopAhead{};
    if (a.spare.empty()) {
        a.made++;
        AheadBlock b;
        b.bytes.resize(READ_BLOCK);
        return b;
    }
    AheadBlock b = std::move(a.spare.back());
    a.spare.pop_back();
    b.size = 0;
    return b;
}

void handOver(Ahead &a, AheadBlock &&b)
{
    {
        std::lock_guard<std::mutex> hold(a.lock);
        a.full.push_back(std::move(b));
    }
    a.changed.notify_all();
}

// Runs produce on a thread of its own (where one is to be had), a few blocks
// ahead of take, which takes what produce emits, in order, on this thread. A
// failure of produce is rethrown here once take has had what came before it;
// a failure of take stops produce, which is waited for, and is rethrown.
void readAhead(const std::function<void(const Take &)> &produce, const Take &take)
{
    Ahead a;
    auto read = [&] {
        AheadBlock b;
        try {
            b = emptyBlock(a);
            produce([&](const char *data, std::size_t size) {
                while (size > 0) {
                    const std::size_t part = std::min(size, b.bytes.size() - b.size);
                    std::memcpy(b.bytes.data() + b.size, data, part);
                    b.size += part;
                    data += part;
                    size -= part;
                    if (b.size == b.bytes.size()) {
                        handOver(a, std::exchange(b, AheadBlock{}));
                        b = emptyBlock(a);
                    }
                }
            });
            handOver(a, std::exchange(b, AheadBlock{}));
        } catch (const StopAhead &) {
        } catch (...) {
            // What produce emitted before it failed is handed on first.
            if (b.size > 0)
                handOver(a, std::move(b));
            std::lock_guard<std::mutex> hold(a.lock);
            a.failure = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> hold(a.lock);
            a.done = true;
        }
        a.changed.notify_all();
    };
    // Without a thread to be had, produce runs here, straight into take.
    std::thread reader;
    try {
        reader = std::thread(read);
    } catch (const std::system_error &) {
        produce(take);
        return;
    }
    try {
        for (;;) {
            AheadBlock b;
            {
                std::unique_lock<std::mutex> hold(a.lock);
                a.changed.wait(hold, [&] { return a.done || !a.full.empty(); });
                if (a.full.empty())
                    break;
                b = std::move(a.full.front());
                a.full.pop_front();
            }
            if (b.size > 0)
                take(b.bytes.data(), b.size);
            {
                std::lock_guard<std::mutex> hold(a.lock);
                a.spare.push_back(std::move(b));
            }
            a.changed.notify_all();
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> hold(a.lock);
            a.stop = true;
        }
        a.changed.notify_all();
        reader.join();
        throw;
    }
    reader.join();
    if (a.failure)
        std::rethrow_exception(a.failure);
}

#ifndef _WIN32
// The buffers of blocks lent out (HeldBlock) and given back, kept for the
// readers; the last lent block may outlive the read, and with it the pool.
struct BlockPool {
    std::mutex lock;
    std::vector<std::vector<char>> spare; // at most POOL_SPARE
    static constexpr std::size_t POOL_SPARE = 64;
    std::vector<char> take()
    {
        std::lock_guard<std::mutex> hold(lock);
        if (spare.empty())
            return {};
        std::vector<char> buffer = std::move(spare.back());
        spare.pop_back();
        return buffer;
    }
    void give(std::vector<char> &&buffer)
    {
        std::lock_guard<std::mutex> hold(lock);
        if (spare.size() < POOL_SPARE)
            spare.push_back(std::move(buffer));
    }
};

// Lends buffer as a HeldBlock of size bytes that gives the buffer back to
// pool once no copy of it lives.
HeldBlock lend(std::vector<char> &&buffer, std::size_t size, const std::shared_ptr<BlockPool> &pool)
{
    // Should the count fail to allocate, the deleter gives the buffer back.
    std::shared_ptr<std::vector<char>> bytes(new std::vector<char>(std::move(buffer)), [pool](std::vector<char> *b) {
        const std::unique_ptr<std::vector<char>> gone(b);
        try {
            pool->give(std::move(*b));
        } catch (...) {
        }
    });
    const char *data = bytes->data();
    return HeldBlock{std::shared_ptr<const char>(std::move(bytes), data), size, nullptr};
}

// Blocks of a regular file read side by side: with n readers (at most
// PREAD_READERS), block k (READ_BLOCK bytes from the read's start) is read by
// reader k mod n with pread, into slot k mod (n PREAD_DEPTH), and taken in
// order on the calling thread. Invariant: next[s] is the block slot s waits
// for or holds (filled[s] once it holds it); end is the first block known to
// be short (the file's end) or to have failed, and no reader reads a block
// past it.
struct BlockReads {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<char>> bytes;
    std::vector<std::uint64_t> next;
    std::vector<std::size_t> size;
    std::vector<int> error; // errno of a failed read, else 0
    std::vector<bool> filled;
    std::uint64_t end = UINT64_MAX;
    bool stop = false; // the taker has given up
};

// Reads bytes at offset into buffer until it is full or the file ends;
// returns the bytes read, or -1 with errno set.
long long preadFull(int fd, char *buffer, std::size_t bytes, std::uint64_t offset)
{
    std::size_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::pread(fd, buffer + got, bytes - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(got);
}

// readRaw for a regular file from its current offset, read ahead on
// PREAD_READERS threads: the same bytes, in order, ending at the first block
// that comes back short (a file that shrinks meanwhile ends there), with the
// same error where a read fails. Leaves the file's offset at the end of what
// was read. A failure of take stops the readers and is rethrown. With held
// set, each block read ahead is lent to it instead of handed to take (with
// no reader to be had, take has them all).
void readRawAhead(InputFile &in, Hasher &raw, const Take &take, const TakeHeld *held)
{
    std::FILE *file = in.file.get();
    const int fd = fileno(file);
    const off_t start = ftello(file);
    if (start < 0)
        readFailed(in);
    BlockReads r;
    const auto pool = std::make_shared<BlockPool>();
    std::size_t slots = 0;
    unsigned stride = 0; // the readers, once all are started
    auto read = [&](unsigned reader) {
        {
            std::unique_lock<std::mutex> hold(r.lock);
            r.changed.wait(hold, [&] { return r.stop || stride > 0; });
        }
        std::vector<char> buffer;
        for (std::uint64_t k = reader;; k += stride) {
            const std::size_t slot = static_cast<std::size_t>(k % slots);
            {
                std::unique_lock<std::mutex> hold(r.lock);
                r.changed.wait(hold, [&] { return r.stop || k > r.end || r.next[slot] == k; });
                if (r.stop || k > r.end)
                    return;
                buffer = std::move(r.bytes[slot]);
            }
            buffer.resize(READ_BLOCK);
            const long long got =
                preadFull(fd, buffer.data(), READ_BLOCK, static_cast<std::uint64_t>(start) + k * READ_BLOCK);
            const int failed = got < 0 ? errno : 0;
            {
                std::lock_guard<std::mutex> hold(r.lock);
                r.bytes[slot] = std::move(buffer);
                r.size[slot] = got < 0 ? 0 : static_cast<std::size_t>(got);
                r.error[slot] = failed;
                r.filled[slot] = true;
                if (got < 0 || static_cast<std::size_t>(got) < READ_BLOCK)
                    r.end = std::min(r.end, k);
            }
            r.changed.notify_all();
        }
    };
    std::vector<std::thread> readers;
    auto stopReaders = [&] {
        {
            std::lock_guard<std::mutex> hold(r.lock);
            r.stop = true;
        }
        r.changed.notify_all();
        for (std::thread &t : readers)
            t.join();
    };
    std::uint64_t length = 0;
    try {
        try {
            for (unsigned t = 0; t < PREAD_READERS; t++)
                readers.emplace_back(read, t);
        } catch (const std::system_error &) {
        }
        if (readers.empty())
            return readRaw(in, raw, take);
        {
            std::lock_guard<std::mutex> hold(r.lock);
            slots = readers.size() * PREAD_DEPTH;
            r.bytes.resize(slots);
            r.next.resize(slots);
            r.size.assign(slots, 0);
            r.error.assign(slots, 0);
            r.filled.assign(slots, false);
            for (std::size_t k = 0; k < slots; k++)
                r.next[k] = k;
            stride = static_cast<unsigned>(readers.size());
        }
        r.changed.notify_all();
        for (std::uint64_t k = 0;; k++) {
            const std::size_t slot = static_cast<std::size_t>(k % slots);
            std::vector<char> block;
            std::size_t size = 0;
            int failed = 0;
            {
                std::unique_lock<std::mutex> hold(r.lock);
                r.changed.wait(hold, [&] { return r.filled[slot]; });
                block = std::move(r.bytes[slot]);
                size = r.size[slot];
                failed = r.error[slot];
            }
            if (failed) {
                errno = failed;
                readFailed(in);
            }
            raw.add(block.data(), size);
            if (size > 0 && held) {
                (*held)(lend(std::move(block), size, pool));
                block = pool->take();
            } else if (size > 0) {
                take(block.data(), size);
            }
            length += size;
            if (size < READ_BLOCK)
                break;
            {
                std::lock_guard<std::mutex> hold(r.lock);
                r.bytes[slot] = std::move(block);
                r.filled[slot] = false;
                r.next[slot] = k + slots;
            }
            r.changed.notify_all();
        }
    } catch (...) {
        stopReaders();
        throw;
    }
    stopReaders();
    if (fseeko(file, start + static_cast<off_t>(length), SEEK_SET) != 0)
        readFailed(in);
}

// The hashing of a mapped file's blocks, in order, on a thread of its own
// (where one can be had) while they are lent on: at most HASH_LAG blocks
// wait for it. Invariant: queue holds the blocks lent and not yet taken by
// the thread; lost says a block hashed was found cut short.
struct MappedHash {
    static constexpr std::size_t HASH_LAG = 64;
    Hasher &raw;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<HeldBlock> queue;
    bool closed = false;
    bool lost = false;
    std::thread worker;
};

void hashLoop(MappedHash &h)
{
    std::unique_lock<std::mutex> hold(h.lock);
    for (;;) {
        h.changed.wait(hold, [&] { return h.closed || !h.queue.empty(); });
        if (h.queue.empty())
            return;
        HeldBlock block = std::move(h.queue.front());
        h.queue.pop_front();
        h.changed.notify_all();
        hold.unlock();
        h.raw.add(block.data.get(), block.size);
        const bool intact = heldIntact(block);
        block = HeldBlock{};
        hold.lock();
        h.lost = h.lost || !intact;
    }
}

// Hashes block: queued for the thread, or here without one.
void hashBlock(MappedHash &h, const HeldBlock &block)
{
    if (!h.worker.joinable()) {
        h.raw.add(block.data.get(), block.size);
        h.lost = h.lost || !heldIntact(block);
        return;
    }
    std::unique_lock<std::mutex> hold(h.lock);
    h.changed.wait(hold, [&] { return h.queue.size() < MappedHash::HASH_LAG; });
    h.queue.push_back(block);
    h.changed.notify_all();
}

// Lets the thread hash what is queued, or drop it (done false), and joins
// it; says whether every block hashed was intact.
bool finishHash(MappedHash &h, bool done)
{
    if (h.worker.joinable()) {
        {
            std::lock_guard<std::mutex> hold(h.lock);
            h.closed = true;
            if (!done)
                h.queue.clear();
        }
        h.changed.notify_all();
        h.worker.join();
    }
    return !h.lost;
}

// readRawAhead through a mapping of the file from its current offset to the
// size it has now, READ_BLOCK bytes at a time handed on in place; then the
// plain read goes on from where the mapping ends, should the file have grown.
// Handed to take, a block is first hashed: one found cut short there ends
// the mapped read, unhashed, and the plain read goes on from it, which ends
// where the file now does; bytes take read and the file lost meanwhile fail
// the read. Lent to held, blocks are hashed on a thread of their own as they
// are parsed, and any of them cut short fails the read (the taker asks
// heldIntact of those it read). Says false, having read nothing, where the
// file cannot be mapped.
bool readMapped(InputFile &in, Hasher &raw, const Take &take, const TakeHeld *held)
{
    std::FILE *file = in.file.get();
    const int fd = fileno(file);
    const off_t start = ftello(file);
    struct stat st;
    if (start < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= start)
        return false;
    const auto size = static_cast<std::uint64_t>(st.st_size - start);
    const std::shared_ptr<MappedFile> m = mapFile(fd, static_cast<std::uint64_t>(start), size);
    if (!m)
        return false;
    const char *base = mappedData(*m);
    std::uint64_t done = 0;
    if (held) {
        MappedHash h{raw, {}, {}, {}, false, false, {}};
        try {
            h.worker = std::thread(hashLoop, std::ref(h));
        } catch (const std::system_error &) {
        }
        try {
            for (; done < size; done += READ_BLOCK) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(READ_BLOCK, size - done));
                const char *p = base + done;
                HeldBlock block{std::shared_ptr<const char>(p, [m, n](const char *d) { releaseMapped(*m, d, n); }), n,
                                m.get()};
                hashBlock(h, block);
                (*held)(std::move(block));
            }
        } catch (...) {
            finishHash(h, false);
            throw;
        }
        done = size;
        if (!finishHash(h, true))
            shrankWhileRead(in.name);
    } else {
        std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> before{XXH3_createState(), XXH3_freeState};
        if (!before)
            throw std::bad_alloc();
        while (done < size) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(READ_BLOCK, size - done));
            const char *p = base + done;
            XXH3_copyState(before.get(), raw.state.get());
            raw.add(p, n);
            if (!mappedIntact(*m, p, n)) {
                XXH3_copyState(raw.state.get(), before.get());
                raw.bytes -= n;
                break;
            }
            try {
                take(p, n);
            } catch (...) {
                if (!mappedIntact(*m, p, n))
                    shrankWhileRead(in.name);
                throw;
            }
            if (!mappedIntact(*m, p, n))
                shrankWhileRead(in.name);
            releaseMapped(*m, p, n);
            done += n;
        }
    }
    if (fseeko(file, start + static_cast<off_t>(done), SEEK_SET) != 0)
        readFailed(in);
    readRaw(in, raw, take);
    return true;
}
#endif

// Reads the first bytes of in, unless its name says it is compressed, to
// see whether they open a zstd frame. A file of known size is put back at
// its start, for the readers that map it or read it at offsets; any other
// input keeps them in head.
void sniffZstd(InputFile &in)
{
    if (in.compressed)
        return;
    char head[sizeof ZSTD_MAGIC - 1];
    const std::size_t got = std::fread(head, 1, sizeof head, in.file.get());
    if (got < sizeof head && std::ferror(in.file.get()))
        readFailed(in);
    in.compressed = got == sizeof head && std::memcmp(head, ZSTD_MAGIC, sizeof head) == 0;
    if (in.size > 0 && in.path != "-") {
        if (std::fseek(in.file.get(), 0, SEEK_SET) != 0)
            readFailed(in);
    } else {
        in.head.assign(head, got);
    }
}

} // namespace

InputFile openInputFile(const std::string &path)
{
    InputFile in;
    in.path = path;
    in.compressed = endsWith(path, ".zst");
    if (path == "-") {
        in.name = "standard input";
        in.file = {stdin, keepOpen};
#ifdef _WIN32
        // Compressed and binary traces come through unchanged.
        static_cast<void>(_setmode(_fileno(stdin), _O_BINARY));
#endif
        sniffZstd(in);
        return in;
    }
    in.name = printableName(path);
    in.file = {std::fopen(path.c_str(), "rb"), std::fclose};
    if (!in.file)
        readFailed(in);
#ifndef _WIN32
    struct stat st;
    if (fstat(fileno(in.file.get()), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            inputError("cannot read " + in.name + ": " + std::strerror(EISDIR));
        if (S_ISREG(st.st_mode))
            in.size = static_cast<std::uint64_t>(st.st_size);
    }
#else
    if (std::fseek(in.file.get(), 0, SEEK_END) == 0) {
        long size = std::ftell(in.file.get());
        in.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        std::rewind(in.file.get());
    }
#endif
    sniffZstd(in);
    return in;
}

std::optional<std::uint64_t> regularFileSize(const std::string &path)
{
    std::error_code failed;
    if (path == "-" || !std::filesystem::is_regular_file(path, failed))
        return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(path, failed);
    if (failed)
        return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

namespace {

// readAll; with held set, a plain file read ahead lends its blocks to it
// instead of handing them to sink.
void readAllWith(InputFile &in, Progress *progress, const Take &sink, [[maybe_unused]] const TakeHeld *held)
{
    progressPhase(progress, "reading " + in.name, in.size, ProgressUnit::bytes);
    // A large file is read ahead of the next step: a plain one on several
    // threads, since one thread's copies out of the page cache can fall
    // behind the cores that parse it; a .zst on one, decompressed on another
    // (its frames on a pool, from 3 cores on).
    const bool ahead = in.path != "-" && in.size >= readAheadFrom() && usableCores() > 1;
    auto stage = [ahead](const std::function<void(const Take &)> &produce, const Take &take) {
        if (ahead)
            readAhead(produce, take);
        else
            produce(take);
    };
    Hasher raw;
    auto readFile = [&](const Take &take) { readRaw(in, raw, take); };
    auto stageFile = [&](const Take &take) {
#ifndef _WIN32
        if (ahead && in.size > 0) {
            if (!held)
                return readMapped(in, raw, take, nullptr) ? void() : readRawAhead(in, raw, take, nullptr);
            const TakeHeld counted = [&](HeldBlock &&block) {
                progressAdvance(progress, block.size);
                (*held)(std::move(block));
            };
            return readMapped(in, raw, take, &counted) ? void() : readRawAhead(in, raw, take, &counted);
        }
#endif
        stage(readFile, take);
    };
    InputDigest d{in.path, in.name, in.compressed, 0, 0, 0, 0};
    if (!in.compressed) {
        stageFile([&](const char *data, std::size_t size) {
            progressAdvance(progress, size);
            sink(data, size);
        });
        d.contentBytes = raw.bytes;
        d.contentHash = raw.digest();
    } else {
#ifndef PAGING_WITH_ZSTD
        inputError(in.name + ": this build of paging reads no zstd-compressed traces");
#else
        Unpacker u;
        stage(
            [&](const Take &emit) {
                Framer f(in, u, emit);
                if (ahead && usableCores() > 2)
                    startFrames(f);
                stage(readFile, [&](const char *data, std::size_t size) {
                    progressAdvance(progress, size);
                    takePacked(f, data, size);
                });
                finishFrames(f);
                if (u.lastResult != 0)
                    inputError(in.name + ": the zstd stream ends early");
            },
            sink);
        d.contentBytes = u.content.bytes;
        d.contentHash = u.content.digest();
#endif
    }
    d.bytes = raw.bytes;
    d.hash = raw.digest();
    std::lock_guard<std::mutex> hold(lastDigestLock);
    lastDigest = std::move(d);
}

} // namespace

void readAll(InputFile &in, Progress *progress, const std::function<void(const char *, std::size_t)> &sink)
{
    readAllWith(in, progress, sink, nullptr);
}

void readAllHeld(InputFile &in, Progress *progress, const std::function<void(HeldBlock &&)> &take)
{
    std::vector<char> block;
    auto handOn = [&] {
        const std::size_t size = block.size();
        auto bytes = std::make_shared<const std::vector<char>>(std::move(block));
        const char *data = bytes->data();
        take(HeldBlock{std::shared_ptr<const char>(std::move(bytes), data), size, nullptr});
        block = std::vector<char>();
    };
    readAllWith(
        in, progress,
        [&](const char *data, std::size_t size) {
            while (size > 0) {
                if (block.capacity() < READ_BLOCK)
                    block.reserve(READ_BLOCK);
                const std::size_t part = std::min(size, READ_BLOCK - block.size());
                block.insert(block.end(), data, data + part);
                data += part;
                size -= part;
                if (block.size() == READ_BLOCK)
                    handOn();
            }
        },
        &take);
    if (!block.empty())
        handOn();
}

bool heldIntact([[maybe_unused]] const HeldBlock &block)
{
#ifndef _WIN32
    return !block.mapped || mappedIntact(*block.mapped, block.data.get(), block.size);
#else
    return true;
#endif
}

void shrankWhileRead(const std::string &name)
{
    inputError(name + ": lost bytes while it was read (the file was cut short, or a read failed)");
}

std::uint64_t readAheadFrom() noexcept
{
    return aheadFrom.load();
}

void setReadAheadFrom(std::uint64_t bytes) noexcept
{
    aheadFrom.store(bytes);
}

std::optional<InputDigest> lastInputDigest()
{
    std::lock_guard<std::mutex> hold(lastDigestLock);
    return lastDigest;
}
