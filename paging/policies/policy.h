// The replacement policies: one file a policy, each defining one PolicyDef,
// and the registry that lists them (registry.cpp). A policy's file holds
// everything about it: its name, parameters, counting kernel, what it needs,
// and the victim rule that the step simulator applies to a plain frame
// table; nothing elsewhere lists the policies.
//
// Every policy starts from empty frames; a reference to a resident page is a
// hit, any other a fault that loads the page into the lowest-numbered free
// frame while one is free, else into the frame of the victim it chooses.
// A page is dirty from a write while it is resident; evicting a dirty page
// is a write-back. Pages still dirty at the end are not counted.
//
// A policy of variable allocation (ws, pff) has no frame count: it decides
// itself which pages to release, and reports the size of its resident set.
//
// A policy with parameters is written NAME(KEY=VALUE,...), e.g.
// "random(seed=7)"; parameters left out take their defaults.
#pragma once

#include <algorithm>
#include <any>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/rng.h"
#include "core/trace.h"

enum class ParamKind { whole, real };

// One parameter. A whole parameter is a decimal integer in
// [wholeLeast, wholeMost]; a real one a decimal number in [realLeast,
// realMost]. The default is of the parameter's kind.
struct ParamDef {
    const char *name = nullptr;
    ParamKind kind = ParamKind::whole;
    const char *help = nullptr;
    std::uint64_t wholeDefault = 0;
    std::uint64_t wholeLeast = 0;
    std::uint64_t wholeMost = UINT64_MAX;
    double realDefault = 0;
    double realLeast = 0;
    double realMost = 1;
};

// A parameter's value: whole for a whole parameter, real for a real one.
struct ParamValue {
    std::uint64_t whole = 0;
    double real = 0;
};

// One simulation. 1 <= frames < refs.distinct (with more frames nothing is
// ever evicted, which runCounts answers without a kernel; a policy of
// variable allocation is given frames = refs.distinct and ignores it);
// refs.next is set when the policy needs next uses. params[k] is the value
// of the policy's k-th parameter. The references before countFrom are a
// warm-up, not counted: only a kernel of variable allocation reads it (for
// the others runCounts subtracts the warm-up's own counts).
//
// outcomes, where set, has refs.n entries, and the kernel of a policy of
// fixed allocation sets outcomes[i] to what reference i did (from the first
// reference on, warm-up or not): the id of the page it evicted, or
// OUTCOME_HIT or OUTCOME_FREE. A kernel of variable allocation releases
// pages outside faults, which one value a reference cannot say: it leaves
// outcomes alone.
struct Run {
    RefView refs;
    std::uint32_t frames;
    const ParamValue *params;
    std::size_t countFrom = 0;
    std::uint32_t *outcomes = nullptr;
};

// The two outcomes that are not an evicted page's id: above every id (ids
// are below MAX_REFERENCES) and apart from NO_ID.
constexpr std::uint32_t OUTCOME_HIT = 0xFFFFFFFEu;  // the page was resident
constexpr std::uint32_t OUTCOME_FREE = 0xFFFFFFFDu; // a fault into a free frame
static_assert(OUTCOME_FREE >= MAX_REFERENCES && OUTCOME_HIT >= MAX_REFERENCES && OUTCOME_HIT != NO_ID &&
                  OUTCOME_FREE != NO_ID,
              "outcomes lie above every id");

// What one run counts. The resident-set figures are those of a policy of
// variable allocation (after each reference), zero for the others.
struct Counts {
    std::uint64_t faults = 0;
    std::uint64_t writebacks = 0;
    double meanResident = 0;
    std::uint64_t peakResident = 0;
};

// The step simulator's plain frame table, on which a policy's rules run: for
// a policy of fixed allocation frames[0 .. size) are all filled when its
// victim rule is asked; a policy of variable allocation empties frames by
// setting their id to NO_ID, and the lowest-numbered empty frame is filled
// first.
struct TableFrame {
    std::uint32_t id;
    std::uint64_t loaded;  // position of the reference that loaded it
    std::uint64_t lastUse; // position of its latest reference
    std::uint64_t count;   // references since it was loaded
    bool referenced;       // set when loaded or hit; the policy may clear it
    bool modified;         // set by a write; cleared by a load or a write-back
    std::uint64_t counter; // the policy's own number (PolicyDef::counterName)
};

struct FrameTable {
    std::vector<TableFrame> frames;
    std::uint64_t now = 0;               // position of the reference being taken
    std::any own;                        // the policy's own bookkeeping (queues, ghosts), made by tableStart
    std::uint32_t hand = 0;              // the policy's own position among the frames
    Rng rng{0};                          // the policy's own draws
    std::uint64_t lastFault = 0;         // position of the latest fault, 0 before any
    std::uint64_t writebacks = 0;        // those the policy made without evicting
    std::vector<std::uint32_t> released; // ids released by the latest hook
    std::vector<bool> releasedDirty;     // releasedDirty[k]: released[k] was written back
    const Run *run = nullptr;
};

// Empties frame f of a variable-allocation table: its page leaves, and is
// written back if modified.
inline void releaseFrame(FrameTable &t, std::uint32_t f)
{
    TableFrame &frame = t.frames[f];
    t.released.push_back(frame.id);
    t.releasedDirty.push_back(frame.modified);
    t.writebacks += frame.modified;
    frame.id = NO_ID;
    frame.modified = false;
}

// The index of the frame that before() ranks first: before(a, b) says a goes
// ahead of b; among equals the lowest-numbered frame wins.
template <class Before> std::uint32_t firstFrame(const FrameTable &t, Before before)
{
    std::uint32_t best = 0;
    for (std::uint32_t j = 1; j < t.frames.size(); j++)
        if (before(t.frames[j], t.frames[best]))
            best = j;
    return best;
}

using PolicyKernel = Counts (*)(const Run &run);          // the counts of one run
using TableVictim = std::uint32_t (*)(FrameTable &table); // the frame to evict
using TableStart = void (*)(FrameTable &table);           // sets the policy's own fields
// Called with the position of each reference: before it is taken (fault says
// whether it will fault) and after it; either may change the policy's own
// fields, and a policy of variable allocation may empty frames.
using TableBefore = void (*)(FrameTable &table, std::uint64_t position, bool fault);
using TableAfter = void (*)(FrameTable &table, std::uint64_t position);
// Faults and write-backs at each ascending frame count from one pass (stack
// algorithms), or nothing where the pass cannot take the string.
struct CurveCounts {
    std::vector<std::uint64_t> faults;
    std::vector<std::uint64_t> writebacks;
};
using CurveKernel = std::optional<CurveCounts> (*)(const RefView &refs, const std::vector<std::uint64_t> &frames);

// A policy's run over a string handed over a batch of ids at a time, as a
// reader appends them, so that the run overlaps reading: start sets the run
// up for frames frames (params as in Run), feed takes the next ids (dense in
// order of first reference, as ever: an id is at most the number of ids
// before it) and says false once the run cannot go on (it would hold too
// much of the string: the run is then made after reading), and finish gives
// the faults, those of a string without writes of which feed has taken every
// id. A run of frames >= distinct pages faults once a page, as runCounts
// says.
struct StreamRun {
    std::any state;
};
struct StreamKernel {
    void (*start)(StreamRun &run, std::uint32_t frames, const ParamValue *params);
    bool (*feed)(StreamRun &run, const std::uint32_t *ids, std::size_t count);
    std::uint64_t (*finish)(StreamRun &run);
};

enum PolicyNeeds : unsigned {
    NEEDS_NOTHING = 0,
    NEEDS_NEXT_USES = 1, // reads refs.next
};

// The frame fields a step table shows for the policy, beside the pages. The
// first three are recorded from the table after every step; the others the
// renderers replay from the steps themselves.
enum PolicyShows : unsigned {
    SHOWS_NOTHING = 0,
    SHOWS_REFERENCED = 1, // TableFrame::referenced
    SHOWS_MODIFIED = 2,   // TableFrame::modified
    SHOWS_COUNTER = 4,    // TableFrame::counter, called counterName
    SHOWS_LAST_USE = 8,   // the step of the page's latest reference
    SHOWS_USES = 16,      // the page's references since it was loaded
};
constexpr unsigned SHOWS_RECORDED = SHOWS_REFERENCED | SHOWS_MODIFIED | SHOWS_COUNTER;

// A step table's sentence on an eviction or a release (policies/step_facts.h):
// the words after "NAME evicts V" or "NAME releases P", from the facts of the
// frames before the step, and the frames other than the victim's whose pages
// the rule ranks level with it, any of which it lets go in the victim's
// place, in frame order.
struct StepFacts;
using StepReason = std::string (*)(const StepFacts &facts);
using StepTies = std::vector<std::uint32_t> (*)(const StepFacts &facts);

// The families --help and the man page list the policies in.
enum class PolicyFamily { classic, textbook, research };

struct PolicyDef {
    const char *name = nullptr;
    PolicyFamily family = PolicyFamily::classic;
    const char *summary = nullptr; // what the victim is, one line for --help
    // The victim rule as an exercise states it, the words after the policy's
    // name in capitals, one or more sentences; {KEY} stands for the value of
    // parameter KEY. None for a policy that draws at random or allocates as
    // it goes: no exercise is worked by hand with it.
    const char *rule = nullptr;
    std::span<const ParamDef> params = {};
    PolicyKernel kernel = nullptr;
    TableVictim tableVictim = nullptr; // none for variable allocation
    TableStart tableStart = nullptr;   // none: the table starts as it is
    TableBefore tableBefore = nullptr;
    TableAfter tableAfter = nullptr;
    CurveKernel curve = nullptr;          // none: one run per frame count
    const StreamKernel *stream = nullptr; // none: runs only over a whole string
    unsigned needs = NEEDS_NOTHING;
    bool variable = false; // variable allocation: no frame count
    unsigned shows = SHOWS_NOTHING;
    const char *counterName = nullptr;   // "aging counter", "last use", ...
    StepReason evictionReason = nullptr; // none: the sentence names the victim alone
    StepTies tiedFrames = nullptr;       // none: no page ties with the victim
    StepReason releaseReason = nullptr;  // none: the sentence names the pages released alone
};

// Keeps a function out of its callers: splitOnWrites, so that the kernels
// inlined in it compile as they do alone, whatever else its caller holds.
#if defined(__GNUC__) || defined(__clang__)
#define KERNEL_APART __attribute__((noinline))
#else
#define KERNEL_APART
#endif

// The kernel that runs ReadOnly on a trace without writes and ReadWrite on
// one with: a policy's kernel written once as a template on whether it
// tracks dirty pages.
template <Counts (*ReadOnly)(const Run &), Counts (*ReadWrite)(const Run &)>
KERNEL_APART Counts splitOnWrites(const Run &run)
{
    return run.refs.writes ? ReadWrite(run) : ReadOnly(run);
}

// The kernel of a policy of fixed allocation, written once as a template on
// whether it tracks dirty pages and whether it fills Run::outcomes: each
// run takes the one that does no more than asked. The runs without
// outcomes take splitOnWrites of the two plain kernels, kept apart, so that
// they compile to what they would without outcomes at all.
template <Counts (*ReadOnly)(const Run &), Counts (*ReadWrite)(const Run &), Counts (*ReadOnlyOutcomes)(const Run &),
          Counts (*ReadWriteOutcomes)(const Run &)>
Counts splitOnWritesAndOutcomes(const Run &run)
{
    if (run.outcomes)
        return splitOnWrites<ReadOnlyOutcomes, ReadWriteOutcomes>(run);
    return splitOnWrites<ReadOnly, ReadWrite>(run);
}

// The counts of a kernel of variable allocation, taken from run.countFrom
// on: tallyStep after each reference i with the resident set then and the
// write-backs so far, finishTally once at the end.
struct VariableTally {
    Counts counts;
    std::uint64_t residentSum = 0;
    std::uint64_t warmFaults = 0; // faults and write-backs of the warm-up
    std::uint64_t warmWritebacks = 0;
};

inline void tallyStep(VariableTally &v, const Run &run, std::size_t i, std::uint64_t resident, std::uint64_t writebacks)
{
    if (i + 1 == run.countFrom) {
        v.warmFaults = v.counts.faults;
        v.warmWritebacks = writebacks;
    }
    if (i >= run.countFrom) {
        v.residentSum += resident;
        v.counts.peakResident = std::max(v.counts.peakResident, resident);
    }
}

inline Counts finishTally(VariableTally &v, const Run &run, std::uint64_t writebacks)
{
    Counts c = v.counts;
    c.faults -= v.warmFaults;
    c.writebacks = writebacks - v.warmWritebacks;
    c.meanResident = static_cast<double>(v.residentSum) / static_cast<double>(run.refs.n - run.countFrom);
    return c;
}

// Calls body(begin, end) for consecutive slices that cover [0, refs.n), in
// order. A string held in a temporary file (core/big_alloc.h) is taken
// kernelSlice() references at a time, and after each slice its references,
// write bits and next uses are released from memory, so that a run keeps
// only the slice it is on. A string with a stop flag is taken STOP_SLICE
// references at a time at most, and before each slice throws WorkStopped
// once the flag is true. Any other string is one slice. body may read ahead
// of end, and behind begin at the cost of reading the file again.
static_assert(STOP_SLICE % 64 == 0, "a slice's write bits are whole words");
template <class Body> void forEachSlice(const RefView &refs, Body &&body)
{
    const std::size_t slice = kernelSlice();
    const bool spilled = refs.n > slice && isTemporaryMapping(refs.refs);
    if (!spilled && !refs.stop) {
        body(std::size_t{0}, refs.n);
        return;
    }
    const std::size_t step = refs.stop ? std::min(slice, STOP_SLICE) : slice;
    for (std::size_t begin = 0; begin < refs.n; begin += step) {
        stopIfAsked(refs.stop);
        std::size_t end = std::min(refs.n, begin + step);
        body(begin, end);
        if (!spilled)
            continue;
        releaseBehind(refs.refs + begin, (end - begin) * sizeof(std::uint32_t));
        if (refs.next)
            releaseBehind(refs.next + begin, (end - begin) * sizeof(std::uint32_t));
        if (refs.writes)
            releaseBehind(refs.writes + begin / 64, (end - begin) / 64 * sizeof(std::uint64_t));
    }
}

// Dirty pages by id, for the kernels; with Writes false every call is a
// no-op, so a read-only run costs what it did before writes existed.
template <bool Writes> struct DirtyBits {
    explicit DirtyBits(const RefView &) {}
    void touch(std::uint32_t, std::size_t) {}
    void evict(std::uint32_t) {}
    std::uint64_t writebacks = 0;
};

template <> struct DirtyBits<true> {
    const std::uint64_t *writes;
    std::vector<std::uint8_t> dirty; // dirty[id]: written since it was loaded
    std::uint64_t writebacks = 0;
    explicit DirtyBits(const RefView &refs) : writes(refs.writes), dirty(refs.distinct, 0) {}
    void touch(std::uint32_t id, std::size_t i) { dirty[id] |= static_cast<std::uint8_t>(isWrite(writes, i)); }
    void evict(std::uint32_t id)
    {
        writebacks += dirty[id];
        dirty[id] = 0;
    }
};

// Run::outcomes as a kernel of fixed allocation fills them; with Record
// false every call is a no-op. take(id, i) comes at reference i, before
// evicted(victim) if it faults on a full memory. Only evictions need
// telling: frames are filled first and never emptied, so a fault on a page
// referenced before evicts (the page left once memory was full), and the
// first reference to page id (ids are numbered in order of first
// reference) fills a free frame if id < frames, else evicts.
template <bool Record> struct OutcomeLog {
    explicit OutcomeLog(const Run *) {}
    void take(std::uint32_t, std::size_t) {}
    void evicted(std::uint32_t) {}
};

template <> struct OutcomeLog<true> {
    std::uint32_t *outcomes;
    std::uint32_t frames;
    std::uint32_t seen = 0; // pages referenced so far: the next new id
    std::size_t at = 0;     // the reference being taken
    explicit OutcomeLog(const Run *run) : outcomes(run->outcomes), frames(run->frames) {}
    void take(std::uint32_t id, std::size_t i)
    {
        const bool first = id == seen;
        seen += first;
        at = i;
        outcomes[i] = first && id < frames ? OUTCOME_FREE : OUTCOME_HIT;
    }
    void evicted(std::uint32_t victim) const { outcomes[at] = victim; }
};

// What a kernel tracks of its references beside residence, through one pair
// of calls: dirty pages (Writes) and Run::outcomes (Outcomes, a kernel of
// fixed allocation only).
template <bool Writes, bool Outcomes = false> struct DirtyPages : DirtyBits<Writes> {
    [[no_unique_address]] OutcomeLog<Outcomes> log;
    explicit DirtyPages(const RefView &refs) requires(!Outcomes) : DirtyBits<Writes>(refs), log(nullptr) {}
    explicit DirtyPages(const Run &run) : DirtyBits<Writes>(run.refs), log(&run) {}
    // Reference i, to page id, has been taken (hit or load); a fault's
    // eviction comes after it.
    void touch(std::uint32_t id, std::size_t i)
    {
        DirtyBits<Writes>::touch(id, i);
        log.take(id, i);
    }
    // Page id leaves its frame.
    void evict(std::uint32_t id)
    {
        DirtyBits<Writes>::evict(id);
        log.evicted(id);
    }
};

// Every policy, in the order "all" lists them.
std::span<const PolicyDef *const> allPolicies();

// The policy called name, or null.
const PolicyDef *policyNamed(const std::string &name);

// A policy as chosen on the command line: its definition, the value of each
// parameter, and its label, which echoes the parameters given.
struct PolicyChoice {
    const PolicyDef *def;
    std::vector<ParamValue> params; // one per def->params, defaults filled in
    std::vector<bool> given;        // given[k]: params[k] was written out
    std::string label;              // "fifo", "random(seed=7)": the given ones
};

// The choice of def with every parameter at its default.
PolicyChoice defaultChoice(const PolicyDef &def);

// Sets every parameter named seed that the choice does not give itself to
// seed: how --seed reaches the policies that draw.
void seedUnlessGiven(PolicyChoice &choice, std::uint64_t seed);

// "NAME" or "NAME(KEY=VALUE,...)": the policy and its parameters, checked
// against their kinds and ranges. Fails with a usage error.
PolicyChoice parsePolicyChoice(const std::string &text);

// How a parameter's value is written in labels and --help.
std::string formatParam(const ParamDef &def, const ParamValue &value);

// Counts of the choice on the string with the given frame count (any count
// >= 1; ignored by a policy of variable allocation). refs.next must be set
// when the policy needs next uses.
Counts runCounts(const PolicyChoice &choice, const RefView &refs, std::uint64_t frames);

// runCounts' faults and write-backs of a policy of fixed allocation, with
// outcomes[i] (refs.n entries) set to what reference i did as Run::outcomes
// says, from the first reference on; with frames >= refs.distinct each first
// reference is a fault into a free frame and the rest hits. Throws
// std::logic_error for a policy of variable allocation.
Counts runOutcomes(const PolicyChoice &choice, const RefView &refs, std::uint64_t frames, std::uint32_t *outcomes);

// The first n references of refs (n <= refs.n) as a string of their own:
// distinct is the number of pages among them, next (if set) still that of
// the whole string. O(n).
RefView warmupOf(const RefView &refs, std::size_t n);

// The counts of runCounts after a warm-up (warm = warmupOf(refs, n)): its
// references change the policy's state but not the counts. An online policy
// takes the same steps over warm alone as over the start of refs, so its
// counts are those of refs less those of warm; a policy of variable
// allocation counts from warm.n itself, resident-set figures included.
Counts runCountsAfter(const PolicyChoice &choice, const RefView &refs, const RefView &warm, std::uint64_t frames);
