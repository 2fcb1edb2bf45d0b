#!/bin/sh
# Runs viewer.test.js with PAGING ARTIFACTS (see there) for CTest: exits 77,
# which CTest reports as skipped, when node is not installed; viewer.test.js
# itself skips when Chromium cannot start.
here=$(dirname "$0")
if ! command -v node >/dev/null 2>&1; then
  echo "skipped: node is not installed (scripts/deps.sh installs it)"
  exit 77
fi
if ! node -e '' >/dev/null 2>&1; then
  echo "skipped: node cannot start"
  exit 77
fi
if [ ! -d "$here/node_modules/puppeteer-core" ]; then
  echo "skipped: the browser test's npm packages are not installed (npm ci in tests/browser; scripts/deps.sh test does)"
  exit 77
fi
exec node "$here/viewer.test.js" "$@"
