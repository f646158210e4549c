#!/usr/bin/env bash
# Builds region-analyze and analyses the sample scans in examples/: prints a
# summary per scan and writes JSON results, overlays and upright photo crops
# into out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target region-analyze >/dev/null

mkdir -p out/overlay out/crops
tool=build/tools/region-analyze
shopt -s nullglob
samples=(examples/*.png examples/*.jpg examples/*.tif)
"$tool" --overlay out/overlay --crop out/crops "${samples[@]}"
"$tool" --json --quiet "${samples[@]}" > out/results.jsonl
echo
echo "Results: out/results.jsonl   overlays: out/overlay/   photos cut out upright: out/crops/"
