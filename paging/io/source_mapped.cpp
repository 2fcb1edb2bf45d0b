// The mapped byte source: a regular file mapped and lent on in place, its
// blocks hashed on a thread of their own.
#ifndef _WIN32
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include "io/byte_source.h"
#include "io/mapped_file.h"

namespace {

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

} // namespace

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
    readPlain(in, raw, take);
    return true;
}
#endif
