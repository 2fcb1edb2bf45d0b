#!/bin/bash
# Follows the README's install section as a new user would, from the build
# directory given (default build/release), into a fresh prefix; then builds
# the .deb and checks what it holds.
set -euo pipefail
# Rule: never pipe a producer into `grep -q` (or head) under pipefail. grep
# exits at its first match, the producer may then die of SIGPIPE, and the
# pipeline fails at random. Capture the whole output first, then test it.
# holds PATTERN TEXT: whether TEXT has a line matching PATTERN (fixed string).
holds() { grep -qF -- "$1" <<<"$2"; }
build=${1:-build/release}
prefix=$(mktemp -d)
cmake --install "$build" --prefix "$prefix"
for program in replsim addrgen pagemap paging; do
  test -x "$prefix/bin/$program"
  test -s "$prefix/share/man/man1/$program.1"
done
test -s "$prefix/share/doc/paging_suite/docs/large-traces.md"
"$prefix/bin/paging" --version
holds ' 15 ' "$("$prefix/bin/paging" -f 3 7 0 1 2 0 3 0 4 2 3 0 3 2 1 2 0 1 7 0 1)"
holds '页面置换算法' "$(echo 0 | "$prefix/bin/replsim" | iconv -f GBK -t UTF-8)"
holds '第319条指令位于第31页' "$("$prefix/bin/pagemap" | iconv -f GBK -t UTF-8 | tail -n 1)"
if command -v man >/dev/null; then
  holds '--frames' "$(MANPATH="$prefix/share/man" man -P cat paging 2>/dev/null)"
fi
(cd "$build" && cpack -G DEB >/dev/null)
holds 'usr/share/man/man1/paging.1' "$(dpkg-deb -c "$build"/paging-suite-*.deb)"
rm -rf "$prefix"
echo "install: ok"
