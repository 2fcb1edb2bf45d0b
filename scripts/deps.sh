#!/bin/sh
# Installs the Debian packages the suite needs, when any is missing; safe to
# run again. With no argument: what building and testing need (slurm-wlm and
# munge: the sweep test starts a one-node Slurm cluster). Arguments add
# groups: "windows" (the MinGW-w64 cross build and Wine to test it), "fuzz"
# (libFuzzer), "bench" (the benchmark script's tools), "lint" (clang-format
# and clang-tidy).
set -eu
# luit comes either on its own or in x11-utils (which a browser brings, and
# which replaces the other); x11-utils' one needs xfonts-encodings.
packages="cmake ninja-build g++ clang libc-bin bsdutils luit xfonts-encodings libgtest-dev libgmock-dev libbenchmark-dev
libcli11-dev libfmt-dev nlohmann-json3-dev libzstd-dev libxxhash-dev valgrind
python3-dev pybind11-dev python3-numpy python3-pytest
slurm-wlm munge"
# The step viewer's browser test: Debian's chromium, and node and npm unless
# another install of node gives them already; then its npm packages.
packages="$packages chromium"
command -v node >/dev/null 2>&1 || packages="$packages nodejs"
command -v npm >/dev/null 2>&1 || packages="$packages npm"
for group in "$@"; do
  case "$group" in
    windows) packages="$packages g++-mingw-w64-x86-64-posix wine wine64 unzip" ;;
    fuzz) packages="$packages libfuzzer-14-dev libclang-rt-14-dev" ;;
    bench) packages="$packages time bc zstd" ;;
    lint) packages="$packages clang-format clang-tidy" ;;
    *) echo "deps.sh: unknown group $group (windows, fuzz, bench, lint)" >&2; exit 2 ;;
  esac
done
missing=""
for p in $packages; do
  # The status is captured, not piped into grep -q (see scripts/try-install.sh).
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$p:$status" in
    "luit:install ok installed") ;;
    luit:*) status=$(dpkg-query -W -f='${Status}' x11-utils 2>/dev/null || true) ;;
  esac
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $p" ;;
  esac
done
if [ -n "$missing" ]; then
  echo "installing:$missing" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y $missing
fi
# npm ci again when the lock file is newer than what it installed.
browser="$(dirname "$0")/../tests/browser"
if [ ! -f "$browser/node_modules/.package-lock.json" ] ||
  [ "$browser/package-lock.json" -nt "$browser/node_modules/.package-lock.json" ]; then
  echo "installing the browser test's npm packages (npm ci in tests/browser)" >&2
  (cd "$browser" && npm ci --no-audit --no-fund)
fi
