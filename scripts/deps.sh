#!/bin/sh
# Installs the Debian packages that building and testing the suite needs,
# when any of them is missing. Safe to run again.
set -eu
packages="cmake ninja-build g++ clang libc-bin libgtest-dev libgmock-dev libbenchmark-dev
libcli11-dev libfmt-dev nlohmann-json3-dev libzstd-dev"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
