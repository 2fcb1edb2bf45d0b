#!/bin/bash
# Checks every C++ source's formatting against .clang-format, and runs
# clang-tidy (the checks in .clang-tidy, warnings as errors) over every
# source but the tests, with the compile commands of the build directory
# given (default build/release); the benchmarks, which only a build with
# them compiles, with those of the second (default build/clang), or are said
# to be left out where it has none.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
bench_build=${2:-build/clang}
sources=$(git ls-files '*.cpp' '*.h')
# shellcheck disable=SC2086
clang-format --dry-run -Werror $sources
git ls-files '*.cpp' | grep -v -e '^tests/' -e '^bench/' | xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet
if [ -f "$bench_build/compile_commands.json" ] && grep -q 'bench/kernels_bench.cpp' "$bench_build/compile_commands.json"; then
  git ls-files 'bench/*.cpp' | xargs -P "$(nproc)" -n 1 clang-tidy -p "$bench_build" --quiet
else
  echo "lint: bench/ left out: $bench_build was not configured with the benchmarks (cmake --preset clang)"
fi
echo "lint: ok"
