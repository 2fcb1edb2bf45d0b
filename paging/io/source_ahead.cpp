// The read-ahead byte source: a producer run on a thread of its own, a few
// blocks ahead of the taker.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "io/byte_source.h"

namespace {

// Blocks of content read ahead at most: a whole run over the 86 MB
// zw.oracle.zst took 222 ms with 8 against 248 with 2 and 290 with 1.
constexpr std::size_t AHEAD_BLOCKS = 8;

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

} // namespace

void readAhead(const Produce &produce, const Take &take)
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
