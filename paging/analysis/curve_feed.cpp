#include "analysis/curve_feed.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "policies/lru_curve.h"

namespace {

// One pass on a thread of its own: the reader fills a batch and queues it,
// the thread takes the batches in order and gives them to pass, which says
// false once it gives up.
struct Feed {
    std::function<bool(const std::uint32_t *, std::size_t)> pass;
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

void passLoop(Feed &f)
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
            fed = f.pass(batch.data(), batch.size());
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

// Starts f's thread on pass.
void startFeed(Feed &f, std::function<bool(const std::uint32_t *, std::size_t)> pass)
{
    f.pass = std::move(pass);
    f.filling.reserve(FEED_BATCH);
    f.worker = std::thread(passLoop, std::ref(f));
}

// Queues the reader's batch, waiting for room while the pass is working.
void handOver(Feed &f)
{
    std::unique_lock<std::mutex> hold(f.lock);
    f.room.wait(hold, [&] { return f.failed || f.queue.size() < FEED_DEPTH; });
    if (!f.failed) {
        f.queue.push_back(std::move(f.filling));
        f.ready.notify_one();
    }
    f.filling = std::vector<std::uint32_t>();
    f.filling.reserve(FEED_BATCH);
}

void take(Feed &f, const std::uint32_t *ids, std::size_t count)
{
    while (count > 0) {
        std::size_t part = std::min(count, FEED_BATCH - f.filling.size());
        f.filling.insert(f.filling.end(), ids, ids + part);
        ids += part;
        count -= part;
        if (f.filling.size() == FEED_BATCH)
            handOver(f);
    }
}

// Stops the pass, whatever is queued, and joins its thread.
void stopFeed(Feed &f)
{
    {
        std::lock_guard<std::mutex> hold(f.lock);
        f.stopped = true;
    }
    f.ready.notify_one();
    if (f.worker.joinable())
        f.worker.join();
}

// Hands over what is left, waits for the pass over every batch, and says
// whether it took n ids without giving up.
bool finishFeed(Feed &f, std::size_t n)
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
    return !f.failed && f.passed == n;
}

} // namespace

// The pass's two halves on two threads: the times' thread hands each
// batch's previous times on to the marks' thread.
struct CurveFeed {
    std::vector<std::uint64_t> frames;
    LruPass pass;
    std::vector<std::uint32_t> prev; // the times' thread's alone
    Feed times;
    Feed marks;
};

void CurveFeedDeleter::operator()(CurveFeed *f) const
{
    // The times' thread may wait for room in the marks' queue: it stops first.
    stopFeed(f->times);
    stopFeed(f->marks);
    delete f;
}

bool feedsCurveOf(const PolicyDef &def)
{
    return def.curve == &lruCurve;
}

CurveFeedPtr startCurveFeed(const std::vector<std::uint64_t> &frames)
{
    CurveFeedPtr f(new CurveFeed);
    f->frames = frames;
    f->pass = startLruPass(frames.back());
    CurveFeed &c = *f;
    startFeed(c.marks, [&c](const std::uint32_t *prev, std::size_t count) {
        lruPassMarks(c.pass, prev, count);
        return true;
    });
    startFeed(c.times, [&c](const std::uint32_t *ids, std::size_t count) {
        c.prev.resize(count);
        if (!lruPassTimes(c.pass, ids, count, c.prev.data()))
            return false;
        take(c.marks, c.prev.data(), count);
        return true;
    });
    return f;
}

RefConsumer curveFeedConsumer(CurveFeed &f)
{
    return RefConsumer{[](void *context, const std::uint32_t *ids, std::size_t count) {
                           take(static_cast<CurveFeed *>(context)->times, ids, count);
                       },
                       &f};
}

std::optional<std::vector<std::uint64_t>> finishCurveFeed(CurveFeed &f, std::size_t n)
{
    // Once the times' thread is joined its batch in filling is this thread's.
    bool timed = finishFeed(f.times, n);
    bool marked = finishFeed(f.marks, n);
    if (!timed || !marked)
        return std::nullopt;
    return lruPassCurve(f.pass, n, f.frames);
}

struct RunFeed {
    const StreamKernel *kernel = nullptr;
    StreamRun run;
    Feed feed;
};

void RunFeedDeleter::operator()(RunFeed *f) const
{
    stopFeed(f->feed);
    delete f;
}

RunFeedPtr startRunFeed(const PolicyChoice &choice, std::uint64_t frames)
{
    RunFeedPtr f(new RunFeed);
    f->kernel = choice.def->stream;
    f->kernel->start(f->run, static_cast<std::uint32_t>(frames), choice.params.data());
    RunFeed &r = *f;
    // A run that gives up lets go of its state at once, not after the read.
    startFeed(f->feed, [&r](const std::uint32_t *ids, std::size_t count) {
        if (r.kernel->feed(r.run, ids, count))
            return true;
        r.run.state.reset();
        return false;
    });
    return f;
}

RefConsumer runFeedConsumer(RunFeed &f)
{
    return RefConsumer{[](void *context, const std::uint32_t *ids, std::size_t count) {
                           take(static_cast<RunFeed *>(context)->feed, ids, count);
                       },
                       &f};
}

std::optional<std::uint64_t> finishRunFeed(RunFeed &f, std::size_t n)
{
    if (!finishFeed(f.feed, n))
        return std::nullopt;
    return f.kernel->finish(f.run);
}

RefConsumer allConsumers(std::vector<RefConsumer> &list)
{
    return RefConsumer{[](void *context, const std::uint32_t *ids, std::size_t count) {
                           for (const RefConsumer &c : *static_cast<std::vector<RefConsumer> *>(context))
                               c.take(c.context, ids, count);
                       },
                       &list};
}
