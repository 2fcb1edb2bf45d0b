// Miss-ratio curves from a spatially hashed sample of the pages: SHARDS
// (Waldspurger, Park, Garthwaite and Ahmad, FAST 2015) for LRU, at a fixed
// rate or in a fixed number of pages, and miniature simulations
// (Waldspurger, Saemundsson, Ahmad and Park, USENIX ATC 2017) for any policy
// of fixed allocation.
//
// Sampling. Every page has a fixed 64-bit hash (pageHash); P = 2^64. A
// reference is sampled iff its page's hash is below the threshold T, so a
// page is sampled at all its references or at none, and the choice depends
// on the page alone, never on where it first appears. The rate is R = T / P.
// The hash of a numbered page is the first output of SplitMix64 (core/rng.h)
// started from the page number, a bijection of the 64-bit numbers, so two
// pages never share a hash; a page of a string-keyed trace is hashed by its
// key's bytes (FNV-1a, then the same output).
//
// Fixed rate. With rate R, a frame count of c stands for a sampled cache of
// round(c R) frames, at least 1 (scaledFrames). LRU's miss ratio at c frames
// is the sampled string's faults at that count divided by E[Ns] = N R, the
// sampled references expected from N: this is the paper's adjustment, which
// adds E[Ns] - Ns to the first histogram bucket (as hits) before the miss
// ratios are taken from the histogram of Ns sampled references.
//
// Fixed size (SHARDS_max). At most sMax sampled pages are tracked. T starts
// at P (every page sampled); when a newly sampled page makes the set hold
// sMax + 1 pages, T is lowered to the largest hash in the set, and every page
// with that hash leaves the set and the LRU stack (the reference that brought
// the page in has been counted already, at the rate before the change). A
// reference taken at rate R_t with sampled stack distance d counts at full
// distance (d - 1/2) / R_t, rounded up (1 for d = 1), the fixed rate's
// round(c R) written for a rate that changes. The paper rescales the
// histogram's counts by R_new / R_old each time the rate drops; here each
// reference instead adds 1 / R_t to its bucket, the same histogram in units
// of full references (the paper's counts times 1 / R_final), and rescaling
// costs nothing. The adjustment is the fixed rate's: the counted weight W
// estimates N, and N - W is added to the first bucket, so the miss ratio at
// c frames is (W - hits(c)) / N.
//
// Miniature simulation. A policy's miss ratio at c frames is its faults on
// the sampled string with scaledFrames(c, R) frames, divided by N R as
// SHARDS's adjustment does (MiniatureNorm::expected; for LRU exactly
// shardsLruMissRatios), or by the sampled references, the miniature cache's
// own miss ratio (MiniatureNorm::sampled). The first is the default: on a
// skewed trace the sample holds too many or too few references of the
// hottest pages, which the second divides by and the first counts as hits.
// At rate 0.01 on Zipf(1.0) popularity the second's mean absolute error is
// ten to twenty times the first's.
//
// Warm-up: the first W references of the full string warm the policy up
// and are not counted; in a sample they are the sampled references among
// them, and N is the count after them. Every miss ratio is at most 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/trace.h"
#include "policies/policy.h"

constexpr std::uint64_t SAMPLE_HINT_REFERENCES = 1000; // sampled references the rate an error suggests expects

// A sampled string. trace holds the sampled references in order, ids dense
// in order of first sampled reference; its pages, keys and write bits are
// those of the full trace's sampled references.
struct SampledTrace {
    Trace trace;
    std::uint64_t limit = 0;    // a page is sampled iff its hash <= limit (T = limit + 1)
    double rate = 1;            // R = (limit + 1) / 2^64
    std::size_t references = 0; // N: the full trace's references after the warm-up
    std::size_t warmup = 0;     // sampled references among the full trace's warm-up
    double expected = 0;        // N R: the sampled references expected after the warm-up
};

// The hash that decides whether page id of t is sampled: of its key where
// the trace has keys, else of its page number.
std::uint64_t pageHash(const Trace &t, std::uint32_t id);

// The references of t to pages sampled at rate (0 < rate <= 1; T is
// rate 2^64 rounded up), the first warmup of t's references (warmup <
// t.refs.size()) being the warm-up. Fails with a usage error outside those
// ranges. O(distinct + n): each page is hashed once.
SampledTrace sampleTrace(const Trace &t, double rate, std::size_t warmup = 0);

// The sample a reader keeps at rate (as sampleTrace does; a usage error
// outside its range), the first warmup references being the warm-up, or
// with warmupLater a warm-up known once the trace's length is.
BuildSample readSampleAt(double rate, std::uint64_t warmup, bool warmupLater);

// The sample a reader kept: kept its trace, read the sample, the first
// warmup of the references given being the warm-up (read's own, unless it
// has positions). Takes kept.
SampledTrace sampleOfRead(Trace &&kept, const BuildSample &read, std::uint64_t warmup);

// The usage error of a sample that keeps none of the references counted:
// it names rate as it was asked for, the references that rate expects, and
// a rate or an option that would do; for a fixed-size sample of sampleSize
// pages (rate then nothing) the rate it ended at, to three significant
// digits.
[[noreturn]] void emptySampleError(const SampledTrace &sample, std::optional<double> rate,
                                   std::optional<std::uint64_t> sampleSize);

// The sampled cache that stands for frames frames at rate: round(frames
// rate), halves rounded up, and at least 1.
std::uint64_t scaledFrames(std::uint64_t frames, double rate);

// LRU's miss ratio at each of frames (any order) by fixed-rate SHARDS with
// the adjustment, from a sample.
std::vector<double> shardsLruMissRatios(const SampledTrace &s, const std::vector<std::uint64_t> &frames);

// The same from the full trace: sampled at rate, then as above.
std::vector<double> shardsLruMissRatios(const Trace &t, double rate, const std::vector<std::uint64_t> &frames,
                                        std::size_t warmup = 0);

// What SHARDS_max gives: the miss ratio at each frame count, and the rate
// the sample ended at.
struct ShardsMaxCurve {
    std::vector<double> missRatios;
    double rate = 1;
};

// LRU's miss ratio at each of frames (any order) by SHARDS_max, tracking at
// most sMax sampled pages (sMax >= 1), after a warm-up of warmup references
// (warmup < t.refs.size()). Fails with a usage error outside those ranges.
// O(log sMax) per sampled reference, O(1) per other; memory O(sMax +
// distinct + largest frame count).
ShardsMaxCurve shardsMaxLruMissRatios(const Trace &t, std::uint64_t sMax, const std::vector<std::uint64_t> &frames,
                                      std::size_t warmup = 0);

// What a miniature simulation's faults are divided by.
enum class MiniatureNorm {
    sampled,  // the sampled references counted
    expected, // N R, as SHARDS's adjustment
};

// The choice's miss ratio at each of frames (any order) by miniature
// simulation on the sample: one run of the policy per distinct scaled frame
// count (one curve pass where the policy has one). The policy must be of
// fixed allocation, else a usage error: a variable one sizes itself by
// parameters in references, which sampling does not scale.
std::vector<double> miniatureMissRatios(const PolicyChoice &choice, const SampledTrace &s,
                                        const std::vector<std::uint64_t> &frames,
                                        MiniatureNorm norm = MiniatureNorm::expected);

// The pieces of miniatureMissRatios, for a caller that runs the counts side
// by side. The distinct scaled frame counts of frames at rate, ascending:
std::vector<std::uint64_t> scaledCounts(const std::vector<std::uint64_t> &frames, double rate);

// choice's faults with frames frames over a sample's references refs (with
// next uses where choice needs them), counted after the first warmup.
std::uint64_t miniatureFaults(const PolicyChoice &choice, const RefView &refs, std::size_t warmup,
                              std::uint64_t frames);

// The miss ratio at each of frames, faults[k] being those at the k-th of
// scaledCounts(frames, s.rate).
std::vector<double> miniatureRatiosOf(const SampledTrace &s, const std::vector<std::uint64_t> &frames,
                                      const std::vector<std::uint64_t> &faults, MiniatureNorm norm);
