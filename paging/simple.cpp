#include "simple.h"

#include <algorithm>

#include "rng.h"

namespace {

// A filled frame; free frames are those at index filled and above.
struct Frame {
    std::uint32_t id;
    std::uint64_t loaded;    // position of the reference that loaded it
    std::uint64_t lastUse;   // position of its latest reference
    std::uint64_t count;     // references since it was loaded
    bool referenced;         // clock's bit
};

struct Table {
    Policy policy;
    std::vector<Frame> frames;
    std::uint32_t filled = 0;
    std::uint32_t hand = 0;
    const std::uint32_t *next;
    Rng rng;
};

// The frame whose page the policy evicts; every frame is filled.
std::uint32_t victimFrame(Table &t)
{
    const std::vector<Frame> &f = t.frames;
    auto size = static_cast<std::uint32_t>(f.size());
    std::uint32_t best = 0;
    switch (t.policy) {
    case Policy::fifo:
        for (std::uint32_t j = 1; j < size; j++)
            if (f[j].loaded < f[best].loaded)
                best = j;
        return best;
    case Policy::lru:
        for (std::uint32_t j = 1; j < size; j++)
            if (f[j].lastUse < f[best].lastUse)
                best = j;
        return best;
    case Policy::mru:
        for (std::uint32_t j = 1; j < size; j++)
            if (f[j].lastUse > f[best].lastUse)
                best = j;
        return best;
    case Policy::opt:
        for (std::uint32_t j = 1; j < size; j++)
            if (t.next[f[j].lastUse] > t.next[f[best].lastUse])
                best = j;
        return best;
    case Policy::lfu:
        for (std::uint32_t j = 1; j < size; j++)
            if (f[j].count < f[best].count || (f[j].count == f[best].count && f[j].loaded < f[best].loaded))
                best = j;
        return best;
    case Policy::mfu:
        for (std::uint32_t j = 1; j < size; j++)
            if (f[j].count > f[best].count || (f[j].count == f[best].count && f[j].loaded < f[best].loaded))
                best = j;
        return best;
    case Policy::clock:
        while (t.frames[t.hand].referenced) {
            t.frames[t.hand].referenced = false;
            t.hand = (t.hand + 1) % size;
        }
        best = t.hand;
        t.hand = (t.hand + 1) % size;
        return best;
    case Policy::random:
        return static_cast<std::uint32_t>(rngBelow(t.rng, size));
    }
    return best;
}

}  // namespace

SimpleResult simulateSimple(Policy p, const Trace &trace, std::uint64_t frames, const std::uint32_t *next,
                            std::uint64_t seed, bool record)
{
    // Frames beyond the number of distinct pages are never filled.
    std::uint64_t size = std::min<std::uint64_t>(frames, trace.pages.size());
    Table t{p, std::vector<Frame>(size), 0, 0, next, makeRng(seed)};
    std::vector<std::uint32_t> frameOf(trace.pages.size(), NO_ID);
    SimpleResult result;
    if (record)
        result.steps.reserve(trace.refs.size());
    for (std::size_t i = 0; i < trace.refs.size(); i++) {
        std::uint32_t id = trace.refs[i];
        std::uint32_t at = frameOf[id];
        std::uint32_t victim = NO_ID;
        bool hit = at != NO_ID;
        if (hit) {
            Frame &f = t.frames[at];
            f.lastUse = i;
            f.count++;
            f.referenced = true;
        } else {
            result.faults++;
            if (t.filled < size) {
                at = t.filled++;
            } else {
                at = victimFrame(t);
                victim = t.frames[at].id;
                frameOf[victim] = NO_ID;
            }
            t.frames[at] = Frame{id, i, i, 1, true};
            frameOf[id] = at;
        }
        if (record)
            result.steps.push_back(StepRecord{at, victim, hit});
    }
    return result;
}
