// Jobs done side by side and taken back in the order they were given: the
// frames of a zstd stream, decompressed as a trace is read or compressed as
// one is written. The giver queues jobs; each worker takes the first one no
// worker has taken yet; the giver takes the front back once it is done.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// Invariant: jobs holds the jobs given and not taken back, in order; a job
// is taken by a worker before it is done. The workers exit once closed is
// set, leaving the jobs no worker took; the destructor sets it and waits
// for them.
template <class Job> struct OrderedPool {
    struct Entry {
        Job job;
        bool taken = false;
        bool done = false;
    };
    std::mutex lock;
    std::condition_variable work; // a job waits for a worker, or closed is set
    std::condition_variable done; // a job is done
    std::deque<std::unique_ptr<Entry>> jobs;
    bool closed = false;
    std::vector<std::thread> workers;

    OrderedPool() = default;
    OrderedPool(const OrderedPool &) = delete;
    OrderedPool &operator=(const OrderedPool &) = delete;
    ~OrderedPool()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            closed = true;
        }
        work.notify_all();
        for (std::thread &t : workers)
            t.join();
    }
};

// Starts up to count workers, as many as there are threads to be had. Each
// makes its own doJob = makeWorker() and runs doJob(job), which must not
// throw, on each job it takes, until the pool closes.
template <class Job, class MakeWorker> void startWorkers(OrderedPool<Job> &p, unsigned count, MakeWorker makeWorker)
{
    auto serve = [&p, makeWorker] {
        auto doJob = makeWorker();
        std::unique_lock<std::mutex> hold(p.lock);
        for (;;) {
            typename OrderedPool<Job>::Entry *entry = nullptr;
            p.work.wait(hold, [&] {
                if (p.closed)
                    return true;
                for (const auto &e : p.jobs)
                    if (!e->taken) {
                        entry = e.get();
                        return true;
                    }
                return false;
            });
            if (!entry)
                return;
            entry->taken = true;
            hold.unlock();
            doJob(entry->job);
            hold.lock();
            entry->done = true;
            p.done.notify_all();
        }
    };
    try {
        for (unsigned k = 0; k < count; k++)
            p.workers.emplace_back(serve);
    } catch (const std::system_error &) {
    }
}

// Queues job, moved from, if fits(jobs) says the jobs queued leave room for
// it (called under the pool's lock); false, leaving job as it is, if not.
template <class Job, class Fits> bool giveJob(OrderedPool<Job> &p, Job &job, Fits fits)
{
    {
        std::lock_guard<std::mutex> hold(p.lock);
        if (!fits(p.jobs))
            return false;
        auto entry = std::make_unique<typename OrderedPool<Job>::Entry>();
        entry->job = std::move(job);
        p.jobs.push_back(std::move(entry));
    }
    p.work.notify_one();
    return true;
}

// Takes back the first job once it is done (waiting for it with wait set,
// else only if it is done already) into job; says whether it did.
template <class Job> bool takeDone(OrderedPool<Job> &p, bool wait, Job &job)
{
    std::unique_lock<std::mutex> hold(p.lock);
    if (p.jobs.empty())
        return false;
    if (wait)
        p.done.wait(hold, [&] { return p.jobs.front()->done; });
    else if (!p.jobs.front()->done)
        return false;
    job = std::move(p.jobs.front()->job);
    p.jobs.pop_front();
    return true;
}
