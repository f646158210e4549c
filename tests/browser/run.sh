#!/usr/bin/env bash
# review.browser: installs playwright-core (tests/browser's lock file) into
# a folder of the build tree and runs review_test.mjs against the tool.
#   run.sh TOOL NPM_DIR [review_test.mjs options...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=$1 dir=$2
shift 2
if [ ! -x /usr/bin/chromium ] && [ "$(id -u)" -ne 0 ]; then
  echo "skipped: /usr/bin/chromium is not installed (Debian: chromium; scripts/setup.sh installs it)"
  exit 77
fi
mkdir -p "$dir"
cp "$here/package.json" "$here/package-lock.json" "$dir/"
if ! cmp -s "$here/package-lock.json" "$dir/node_modules/.package-lock.json.copy" 2>/dev/null; then
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$dir/node_modules/.package-lock.json.copy"
fi
exec node "$here/review_test.mjs" --tool "$tool" --modules "$dir" "$@"
