#!/usr/bin/env bash
# c_exactcheck.sh BUILD OUT CORPUS...: the C interface against the tool over
# whole devkit corpora.  Every scan is decoded once to PPM (with its
# resolution noted); then, for three parameter sets, tests/c's ra_cdriver
# and region-analyze analyse the same PPMs and their exact answers (code,
# type, label, colour, counts, every location record and colour) must be
# identical.  BUILD holds tools/region-analyze and tests/c/ra_cdriver.
set -euo pipefail
build=$1; out=$2; shift 2
py=/usr/bin/python3
tool=$build/tools/region-analyze
driver=$build/tests/c/ra_cdriver
mkdir -p "$out"
sets=(
  "A:"
  "B:--photo-rate 0.6 --line-rate 0.5 --edge-diff 30 --band-mm 0 --two-threshold 190"
  "C:--limit-edge 20 --sat-threshold 0.01 --min-font-mm 2 --draw-per 10 --line-per 80"
)

# Keeps the exact fields of either program's JSON Lines, sorted by file.
normalise() {
  "$py" -c '
import json, os, sys
rows = []
for line in sys.stdin:
    if not line.strip():
        continue
    o = json.loads(line)
    keep = {k: o.get(k) for k in ("code", "type", "img_label", "color_type", "counts")}
    keep["locations"] = [{k: v for k, v in l.items() if k not in ("corners", "angle_deg")}
                         for l in o.get("locations", [])]
    name = os.path.basename(o["file"])
    keep["file"] = name[:-4] if name.endswith(".ppm") else name
    rows.append(keep)
for r in sorted(rows, key=lambda r: r["file"]):
    print(json.dumps(r, sort_keys=True))
'
}

status=0
for corpus in "$@"; do
  seed=$(basename "$corpus")
  ppm=$out/ppm/$seed
  mkdir -p "$ppm"
  # list: "PPM DPI NAME" per scan, the resolution as the tool reads it.
  "$py" - "$corpus/images" "$ppm" > "$out/$seed.list" <<'PY'
import os, sys
from PIL import Image
src, dst = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(src)):
    im = Image.open(os.path.join(src, name))
    dpi = int(round(im.info.get("dpi", (300, 300))[0]))
    path = os.path.join(dst, name + ".ppm")
    if not os.path.exists(path):
        im.convert("RGB").save(path, format="PPM")
    print(path, dpi, name)
PY
  for e in "${sets[@]}"; do
    name=${e%%:*}; flags=${e#*:}
    # shellcheck disable=SC2086
    "$driver" $flags < "$out/$seed.list" | normalise > "$out/${seed}_${name}.c.jsonl"
    for dpi in $(cut -d' ' -f2 "$out/$seed.list" | sort -u); do
      # shellcheck disable=SC2086
      awk -v d="$dpi" '$2 == d { print $1 }' "$out/$seed.list" \
        | xargs "$tool" --json -q -j 4 --dpi "$dpi" $flags 2>/dev/null
    done | normalise > "$out/${seed}_${name}.tool.jsonl"
    lines=$(wc -l < "$out/${seed}_${name}.c.jsonl")
    if cmp -s "$out/${seed}_${name}.c.jsonl" "$out/${seed}_${name}.tool.jsonl"; then
      echo "$seed $name: $lines scans identical"
    else
      echo "$seed $name: DIFFERENT ($out/${seed}_${name}.{c,tool}.jsonl)"; status=1
    fi
  done
done
exit $status
