// Printing the results of an experiment: the text table, csv and json. Each
// streams its output, step tables included, so the output's size costs no
// memory. A write error surfaces as std::system_error (from fmt) or in the
// stream's error flag.
#pragma once

#include <cstdio>

#include "analysis/experiment.h"
#include "core/provenance.h"
#include "core/trace.h"
#include "vm/tlb.h"

// tlb, where given, is the TLB's report of the same run: its tables follow
// the policies' (and the steps carry the TLB's lookups).
void writeText(std::FILE *out, const Summary &s, const Trace &trace, const TlbReport *tlb = nullptr);
// csv and json carry the provenance record when one is given: csv as its
// first line, json as its last field "provenance".
void writeCsv(std::FILE *out, const Summary &s, const Trace &trace, const Provenance *provenance = nullptr,
              const TlbReport *tlb = nullptr);
void writeJson(std::FILE *out, const Summary &s, const Trace &trace, const Provenance *provenance = nullptr,
               const TlbReport *tlb = nullptr);
