// What a step table's sentence says of an eviction or a release, by the
// policy's own rule: the facts the renderer knows about the frames before
// the step (StepFacts), from which the policy's explanation functions
// (PolicyDef::evictionReason, tiedFrames, releaseReason) give the words
// after "NAME evicts V" or "NAME releases P", and the frames whose pages the
// rule ranks level with the victim. Steps are counted from 1, frames from 0,
// as the step table shows them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/trace.h"
#include "policies/policy.h"

// A frame's bits and counter after a step, for the policies that show them.
struct FrameState {
    std::uint64_t counter;
    bool referenced;
    bool modified;
};

// The frames before step `step`. The per-frame spans have one entry a frame
// (the frames of the table, at most one a distinct page); a frame with
// content NO_ID is empty and its other entries mean nothing.
//
// sweep is what a CLOCK hand would have done at this step, derived from the
// records alone: a reference bit a frame, set by a load and by a hit and
// cleared where the hand passed, the hand starting at frame 0 and stopping
// one past each victim. Only a rule of that form may read it.
struct ClockSweep {
    bool known = false;                // the derived bits account for the victim
    bool wrapped = false;              // every bit was set: the hand cleared them all and came round
    std::vector<std::uint32_t> passed; // the frames it passed, clearing their bits, in order
};

struct StepFacts {
    std::uint64_t step = 0;   // the step explained
    std::uint32_t victim = 0; // the victim's frame (< content.size())
    std::span<const std::uint32_t> content;
    std::span<const std::uint64_t> loaded;  // the step that loaded the frame's page
    std::span<const std::uint64_t> lastUse; // the step of its latest reference
    std::span<const std::uint64_t> uses;    // its references since loaded
    // The step of its next reference after this one, 0 for none: given to a
    // policy that needs next uses (NEEDS_NEXT_USES), empty for the others.
    std::span<const std::uint64_t> next;
    // The recorded bits and counters of the frames after the step before:
    // empty at the first step and for a policy that records none; frames
    // past its end were not recorded.
    std::span<const FrameState> recorded;
    std::uint32_t hand = 0; // 0 until the first eviction, then one frame past the latest victim
    ClockSweep sweep;
    std::string tied;                   // the pages of tiedFrames(), named as a list: "2, 4 and 5"; empty for none
    std::string spared;                 // the pages of sweep.passed, named likewise
    std::span<const ParamValue> params; // the value of each of the policy's parameters
    std::uint64_t released = 0;         // the number of pages released at this step
    std::uint64_t lastFault = 0;        // the latest fault before this step, 0 for none
};

// "1 time", "3 times".
std::string plural(std::uint64_t n, const char *one, const char *many);

// The recorded state of frame k, or null where none was recorded.
inline const FrameState *recordedAt(const StepFacts &facts, std::uint32_t k)
{
    return k < facts.recorded.size() ? &facts.recorded[k] : nullptr;
}

// The filled frames other than the victim's for which same(frame) holds.
template <class Same> std::vector<std::uint32_t> framesWhere(const StepFacts &facts, Same same)
{
    std::vector<std::uint32_t> frames;
    for (std::uint32_t k = 0; k < facts.content.size(); k++)
        if (k != facts.victim && facts.content[k] != NO_ID && same(k))
            frames.push_back(k);
    return frames;
}

// For LFU and MFU: the frames whose pages were referenced as often since
// loaded as the victim, and the reason ", used N times since loaded at step
// L (the WHICH; as often: TIED, loaded later)".
std::vector<std::uint32_t> sameUsesTies(const StepFacts &facts);
std::string usesReason(const StepFacts &facts, const char *which);

// For NFU and AGING: the frames whose recorded counter equals the victim's,
// and the reason ", COUNTER N, the smallest; TIED tied: the lowest frame
// goes (frame V)". Nothing where the victim's counter was not recorded.
std::vector<std::uint32_t> sameCounterTies(const StepFacts &facts);
std::string counterReason(const StepFacts &facts, const char *counterName);

// For a rule that picks one frame, e.g. by a draw: " from frame V" and then
// how it was picked.
std::string fromFrame(const StepFacts &facts);
