#!/usr/bin/env bash
# Remakes docs/review-*.png, the review page's main views (the project, a
# scan with a selected, tilted box, the help overlay), by playing the
# browser test against a built tool.
#   bash scripts/review_screenshots.sh [TOOL]   (default: build/tools/region-analyze)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/tools/region-analyze}
bash tests/browser/run.sh "$tool" "${TMPDIR:-/tmp}/ra-review-npm" --screenshots "$PWD/docs"
