"""Runs the C and C++ pipeline examples on the sample scans, converted to
PPM with PIL, and holds their prints, class and skew against the tool's
JSON for the same file at the same resolution (at the JSON's rounding).

    check_pipeline_examples.py TOOL C_EXAMPLE CXX_EXAMPLE SAMPLES_DIR WORK_DIR [SCAN...]

With SCANs (any images PIL reads, e.g. a devkit corpus), those instead of
the samples.
"""
import json, math, pathlib, subprocess, sys

from PIL import Image

DPI = "300"
tool, c_example, cxx_example, samples, work = sys.argv[1:6]
work = pathlib.Path(work)
work.mkdir(parents=True, exist_ok=True)
failures = 0


def tool_rounded(v):
    return math.copysign(math.floor(abs(v) * 1000.0 + 0.5), v) / 1000.0 + 0.0


def expected(ppm):
    out = subprocess.run([tool, "--json", "-q", "--dpi", DPI, str(ppm)], check=True, capture_output=True, text=True)
    j = json.loads(out.stdout.splitlines()[0])
    lines = [f"class {j['class'] or 'none'}"]
    if j["skew_deg"] is not None:
        lines.append(f"skew {j['skew_deg']:.3f} {j['skew_source']}")
    for p in j["photos"]:
        lines.append(f"print {p['index']} " + " ".join(f"{p[k]:.3f}" for k in ("cx", "cy", "w", "h", "angle_deg")))
    lines += [f"warning {w['code']}" for w in j["warnings"]]
    return lines


def got(example, ppm):
    out = subprocess.run([example, str(ppm), DPI], check=True, capture_output=True, text=True)
    lines = []
    for line in out.stdout.splitlines():
        words = line.split()
        if words[0] == "class":
            lines.append(" ".join(words[:2]))  # the class confidence is not in this comparison
        elif words[0] in ("skew", "print"):
            head = 1 if words[0] == "skew" else 2
            nums = [f"{tool_rounded(float(x)):.3f}" for x in words[head:head + (1 if head == 1 else 5)]]
            lines.append(" ".join(words[:head] + nums + words[head + len(nums):]))
        else:
            lines.append(line)
    return lines


scans = sys.argv[6:] or [str(pathlib.Path(samples) / n) for n in ("photos.jpg", "text.png", "drawing.png")]
for name in scans:
    ppm = work / (pathlib.Path(name).stem + ".ppm")
    Image.open(name).convert("RGB").save(ppm)
    want = expected(ppm)
    for example in (c_example, cxx_example):
        have = got(example, ppm)
        if have != want:
            failures += 1
            print(f"{name} {example}:\n  tool    {want}\n  example {have}")
print("ok" if failures == 0 else f"{failures} differences")
sys.exit(1 if failures else 0)
