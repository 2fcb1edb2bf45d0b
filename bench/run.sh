#!/bin/bash
# Times whole runs of paging on the reference workload: a 10,000,000-reference
# Zipf trace (alpha 1.0) over 1,000,000 pages, as text, as oracle records and
# as zstd-compressed oracle records. Prints references per second (best of
# RUNS) and peak resident memory against the budget of 24 bytes a reference
# plus 64 a distinct page.
#
#   bench/run.sh [WORKDIR]      (default /tmp/paging-bench; RUNS=5 by default;
#                               HUGE=1 adds the kernels on strings of up to 70M pages)
#   BASE=PAGING bench/run.sh    also times another paging binary, side by side
#                               with this build's (ratio: this build / BASE)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/paging-bench}
runs=${RUNS:-5}
base=${BASE:-}
mkdir -p "$work"

cmake --preset bench >/dev/null
cmake --build --preset bench --target paging make_oracle make_msr kernels_bench >/dev/null
bin=$PWD/build/bench/bin
paging=$bin/paging

refs=10000000
if [ ! -s "$work/t1.txt" ]; then
  echo "generating the traces in $work" >&2
  "$paging" -q -g zipf:$refs:1000000:1.0 -p fifo -f 1 --write-trace "$work/t1.txt" >/dev/null
fi
[ -s "$work/t1.oracle" ] || "$bin/make_oracle" "$work/t1.txt" "$work/t1.oracle"
# The same references, three in ten of them writes.
if [ ! -s "$work/t1w.txt" ]; then
  "$paging" -q -g zipf:$refs:1000000:1.0 --writes 0.3 -p fifo -f 1 --write-trace "$work/t1w.txt" >/dev/null
fi
if [ ! -s "$work/t1.oracle.zst" ] && command -v zstd >/dev/null; then
  zstd -q -3 "$work/t1.oracle" -o "$work/t1.oracle.zst"
fi
# An MSR-style block trace of 10,000,000 requests (about 1.9 pages each).
[ -s "$work/msr.csv" ] || "$bin/make_msr" $refs 1000000 "$work/msr.csv"
distinct=$("$paging" -q -t "$work/t1.txt" -p fifo -f 1 -o json | sed -E 's/.*"distinct_pages":([0-9]+).*/\1/')
budget_kb=$(( (24 * refs + 64 * distinct) / 1024 ))

# once CMD...: prints the wall time of one run in seconds and its peak RSS
# in KB (0 where /usr/bin/time is missing).
once() {
  local start end kb=0
  start=$(date +%s.%N)
  if [ -x /usr/bin/time ]; then
    kb=$( { /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -1)
  else
    "$@" >/dev/null
  fi
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc -l) $kb"
}

# row LABEL ARGS...: the best of the runs of paging ARGS and its peak RSS;
# with BASE, the runs of the two binaries alternate (base, this build, ...)
# so that both meet the same load, and both are printed with their ratio.
row() {
  local label=$1 best="" rss=0 base_best="" base_rss=0 t kb
  shift
  for _ in $(seq "${ROW_RUNS:-$runs}"); do
    if [ -n "$base" ]; then
      read -r t kb < <(once "$base" -q "$@")
      if [ -z "$base_best" ] || [ "$(echo "$t < $base_best" | bc -l)" = 1 ]; then base_best=$t; fi
      [ "$kb" -gt "$base_rss" ] && base_rss=$kb
    fi
    read -r t kb < <(once "$paging" -q "$@")
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    [ "$kb" -gt "$rss" ] && rss=$kb
  done
  printf '%-44s %8.3f %10.1f %10.1f' "$label" "$best" "$(echo "$refs / $best / 1000000" | bc -l)" \
    "$(echo "$rss / 1024" | bc -l)"
  if [ -n "$base" ]; then
    printf ' %8.3f %10.1f %6.2f' "$base_best" "$(echo "$base_rss / 1024" | bc -l)" "$(echo "$best / $base_best" | bc -l)"
  fi
  echo
}

if [ -n "$base" ]; then
  printf '%-44s %8s %10s %10s %8s %10s %6s\n' "run" "seconds" "M refs/s" "peak MB" "base s" "base MB" "ratio"
else
  printf '%-44s %8s %10s %10s\n' "run" "seconds" "M refs/s" "peak MB"
fi

row "text: read and remap only" -t "$work/t1.txt" -p fifo -f 4294967280
for p in fifo lru clock; do
  for f in 1000 100000; do row "text: $p $f frames" -t "$work/t1.txt" -p $p -f $f; done
done
row "text: opt 1000 frames" -t "$work/t1.txt" -p opt -f 1000
row "text: opt 100000 frames" -t "$work/t1.txt" -p opt -f 100000
for p in lfu mru random nru eclock nfu aging lru-k wsclock; do
  for f in 1000 100000; do row "text: $p $f frames" -t "$work/t1.txt" -p $p -f $f; done
done
for p in "ws(tau=100000)" "pff(threshold=10)"; do
  row "text: $p" -t "$work/t1.txt" -p "$p"
done
for p in arc car 2q lirs clock-pro slru "slru(segments=4)" s3fifo sieve tinylfu lecar; do
  for f in 1000 100000; do row "text: $p $f frames" -t "$work/t1.txt" -p "$p" -f $f; done
done
row "text: lru curve, 100 counts" -t "$work/t1.txt" -p lru -f 1000-100000:1000
# Ten research policies at 100 frame counts each: 1,000 runs, once.
ROW_RUNS=1 row "text: research, 10 policies x 100 counts" -t "$work/t1.txt" \
  -p arc,car,2q,lirs,clock-pro,slru,s3fifo,sieve,tinylfu,lecar -f 1000-100000:1000
row "text: opt curve, 10 counts" -t "$work/t1.txt" -p opt -f 10000-100000:10000
for p in fifo lru clock opt nru wsclock; do
  row "text, 30% writes: $p 1000 frames" -t "$work/t1w.txt" -p $p -f 1000
done
row "text, 30% writes: lru curve, 100 counts" -t "$work/t1w.txt" -p lru -f 1000-100000:1000
row "text: --analyze" -t "$work/t1.txt" --analyze
row "msr csv: read and split only (requests)" -t "$work/msr.csv" --format msr -p fifo -f 4294967280
row "msr csv: lru 1000 frames (requests)" -t "$work/msr.csv" --format msr -p lru -f 1000
row "oracle: read and remap only" -t "$work/t1.oracle" --format oracle -p fifo -f 4294967280
for p in fifo lru opt; do
  row "oracle: $p 1000 frames" -t "$work/t1.oracle" --format oracle -p $p -f 1000
done
if [ -s "$work/t1.oracle.zst" ]; then
  row "oracle.zst: fifo 1000 frames" -t "$work/t1.oracle.zst" --format oracle -p fifo -f 1000
fi
echo "memory budget: $(( budget_kb / 1024 )) MB ($distinct distinct pages); cores: $(nproc)"

# The kernels' cases on strings of 4M to 70M pages (names with "Huge") take
# minutes and some 6 GB: they run with HUGE=1 only.
if [ "${KERNELS:-1}" = 1 ]; then
  if [ "${HUGE:-0}" = 1 ]; then filter=.; else filter=-Huge; fi
  "$bin/kernels_bench" --benchmark_min_time=0.2 --benchmark_filter="$filter"
fi
