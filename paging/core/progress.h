// How far the work at hand has come: the workers report into one record that
// the caller passes down, and a display (if any) reads it. A null record
// takes every report and keeps nothing. Work that a caller may stop early
// checks a flag of the caller's (RefView::stop, Experiment::stop).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

struct Progress {
    std::mutex lock;                               // guards phase, bytes and started
    std::string phase;                             // e.g. "reading trace.txt"
    bool bytes = false;                            // the phase's units are bytes, not tasks
    std::chrono::steady_clock::time_point started; // when the phase began
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0}; // 0: not known
};

// What work asked to stop throws at its next check; the caller that asked
// has no use for the work's partial results.
struct WorkStopped : std::runtime_error {
    WorkStopped() : std::runtime_error("the work was asked to stop") {}
};

// Throws WorkStopped when stop is set and true. Safe from any thread.
inline void stopIfAsked(const std::atomic<bool> *stop)
{
    if (stop && stop->load(std::memory_order_relaxed))
        throw WorkStopped();
}

enum class ProgressUnit { items, bytes };

// A new phase of total units (0: unknown) begins now; done starts again at 0.
void progressPhase(Progress *p, const std::string &what, std::uint64_t total, ProgressUnit unit = ProgressUnit::items);

// units more of the current phase are done. Safe from any thread.
inline void progressAdvance(Progress *p, std::uint64_t units)
{
    if (p)
        p->done.fetch_add(units, std::memory_order_relaxed);
}
