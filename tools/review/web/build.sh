#!/usr/bin/env bash
# Builds the review page into dist/ (committed: the tool embeds it, so that
# building the tool needs no npm).  Needs node and npm and the npm registry.
set -euo pipefail
cd "$(dirname "$0")"
npm ci --no-audit --no-fund --loglevel=error
npm run build --silent
npm test --silent
