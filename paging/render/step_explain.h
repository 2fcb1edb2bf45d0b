// One sentence a step of a step table: what the reference did and, for an
// eviction, the rule of the policy that chose the victim, with the figures
// of the victim (and of the pages it tied with) that the rule compared.
// Steps and frames are named as the step table and the grid show them:
// steps from 1, frames from 0.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/experiment.h"
#include "core/trace.h"
#include "vm/tlb.h"

// One sentence on what step i of the table did, e.g. "page 4 faults; frames
// full; LRU evicts 7, last used at step 1", "page 0 hits in frame 2", "page 3
// faults; frame 2 is free". i < table.result.steps.size(); the table is one
// of s.steps, recorded over trace. Replays the table up to step i and reads
// the trace after it: O(references) a call.
// tlb, where given, is the TLB's steps beside the table, whose walk reads
// levels entries: the sentence then starts with the TLB ("Page 3 is not in
// the TLB; the walk reads 1 entry; page 3 faults; ...") and ends with its
// fill.
std::string explainStep(const Summary &s, const StepTable &table, const Trace &trace, std::size_t i,
                        const TlbSteps *tlb = nullptr, unsigned levels = 1);

// The sentences of every step of the table, in order, from one replay:
// what explainStep gives for each i, in O(references x frames) in all.
std::vector<std::string> explainSteps(const Summary &s, const StepTable &table, const Trace &trace,
                                      const TlbSteps *tlb = nullptr, unsigned levels = 1);

// Step i's sentence about the policy, policy, within the TLB's: what the
// lookup found, the policy's, the entries dropped as their pages left
// memory before the lookup, the fill and the entry it evicted, then those
// dropped after it.
std::string withTlbSentence(const TlbSteps &tlb, const Trace &trace, std::size_t i, unsigned levels,
                            const std::string &policy);

// For each step of the table, the pages other than its victim that the
// policy's rule ranks level with it, any of which the rule lets go in the
// victim's place, as its PolicyDef::tiedFrames finds them (OPT's pages
// never used again, NRU's pages of the same class, ...). Empty at a hit, at
// a free frame and under a rule without ties. Ids of the trace;
// O(references x frames) in all.
std::vector<std::vector<std::uint32_t>> tiedVictims(const Summary &s, const StepTable &table, const Trace &trace);
