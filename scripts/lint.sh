#!/bin/bash
# Checks the sources' formatting against .clang-format, and runs clang-tidy
# (the checks in .clang-tidy, warnings as errors) over the workbench, with
# the compile commands of the build directory given (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
sources=$(git ls-files '*.cpp' '*.h')
# shellcheck disable=SC2086
clang-format --dry-run -Werror $sources
git ls-files 'paging/*.cpp' | xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet
echo "lint: ok"
