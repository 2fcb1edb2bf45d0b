#!/bin/bash
# Whole runs on a long Zipf(1.0) trace, as text and as zstd-compressed oracle
# records, both made here on first use: exact FIFO, LRU and CLOCK at one
# frame count, LRU's curve at 100 counts, sampled curves of five policies,
# OPT. Prints seconds, references per second and peak resident memory
# against its budget: 64 bytes a distinct page plus 256 MB for exact runs,
# 256 MB for sampled ones, 2 GB plus 64 bytes a page for OPT.
#
#   bench/billion.sh [WORKDIR] [THREADS]
#   REFS (default 1000000000) and PAGES (100000000) set the trace's size, or
#   TRACE names one (TRACE.txt and TRACE.oracle.zst, made if missing);
#   THREADS, when given, pins the runs to that many cores (taskset; CPUS
#   names them, else 0 to THREADS-1); PAGING names a paging binary to time
#   instead of building one; BASE names another, timed beside it run by run.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/paging-bench}
threads=${2:-}
refs=${REFS:-1000000000}
pages=${PAGES:-100000000}
frames=${FRAMES:-100000}
mkdir -p "$work"
paging=${PAGING:-}
base=${BASE:-}
if [ -z "$paging" ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target paging >/dev/null
  paging=$PWD/build/bench/bin/paging
fi
pin=()
[ -n "$threads" ] && pin=(taskset -c "${CPUS:-0-$((threads - 1))}")

name=${TRACE:-$work/zipf-$refs-$pages}
if [ ! -s "$name.txt" ]; then
  echo "writing $name.txt" >&2
  "$paging" -q -g "zipf:$refs:$pages:1.0" -p fifo -f 1 --write-trace "$name.txt" >/dev/null
fi
if [ ! -s "$name.oracle.zst" ]; then
  echo "writing $name.oracle.zst" >&2
  "$paging" -q -t "$name.txt" -p fifo -f 1 --write-format oracle --write-trace "$name.oracle.zst" >/dev/null
fi
distinct=$("$paging" -q -t "$name.txt" -p fifo -f 1 -o json --no-provenance |
  sed -E 's/.*"distinct_pages":([0-9]+).*/\1/')
exact_mb=$(( (64 * distinct >> 20) + 256 ))
opt_mb=$(( (64 * distinct >> 20) + 2048 ))

# one BINARY ARGS...: the wall time in seconds of one run and its peak RSS in KB.
one() {
  local start end kb
  start=$(date +%s.%N)
  kb=$( { "${pin[@]}" /usr/bin/time -f %M "$@" >/dev/null; } 2>&1 | tail -1)
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc -l) $kb"
}

# timed LABEL BUDGET_MB ARGS...: one whole run; with BASE, a run of the base
# binary first, printed beside it with the ratio (this build / base).
timed() {
  local label=$1 budget=$2 t kb bt bkb
  shift 2
  [ -n "$base" ] && read -r bt bkb < <(one "$base" -q "$@")
  read -r t kb < <(one "$paging" -q "$@")
  printf '%-40s %8.1f %9.1f %9.0f %9d' "$label" "$t" "$(echo "$refs / $t / 1000000" | bc -l)" \
    "$(echo "$kb / 1024" | bc -l)" "$budget"
  [ -n "$base" ] && printf ' %8.1f %9.0f %6.2f' "$bt" "$(echo "$bkb / 1024" | bc -l)" "$(echo "$t / $bt" | bc -l)"
  echo
  last=$t
}

echo "$refs references, $distinct distinct pages; cores: ${threads:-$(nproc)}"
printf '%-40s %8s %9s %9s %9s' run seconds "M refs/s" "peak MB" "budget"
[ -n "$base" ] && printf ' %8s %9s %6s' "base s" "base MB" "ratio"
echo
for p in fifo lru clock; do
  timed "text: $p $frames frames" $exact_mb -t "$name.txt" -p $p -f $frames
  [ $p = lru ] && lru=$last
done
for p in fifo lru clock; do
  timed "oracle.zst: $p $frames frames" $exact_mb -t "$name.oracle.zst" --format oracle -p $p -f $frames
done
timed "text: lru curve, 100 counts" $exact_mb -t "$name.txt" -p lru -f 1000-100000:1000
echo "  = $(echo "$last / $lru" | bc -l | cut -c1-5) x one lru run"
timed "text: 5 policies sampled 1%, 100 counts" 256 -t "$name.txt" -p lru,fifo,clock,arc,s3fifo \
  -f 1000-100000:1000 --sample 0.01
echo "  = $(echo "$last / $lru" | bc -l | cut -c1-5) x one lru run"
timed "text: opt $frames frames" $opt_mb -t "$name.txt" -p opt -f $frames
