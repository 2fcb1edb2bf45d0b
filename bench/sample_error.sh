#!/bin/bash
# The error of sampled fault-rate curves: for each policy, the mean absolute
# error over FRAMES of the sampled curve (at each RATE) against the exact one.
#
#   bench/sample_error.sh PAGING TRACE [FRAMES] [POLICIES] [RATES] [FORMAT]
#   (defaults: 1000-100000:1000; lru,fifo,clock,arc,s3fifo; 0.01,0.001; text)
set -euo pipefail
paging=$1
trace=$2
frames=${3:-1000-100000:1000}
policies=${4:-lru,fifo,clock,arc,s3fifo}
rates=${5:-0.01,0.001}
format=${6:-text}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$paging" -q -t "$trace" --format "$format" -p "$policies" -f "$frames" -o csv --no-provenance >"$work/exact.csv"
printf '%-10s %8s %10s\n' policy rate mae
for rate in ${rates//,/ }; do
  "$paging" -q -t "$trace" --format "$format" -p "$policies" -f "$frames" --sample "$rate" -o csv --no-provenance \
    >"$work/sampled.csv"
  # Columns: policy, frames, references, faults, fault_rate, ...
  awk -F, -v rate="$rate" '
    FNR == 1 { next }
    NR == FNR { exact[$1 "," $2] = $5; next }
    { key = $1 "," $2; d = $5 - exact[key]; if (d < 0) d = -d; sum[$1] += d; count[$1]++ }
    END { for (p in sum) printf "%-10s %8s %10.4f\n", p, rate, sum[p] / count[p] }
  ' "$work/exact.csv" "$work/sampled.csv" | sort
done
