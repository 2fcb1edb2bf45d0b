#include "core/progress.h"

void progressPhase(Progress *p, const std::string &what, std::uint64_t total, ProgressUnit unit)
{
    if (!p)
        return;
    std::lock_guard<std::mutex> hold(p->lock);
    p->phase = what;
    p->bytes = unit == ProgressUnit::bytes;
    p->started = std::chrono::steady_clock::now();
    p->done = 0;
    p->total = total;
}
