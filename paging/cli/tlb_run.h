// The TLB beside the replacement policies: the TLBs alone over a trace,
// the effective access time of every run, and the TLB's steps beside each
// step table, the policy's evictions dropping their pages' entries.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/experiment.h"
#include "core/progress.h"
#include "core/trace.h"
#include "vm/tlb.h"

struct TlbSetup {
    std::vector<TlbShape> tlbs;       // none: no TLB
    std::optional<AccessCosts> costs; // none: no access times
    std::uint64_t seed = 1;           // the random TLB policy's
    Progress *progress = nullptr;     // told of each phase: the TLBs alone, the access times, the steps
};

// The report of setup over trace, a trace of page numbers (no string keys),
// whose run s is (exact, not sampled; its steps those of s.steps). The
// TLBs count the references after s's warm-up, which warms them up too.
// An access time with a TLB comes from the policy's run together with the
// TLB, a page the policy evicts losing its entry, so a fault is always a
// TLB miss: the outcomes of its kernel's run (runOutcomes) replayed, for a
// policy of fixed allocation, its step simulator for one of variable
// allocation. Fails with a usage error where the TLB's
// steps would pass MAX_TLB_STEP_STATES.
TlbReport runTlbReport(const Trace &trace, const Summary &s, const TlbSetup &setup);
