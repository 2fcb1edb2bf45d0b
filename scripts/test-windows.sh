#!/bin/bash
# Runs the end-to-end tests of the Windows programs in WINBIN under Wine,
# with the Linux test binaries in TESTBIN: replsim, addrgen, pagemap, their
# lost writes and the exact rounding of the rate, and a choice of paging's
# tests (not those that depend on the platform's rand, or on a terminal).
set -euo pipefail
winbin=$(cd "$1" && pwd)
testbin=$2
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
"$testbin/lab_tests" --gtest_filter='Replsim.*:Addrgen.*:Pagemap.*:LabPrograms.*:ReplsimReport.TheBuiltProgramRoundsEveryCount:-Replsim.ReadableThroughLuit*'
"$testbin/paging_tests" --gtest_filter='PagingProgram.*:-PagingProgram.LabGenerator*:PagingProgram.Progress*'
