#include "analysis/curve_feed.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "policies/lru_curve.h"

namespace {

constexpr std::size_t BATCH = 65536; // ids handed over at once
constexpr std::size_t DEPTH = 8;     // batches waiting before the reader blocks

} // namespace

struct CurveFeed {
    std::vector<std::uint64_t> frames;
    LruPass pass;
    std::vector<std::uint32_t> filling; // the reader's batch; the reader's alone
    std::mutex lock;                    // guards everything below
    std::condition_variable ready;      // a batch is queued, or the feed is closed
    std::condition_variable room;       // the queue has room, or the pass stopped
    std::deque<std::vector<std::uint32_t>> queue;
    bool closed = false;    // no batch will follow
    bool stopped = false;   // the pass ends now, whatever is queued
    bool failed = false;    // the pass gave up or ran out of memory
    std::size_t passed = 0; // ids through the pass
    std::thread worker;
};

namespace {

void passLoop(CurveFeed &f)
{
    std::unique_lock<std::mutex> hold(f.lock);
    for (;;) {
        f.ready.wait(hold, [&] { return f.stopped || f.closed || !f.queue.empty(); });
        if (f.stopped || f.queue.empty())
            return;
        std::vector<std::uint32_t> batch = std::move(f.queue.front());
        f.queue.pop_front();
        f.room.notify_one();
        hold.unlock();
        bool fed = false;
        try {
            fed = lruPassFeed(f.pass, batch.data(), batch.size());
        } catch (const std::bad_alloc &) {
            fed = false;
        }
        hold.lock();
        if (!fed) {
            f.failed = true;
            f.room.notify_one();
            return;
        }
        f.passed += batch.size();
    }
}

// Queues the reader's batch, waiting for room while the pass is working.
void handOver(CurveFeed &f)
{
    std::unique_lock<std::mutex> hold(f.lock);
    f.room.wait(hold, [&] { return f.failed || f.queue.size() < DEPTH; });
    if (!f.failed) {
        f.queue.push_back(std::move(f.filling));
        f.ready.notify_one();
    }
    f.filling = std::vector<std::uint32_t>();
    f.filling.reserve(BATCH);
}

void take(void *context, const std::uint32_t *ids, std::size_t count)
{
    CurveFeed &f = *static_cast<CurveFeed *>(context);
    while (count > 0) {
        std::size_t part = std::min(count, BATCH - f.filling.size());
        f.filling.insert(f.filling.end(), ids, ids + part);
        ids += part;
        count -= part;
        if (f.filling.size() == BATCH)
            handOver(f);
    }
}

} // namespace

void CurveFeedDeleter::operator()(CurveFeed *f) const
{
    {
        std::lock_guard<std::mutex> hold(f->lock);
        f->stopped = true;
    }
    f->ready.notify_one();
    if (f->worker.joinable())
        f->worker.join();
    delete f;
}

CurveFeedPtr startCurveFeed(const std::vector<std::uint64_t> &frames)
{
    CurveFeedPtr f(new CurveFeed);
    f->frames = frames;
    f->pass = startLruPass(frames.back());
    f->filling.reserve(BATCH);
    f->worker = std::thread(passLoop, std::ref(*f));
    return f;
}

RefConsumer curveFeedConsumer(CurveFeed &f)
{
    return RefConsumer{take, &f};
}

std::optional<std::vector<std::uint64_t>> finishCurveFeed(CurveFeed &f, std::size_t n)
{
    if (!f.filling.empty())
        handOver(f);
    {
        std::lock_guard<std::mutex> hold(f.lock);
        f.closed = true;
    }
    f.ready.notify_one();
    if (f.worker.joinable())
        f.worker.join();
    if (f.failed || f.passed != n)
        return std::nullopt;
    return lruPassCurve(f.pass, n, f.frames);
}
