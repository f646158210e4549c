#!/usr/bin/env bash
# Installs the Python package as its users would, with pip from the source
# tree into a temporary virtual environment (it sees Debian's numpy and
# Dask; nothing is installed system-wide), and analyses a sample with it
# from outside the tree, so that the installed package is the one imported.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
python=${RA_PYTHON:-/usr/bin/python3}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$python" -m venv --system-site-packages "$tmp/venv"
if ! RA_JOBS=${RA_JOBS:-4} "$tmp/venv/bin/pip" install --no-build-isolation --no-deps -q "$repo" >"$tmp/log" 2>&1; then
  cat "$tmp/log" >&2; echo "failed: pip install --no-build-isolation ." >&2; exit 1
fi
cd "$tmp"
"$tmp/venv/bin/python3" - "$repo/examples/photos.jpg" <<'PY'
import sys
import region_analyzer as ra
assert ra.__file__.startswith(sys.prefix), ra.__file__  # the installed package, not the tree
result = ra.analyze(ra.read(sys.argv[1]))
print(result)
assert result.class_ == "photo" and len(result.photos) == 3
PY
