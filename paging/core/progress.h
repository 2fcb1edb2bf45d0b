// How far the work at hand has come: the workers report into one record that
// the caller passes down, and a display (if any) reads it. A null record
// takes every report and keeps nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

struct Progress {
    std::mutex lock;                               // guards phase, bytes and started
    std::string phase;                             // e.g. "reading trace.txt"
    bool bytes = false;                            // the phase's units are bytes, not tasks
    std::chrono::steady_clock::time_point started; // when the phase began
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0}; // 0: not known
};

enum class ProgressUnit { items, bytes };

// A new phase of total units (0: unknown) begins now; done starts again at 0.
void progressPhase(Progress *p, const std::string &what, std::uint64_t total, ProgressUnit unit = ProgressUnit::items);

// units more of the current phase are done. Safe from any thread.
inline void progressAdvance(Progress *p, std::uint64_t units)
{
    if (p)
        p->done.fetch_add(units, std::memory_order_relaxed);
}
