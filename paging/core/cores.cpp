/*
 * Counts the cores open to this process and spreads loop indices over threads, which draw them one
 * at a time from a shared counter.
 */
#include "core/cores.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sched.h>
#endif

unsigned usableCores()
{
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0)
            return static_cast<unsigned>(count);
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

void parallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)> &body)
{
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex lock;
    auto run = [&] {
        // Each index goes to exactly one thread, so uneven bodies balance themselves.
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                body(i);
            } catch (...) {
                // An exception leaving a thread would end the process; it is kept instead, and the
                // remaining indices still run.
                std::lock_guard<std::mutex> hold(lock);
                if (!failure)
                    failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    std::size_t extra = std::min<std::size_t>(threads, count);
    // With fewer threads to be had than asked, those there are take the rest.
    try {
        // Starts at 1 because the caller also runs: 8 threads for 3 indices start 2.
        for (std::size_t t = 1; t < extra; t++)
            pool.emplace_back(run);
    } catch (const std::system_error &) {
    }
    run();
    // The threads use this function's locals, so all must finish before it returns or throws.
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}
