"""How found prints lie against the truth's, for the scoring scripts
(tools/sweep_defaults.py, bench/eval_prints.py) that add figures to the
devkit's score.py: one place for the side offsets and the bordered recall,
so that both scripts measure growth and borders the same way."""

import math

BORDERED_IOU = 0.8  # a white-bordered print counts as found at this overlap


def sides_in(t, d):
    """d's sides (left, top, right, bottom) as outward offsets from t's, in t's frame."""
    a = math.radians(t["angle_deg"])
    u, v = (math.cos(a), math.sin(a)), (-math.sin(a), math.cos(a))
    dx, dy = d["cx"] - t["cx"], d["cy"] - t["cy"]
    du, dv = dx * u[0] + dy * u[1], dx * v[0] + dy * v[1]
    diff = (d["angle_deg"] - t["angle_deg"] + 90.0) % 180.0 - 90.0
    dw, dh = (d["h"], d["w"]) if abs(diff) > 45.0 else (d["w"], d["h"])
    return [-(du - dw / 2) - t["w"] / 2, -(dv - dh / 2) - t["h"] / 2,
            (du + dw / 2) - t["w"] / 2, (dv + dh / 2) - t["h"] / 2]


def bordered_found(score, truth_photos, found_photos):
    """(truth prints with a white border, how many of them were found)."""
    matched = {i for i, _, _ in score.match(truth_photos, found_photos, BORDERED_IOU)}
    bordered = [i for i, p in enumerate(truth_photos) if p.get("border_mm")]
    return len(bordered), sum(i in matched for i in bordered)
