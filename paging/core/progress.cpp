#include "core/progress.h"

void progressPhase(Progress *p, const std::string &what, std::uint64_t total)
{
    if (!p)
        return;
    std::lock_guard<std::mutex> hold(p->lock);
    p->phase = what;
    p->done = 0;
    p->total = total;
}
