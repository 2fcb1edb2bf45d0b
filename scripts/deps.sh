#!/bin/sh
# Installs the Debian packages the suite needs, when any is missing; safe to
# run again. With no argument: what building and running the programs need
# (the compiler, the libraries, the Python module's headers and numpy, luit
# to read the lab's GBK text in a UTF-8 terminal, and GoogleTest, which the
# build compiles the tests against). Arguments add groups: "test" (what the
# tests run: valgrind, pytest, a one-node Slurm cluster, Chromium and the
# browser test's npm packages), "clang" (the clang build, benchmarks too),
# "windows" (the MinGW-w64 cross build and Wine to test it), "fuzz"
# (libFuzzer), "bench" (the benchmark script's tools), "lint" (clang-format
# and clang-tidy).
#
# A part of "test" that cannot be had (npm's registry out of reach) is said
# on standard error and left out; the tests that need it skip themselves.
set -eu
# luit comes either on its own or in x11-utils (which a browser brings, and
# which replaces the other); x11-utils' one needs xfonts-encodings.
packages="cmake ninja-build g++ libc-bin bsdutils luit xfonts-encodings libgtest-dev libgmock-dev
libcli11-dev libfmt-dev nlohmann-json3-dev libzstd-dev libxxhash-dev librsvg2-dev pkg-config
python3-dev pybind11-dev python3-numpy"
browser_packages=false
for group in "$@"; do
  case "$group" in
    test)
      packages="$packages valgrind python3-pytest python3-venv python3-pip python3-setuptools python3-wheel slurm-wlm munge chromium"
      command -v node >/dev/null 2>&1 || packages="$packages nodejs"
      command -v npm >/dev/null 2>&1 || packages="$packages npm"
      browser_packages=true
      ;;
    clang) packages="$packages clang libbenchmark-dev" ;;
    windows) packages="$packages g++-mingw-w64-x86-64-posix wine wine64 unzip" ;;
    fuzz) packages="$packages clang libfuzzer-14-dev libclang-rt-14-dev" ;;
    bench) packages="$packages libbenchmark-dev time bc zstd" ;;
    lint) packages="$packages clang-format clang-tidy" ;;
    *) echo "deps.sh: unknown group $group (test, clang, windows, fuzz, bench, lint)" >&2; exit 2 ;;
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
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "deps.sh: these packages are missing and installing them needs root; as root, run:" >&2
      echo "  apt-get update && apt-get install -y$missing" >&2
      exit 1
    fi
    sudo="sudo"
  fi
  $sudo apt-get update
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y $missing
fi
# npm ci again when the lock file is newer than what it installed.
browser="$(dirname "$0")/../tests/browser"
if $browser_packages && { [ ! -f "$browser/node_modules/.package-lock.json" ] ||
  [ "$browser/package-lock.json" -nt "$browser/node_modules/.package-lock.json" ]; }; then
  echo "installing the browser test's npm packages (npm ci in tests/browser)" >&2
  if ! (cd "$browser" && npm ci --no-audit --no-fund); then
    echo "deps.sh: npm could not install the browser test's packages; that test will be skipped" >&2
  fi
fi
