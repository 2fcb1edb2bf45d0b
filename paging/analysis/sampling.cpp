#include "analysis/sampling.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <queue>
#include <string>
#include <utility>

#include "analysis/next_uses.h"
#include "core/error.h"
#include "core/rng.h"
#include "core/text.h"
#include "policies/policy.h"
#include "policies/policy_util.h"

namespace {

constexpr double TWO_TO_64 = 18446744073709551616.0;

// FNV-1a over the bytes of a key.
std::uint64_t fnv1a(const std::string &key)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ull;
    }
    return h;
}

// The inclusive hash limit of rate (0 < rate <= 1): T = rate 2^64 rounded
// up, at least 1, and limit = T - 1.
std::uint64_t limitOf(double rate)
{
    double t = std::ceil(rate * TWO_TO_64);
    if (t >= TWO_TO_64)
        return UINT64_MAX;
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(t), 1) - 1;
}

double rateOf(std::uint64_t limit)
{
    return limit == UINT64_MAX ? 1.0 : static_cast<double>(limit + 1) / TWO_TO_64;
}

void checkWarmup(const Trace &t, std::size_t warmup)
{
    if (warmup >= t.refs.size())
        usageError("a warm-up of " + std::to_string(warmup) + " references leaves none to count in a trace of " +
                   std::to_string(t.refs.size()));
}

// The distinct scaled frame counts of frames at rate, ascending, and for
// each of frames the index of its own among them.
struct ScaledCounts {
    std::vector<std::uint64_t> counts;
    std::vector<std::size_t> index;
};

ScaledCounts scaledCountsOf(const std::vector<std::uint64_t> &frames, double rate)
{
    ScaledCounts s;
    for (std::uint64_t f : frames)
        s.counts.push_back(scaledFrames(f, rate));
    std::vector<std::uint64_t> scaled = s.counts;
    std::sort(s.counts.begin(), s.counts.end());
    s.counts.erase(std::unique(s.counts.begin(), s.counts.end()), s.counts.end());
    for (std::uint64_t c : scaled)
        s.index.push_back(
            static_cast<std::size_t>(std::lower_bound(s.counts.begin(), s.counts.end(), c) - s.counts.begin()));
    return s;
}

// faults / by for each of frames, faults[k] being those of the k-th scaled
// count; at most 1, and 0 where by is 0.
std::vector<double> ratiosOf(const ScaledCounts &scaled, const std::vector<std::uint64_t> &faults, double by)
{
    std::vector<double> ratios;
    for (std::size_t k : scaled.index)
        ratios.push_back(by > 0 ? std::min(1.0, static_cast<double>(faults[k]) / by) : 0.0);
    return ratios;
}

} // namespace

std::uint64_t pageHash(const Trace &t, std::uint32_t id)
{
    return pageSampleHash(t.keys.empty() ? t.pages[id] : fnv1a(t.keys[id]));
}

BuildSample readSampleAt(double rate, std::uint64_t warmup, bool warmupLater)
{
    if (!(rate > 0 && rate <= 1))
        usageError("a sampling rate must be above 0 and at most 1, not " + formatReal(rate));
    BuildSample s;
    s.limit = limitOf(rate);
    s.warmupGiven = warmup;
    s.positions = warmupLater;
    return s;
}

void emptySampleError(const SampledTrace &sample, std::optional<double> rate, std::optional<std::uint64_t> sampleSize)
{
    const std::string counted = std::to_string(sample.references) + " counted reference" +
                                (sample.references == 1 ? "" : "s") + " of this trace";
    if (sampleSize)
        usageError("--sample-size " + std::to_string(*sampleSize) + " keeps none of the " + counted +
                   ": the pages it ends with, at rate " + formatSignificant(sample.rate, 3) +
                   ", are referenced only in the warm-up; give a larger --sample-size or a shorter --warmup");
    const double asked = rate.value_or(sample.rate);
    const double expected = static_cast<double>(sample.references) * asked;
    std::string why, instead;
    if (expected >= static_cast<double>(SAMPLE_HINT_REFERENCES)) {
        // A page is sampled with all its references or with none: many
        // references expected can still be none where they fall on few
        // pages.
        why = "they fall on too few pages to be sampled at that rate";
        instead = "sample more";
    } else {
        why = "expecting " + formatSignificant(expected, 2) + " of them at that rate";
        // The power of ten 10^-k, the smallest at which the references
        // counted expect SAMPLE_HINT_REFERENCES (1 when they are fewer).
        unsigned k = 0;
        std::uint64_t expects = sample.references;
        while (expects / 10 >= SAMPLE_HINT_REFERENCES) {
            expects /= 10;
            k++;
        }
        if (k == 0)
            instead = "a trace this short runs exactly without --sample";
        else if (k <= 4)
            instead = "a rate of 0." + std::string(k - 1, '0') + "1 expects " + std::to_string(expects);
        else
            instead = "a rate of 1e-" + std::string(k < 10 ? "0" : "") + std::to_string(k) + " expects " +
                      std::to_string(expects);
    }
    usageError("--sample " + formatReal(asked) + " keeps none of the " + counted + " (" + why + "): " + instead +
               ", or give --sample-size N, which keeps up to N pages at the rate they need");
}

SampledTrace sampleOfRead(Trace &&kept, const BuildSample &read, std::uint64_t warmup)
{
    SampledTrace s;
    s.limit = read.limit;
    s.rate = rateOf(read.limit);
    s.references = read.given - std::min(warmup, read.given);
    s.expected = static_cast<double>(s.references) * s.rate;
    s.warmup =
        read.positions
            ? static_cast<std::size_t>(std::lower_bound(read.at.begin(), read.at.end(), warmup) - read.at.begin())
            : read.keptInWarmup;
    s.trace = std::move(kept);
    return s;
}

SampledTrace sampleTrace(const Trace &t, double rate, std::size_t warmup)
{
    if (!(rate > 0 && rate <= 1))
        usageError("a sampling rate must be above 0 and at most 1, not " + formatReal(rate));
    checkWarmup(t, warmup);
    SampledTrace s;
    s.limit = limitOf(rate);
    s.rate = rateOf(s.limit);
    s.references = t.refs.size() - warmup;
    s.expected = static_cast<double>(s.references) * s.rate;

    // newId[id]: UNSAMPLED, UNSEEN (sampled, no reference yet), or the id
    // in the sample.
    constexpr std::uint32_t UNSAMPLED = NO_ID, UNSEEN = NO_ID - 1;
    std::vector<std::uint32_t> newId(t.pages.size());
    for (std::uint32_t id = 0; id < newId.size(); id++)
        newId[id] = pageHash(t, id) <= s.limit ? UNSEEN : UNSAMPLED;

    Trace &out = s.trace;
    bool writes = hasWrites(t);
    out.refs.reserve(static_cast<std::size_t>(static_cast<double>(t.refs.size()) * s.rate * 1.25) + 64);
    forEachSlice(viewOf(t), [&](std::size_t begin, std::size_t end) SLICE_INLINE {
        for (std::size_t i = begin; i < end; i++) {
            std::uint32_t &to = newId[t.refs[i]];
            if (to == UNSAMPLED)
                continue;
            if (to == UNSEEN) {
                to = static_cast<std::uint32_t>(out.pages.size());
                out.pages.push_back(t.pages[t.refs[i]]);
                if (!t.keys.empty())
                    out.keys.push_back(t.keys[t.refs[i]]);
            }
            out.refs.push_back(to);
            if (writes && isWrite(t.writes.data(), i))
                markWrite(out, out.refs.size() - 1);
            s.warmup += i < warmup;
        }
    });
    if (!out.writes.empty())
        out.writes.resize((out.refs.size() + 63) / 64, 0);
    return s;
}

std::uint64_t scaledFrames(std::uint64_t frames, double rate)
{
    auto scaled = static_cast<std::uint64_t>(std::floor(static_cast<double>(frames) * rate + 0.5));
    return std::max<std::uint64_t>(scaled, 1);
}

std::vector<double> shardsLruMissRatios(const SampledTrace &s, const std::vector<std::uint64_t> &frames)
{
    return miniatureMissRatios(defaultChoice(*policyNamed("lru")), s, frames, MiniatureNorm::expected);
}

std::vector<double> shardsLruMissRatios(const Trace &t, double rate, const std::vector<std::uint64_t> &frames,
                                        std::size_t warmup)
{
    return shardsLruMissRatios(sampleTrace(t, rate, warmup), frames);
}

std::vector<std::uint64_t> scaledCounts(const std::vector<std::uint64_t> &frames, double rate)
{
    return scaledCountsOf(frames, rate).counts;
}

std::uint64_t miniatureFaults(const PolicyChoice &choice, const RefView &refs, std::size_t warmup, std::uint64_t frames)
{
    return runCountsAfter(choice, refs, warmupOf(refs, warmup), frames).faults;
}

std::vector<double> miniatureRatiosOf(const SampledTrace &s, const std::vector<std::uint64_t> &frames,
                                      const std::vector<std::uint64_t> &faults, MiniatureNorm norm)
{
    double by = norm == MiniatureNorm::sampled ? static_cast<double>(s.trace.refs.size() - s.warmup) : s.expected;
    return ratiosOf(scaledCountsOf(frames, s.rate), faults, by);
}

std::vector<double> miniatureMissRatios(const PolicyChoice &choice, const SampledTrace &s,
                                        const std::vector<std::uint64_t> &frames, MiniatureNorm norm)
{
    if (choice.def->variable)
        usageError("a miniature simulation needs a policy of fixed allocation, not " + choice.label);
    ScaledCounts scaled = scaledCountsOf(frames, s.rate);
    std::vector<std::uint64_t> faults(scaled.counts.size(), 0);
    RefView refs = viewOf(s.trace);
    if (refs.n == s.warmup || scaled.counts.empty())
        return miniatureRatiosOf(s, frames, faults, norm);

    SpillVector<std::uint32_t> next;
    if (choice.def->needs & NEEDS_NEXT_USES) {
        next = nextUses(refs);
        refs.next = next.data();
    }
    RefView warm = warmupOf(refs, s.warmup);
    std::optional<CurveCounts> curve;
    if (choice.def->curve && scaled.counts.size() > 2 && (curve = choice.def->curve(refs, scaled.counts))) {
        faults = std::move(curve->faults);
        std::optional<CurveCounts> before;
        if (warm.n > 0 && (before = choice.def->curve(warm, scaled.counts)))
            for (std::size_t k = 0; k < faults.size(); k++)
                faults[k] -= before->faults[k];
        else if (warm.n > 0)
            for (std::size_t k = 0; k < faults.size(); k++)
                faults[k] -= runCounts(choice, warm, scaled.counts[k]).faults;
    } else {
        for (std::size_t k = 0; k < faults.size(); k++)
            faults[k] = miniatureFaults(choice, refs, s.warmup, scaled.counts[k]);
    }
    return miniatureRatiosOf(s, frames, faults, norm);
}

namespace {

// The sampled pages' LRU stack for SHARDS_max: every page in the sample set
// carries one mark, at the position of its latest reference, and a page's
// stack distance is the number of marks at its position or later. A Fenwick
// tree over positions counts the marks. Positions run in a window of a
// power of two of at least twice the pages tracked; when it is used up the
// marks are renumbered 0, 1, ... in order, O(window) once per (window -
// pages) references.
struct SampleStack {
    std::vector<std::uint32_t> tree;   // Fenwick tree: index x covers positions up to x - 1
    std::vector<std::uint32_t> idAt;   // idAt[p]: the page marked at position p, or NO_ID
    std::vector<std::uint32_t> lastAt; // lastAt[id]: the position of page id's mark, NO_ID outside the set
    std::uint32_t now = 0;             // next free position
    std::uint32_t marks = 0;           // pages in the set
};

void addMark(SampleStack &s, std::uint32_t pos, std::uint32_t delta)
{
    auto size = static_cast<std::uint32_t>(s.tree.size());
    for (std::uint32_t i = pos + 1; i < size; i += i & (0 - i))
        s.tree[i] += delta;
}

// Marks at positions [0, pos).
std::uint32_t marksBelow(const SampleStack &s, std::uint32_t pos)
{
    std::uint32_t sum = 0;
    for (; pos > 0; pos &= pos - 1)
        sum += s.tree[pos];
    return sum;
}

// Renumbers the marks 0, 1, ... in order, first doubling the window while
// they would fill more than half of it, and rebuilds the tree.
void compactStack(SampleStack &s)
{
    std::size_t window = s.idAt.size();
    while (2ull * s.marks > window)
        window *= 2;
    std::vector<std::uint32_t> idAt(window, NO_ID);
    std::uint32_t placed = 0;
    for (std::uint32_t pos = 0; pos < s.now; pos++) {
        std::uint32_t id = s.idAt[pos];
        if (id == NO_ID)
            continue;
        idAt[placed] = id;
        s.lastAt[id] = placed++;
    }
    s.idAt = std::move(idAt);
    s.now = placed;
    s.tree.assign(window + 1, 0);
    for (std::uint32_t i = 1; i < s.tree.size(); i++) {
        s.tree[i] += i <= placed ? 1u : 0u;
        std::size_t parent = i + (i & (0 - i));
        if (parent < s.tree.size())
            s.tree[parent] += s.tree[i];
    }
}

// Page id leaves the set.
void dropMark(SampleStack &s, std::uint32_t id)
{
    std::uint32_t pos = s.lastAt[id];
    addMark(s, pos, NO_ID); // adds 2^32 - 1, that is, subtracts 1
    s.idAt[pos] = NO_ID;
    s.lastAt[id] = NO_ID;
    s.marks--;
}

// Page id is referenced now: its mark moves to (or is placed at) the next
// position.
void placeMark(SampleStack &s, std::uint32_t id)
{
    if (s.lastAt[id] != NO_ID)
        dropMark(s, id);
    if (s.now == s.idAt.size())
        compactStack(s);
    addMark(s, s.now, 1);
    s.idAt[s.now] = id;
    s.lastAt[id] = s.now++;
    s.marks++;
}

} // namespace

ShardsMaxCurve shardsMaxLruMissRatios(const Trace &t, std::uint64_t sMax, const std::vector<std::uint64_t> &frames,
                                      std::size_t warmup)
{
    if (sMax == 0)
        usageError("SHARDS_max must track at least 1 page");
    checkWarmup(t, warmup);
    std::uint64_t largest = 0;
    for (std::uint64_t f : frames)
        largest = std::max(largest, std::min<std::uint64_t>(f, t.pages.size()));

    std::vector<std::uint64_t> hash(t.pages.size());
    for (std::uint32_t id = 0; id < hash.size(); id++)
        hash[id] = pageHash(t, id);
    std::uint64_t tracked = std::min<std::uint64_t>(sMax, t.pages.size());
    SampleStack stack;
    std::size_t window = 1024;
    while (window < 2 * (tracked + 1))
        window *= 2;
    stack.tree.assign(window + 1, 0);
    stack.idAt.assign(window, NO_ID);
    stack.lastAt.assign(t.pages.size(), NO_ID);
    // The set's pages by hash, the largest on top; a page leaves only from
    // the top, so the heap holds exactly the set.
    std::priority_queue<std::pair<std::uint64_t, std::uint32_t>> byHash;

    std::uint64_t limit = UINT64_MAX; // a page is sampled iff its hash <= limit
    double weight = 1;                // 1 / R: the full references one sampled reference stands for
    // hits[b]: the weight of counted references at full distance b, 1 <= b
    // <= largest; total: the weight of all counted ones.
    std::vector<double> hits(largest + 1, 0);
    double total = 0;
    forEachSlice(viewOf(t), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; i++) {
            std::uint32_t id = t.refs[i];
            if (hash[id] > limit)
                continue;
            bool counted = i >= warmup;
            std::uint32_t last = stack.lastAt[id];
            if (last != NO_ID && counted) {
                std::uint32_t d = marksBelow(stack, stack.now) - marksBelow(stack, last);
                double full = d == 1 ? 1 : std::ceil((d - 0.5) * weight);
                if (full <= static_cast<double>(largest))
                    hits[static_cast<std::size_t>(full)] += weight;
            }
            total += counted ? weight : 0;
            placeMark(stack, id);
            if (last != NO_ID)
                continue;
            byHash.emplace(hash[id], id);
            // A hash of 0 cannot be passed below; only string keys can share it.
            if (stack.marks <= sMax || byHash.top().first == 0)
                continue;
            std::uint64_t top = byHash.top().first;
            while (!byHash.empty() && byHash.top().first == top) {
                dropMark(stack, byHash.top().second);
                byHash.pop();
            }
            limit = top - 1;
            weight = 1 / rateOf(limit);
        }
    });

    ShardsMaxCurve out;
    out.rate = rateOf(limit);
    std::vector<double> hitsUpTo(largest + 1, 0);
    for (std::size_t b = 1; b <= largest; b++)
        hitsUpTo[b] = hitsUpTo[b - 1] + hits[b];
    auto n = static_cast<double>(t.refs.size() - warmup);
    for (std::uint64_t f : frames) {
        double misses = total - hitsUpTo[std::min<std::uint64_t>(f, largest)];
        out.missRatios.push_back(std::clamp(misses / n, 0.0, 1.0));
    }
    return out;
}
