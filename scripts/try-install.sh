#!/bin/bash
# Follows the README's install section as a new user would, from the build
# directory given (default build/release), into a fresh prefix; then builds
# the .deb and checks what it holds.
set -euo pipefail
build=${1:-build/release}
prefix=$(mktemp -d)
cmake --install "$build" --prefix "$prefix"
for program in replsim addrgen pagemap paging; do
  test -x "$prefix/bin/$program"
  test -s "$prefix/share/man/man1/$program.1"
done
"$prefix/bin/paging" --version
"$prefix/bin/paging" -f 3 7 0 1 2 0 3 0 4 2 3 0 3 2 1 2 0 1 7 0 1 | grep -q ' 15 '
echo 0 | "$prefix/bin/replsim" | iconv -f GBK -t UTF-8 | grep -q '页面置换算法'
"$prefix/bin/pagemap" | iconv -f GBK -t UTF-8 | tail -n 1 | grep -q '第319条指令位于第31页'
if command -v man >/dev/null; then
  MANPATH="$prefix/share/man" man -P cat paging 2>/dev/null | grep -q -- '--frames'
fi
(cd "$build" && cpack -G DEB >/dev/null && dpkg-deb -c paging-suite-*.deb | grep -q 'usr/share/man/man1/paging.1')
rm -rf "$prefix"
echo "install: ok"
