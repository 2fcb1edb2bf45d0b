#!/bin/bash
# Installs the Python module as a user would, with pip into a new virtual
# environment (system site packages give it numpy, setuptools and wheel; no
# index is asked), then runs the module's tests against what was installed
# and the paging program of the build directory given (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/release}")
venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-build-isolation --no-index .
site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
test -f "$site/paging-stubs/__init__.pyi"
# From a folder outside the source, so that nothing but the install is found.
(cd "$venv" && PAGING_MODULE_DIR="$site" PAGING_PROGRAM="$build/bin/paging" PYTHONDONTWRITEBYTECODE=1 \
  "$venv/bin/python" -m pytest -q -c "$OLDPWD/python/tests/pytest.ini" "$OLDPWD/python/tests")
echo "pip install: ok"
