#!/bin/sh
# Starts replsim (build/release/bin/replsim, or $REPLSIM) so that its GBK
# text reads right: as it is where the locale's character set is GBK or
# GB18030, else, on a terminal, under luit, which converts it to UTF-8 on
# the fly (in the UTF-8 C locale when the locale names no UTF-8 set). The
# program's own bytes are unchanged: redirected or piped, they pass as GBK.
here=$(dirname "$0")
program=${REPLSIM:-$here/../build/release/bin/replsim}
if [ ! -x "$program" ]; then
  echo "replsim.sh: $program is not built (cmake --preset release && cmake --build --preset release)" >&2
  exit 1
fi
charmap=$(locale charmap 2>/dev/null || echo unknown)
case "$charmap" in
  GBK | GB18030 | GB2312) exec "$program" "$@" ;;
esac
if [ -t 0 ] && [ -t 1 ] && command -v luit >/dev/null 2>&1; then
  case "$charmap" in
    UTF-8 | utf8) exec luit -encoding GBK -- "$program" "$@" ;;
    *) LC_ALL=C.UTF-8 && export LC_ALL && exec luit -encoding GBK -- "$program" "$@" ;;
  esac
fi
exec "$program" "$@"
