#!/usr/bin/env bash
# Builds the page from its sources in a temporary copy and checks that the
# committed dist/ is what comes out (--units: runs the page's node tests
# instead).  Exits 77, which CTest takes as skipped, without npm or the npm
# registry, so that offline builds pass.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
command -v npm >/dev/null || { echo "skipped: npm is not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tar -C "$here" --exclude=./node_modules --exclude=./dist --exclude=./.test-build -cf - . | tar -C "$tmp" -xf -
if ! (cd "$tmp" && npm ci --no-audit --no-fund --loglevel=error --fetch-retries=1 --fetch-timeout=30000) >"$tmp.log" 2>&1; then
  if grep -qiE 'ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|ENETUNREACH|network' "$tmp.log"; then
    echo "skipped: the npm registry cannot be reached"; rm -f "$tmp.log"; exit 77
  fi
  cat "$tmp.log"; rm -f "$tmp.log"; exit 1
fi
rm -f "$tmp.log"
cd "$tmp"
if [ "${1:-}" = --units ]; then
  npm test --silent
  exit
fi
npm run build --silent
if ! diff -r "$tmp/dist" "$here/dist"; then
  echo "dist/ is not what the sources build: run tools/review/web/build.sh and commit dist/" >&2
  exit 1
fi
echo "dist/ is current"
