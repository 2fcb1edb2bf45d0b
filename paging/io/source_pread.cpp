// The pooled byte source: a regular file read ahead with pread on several
// threads, each block lent on or handed over in order.
#ifndef _WIN32
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include "io/byte_source.h"

namespace {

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

} // namespace

void readPooled(InputFile &in, Hasher &raw, const Take &take, const TakeHeld *held)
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
            return readPlain(in, raw, take);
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
#endif
