#!/bin/bash
# Runs the end-to-end tests (CTest label "programs") of a Linux build in
# BUILD against the Windows programs in WINBIN, under Wine. Tests that need
# Linux programs or a terminal skip themselves.
#
#   scripts/test-windows.sh WINBIN BUILD
set -euo pipefail
winbin=$(cd "$1" && pwd)
build=$2
export WINEPREFIX=${WINEPREFIX:-$(mktemp -d)/wine}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A wineserver started here, with its output elsewhere, serves every test;
# one started by a test's first program would hold the test's pipes open.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 &
sleep 1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1
export SUITE_TEST_RUNNER=wine SUITE_TEST_BIN_DIR="$winbin" SUITE_TEST_EXE_SUFFIX=.exe
# One test at a time: the tests share the one wineserver.
ctest --test-dir "$build" -L programs -j 1 --output-on-failure
