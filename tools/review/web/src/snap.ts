// Snapping a box's sides to the detected edges.  Works in the box's own
// frame: a target that is nearly parallel (or nearly a quarter turn off)
// gives two lines across each axis; a side within tol pixels of one of them
// goes onto it, and the box takes the target's angle.
import { Rect, normalizeRect, rotate } from "./geometry";

export const SNAP_MAX_ANGLE_DEG = 3;

export type SnapMode = "move" | "resize";

interface Lines {
  xs: number[];
  ys: number[];
  angle: number;
}

function targetLines(box: Rect, t: Rect): Lines | null {
  let diff = (t.angle_deg - box.angle_deg) % 90;
  if (diff >= 45) diff -= 90;
  if (diff < -45) diff += 90;
  if (Math.abs(diff) > SNAP_MAX_ANGLE_DEG) return null;
  const [x, y] = rotate(t.cx - box.cx, t.cy - box.cy, -box.angle_deg);
  // How the target's sides lie in the box frame: swapped when it is a quarter turn off.
  const quarter = Math.round((t.angle_deg - diff - box.angle_deg) / 90) % 2 !== 0;
  const tw = quarter ? t.h : t.w, th = quarter ? t.w : t.h;
  return { xs: [x - tw / 2, x + tw / 2], ys: [y - th / 2, y + th / 2], angle: box.angle_deg + diff };
}

function nearest(v: number, lines: number[], tol: number): number | null {
  let best: number | null = null;
  for (const l of lines) if (Math.abs(l - v) <= tol && (best === null || Math.abs(l - v) < Math.abs(best - v))) best = l;
  return best;
}

export function snapRect(box: Rect, targets: Rect[], tol: number, mode: SnapMode): { rect: Rect; snapped: boolean } {
  const first = snapOnce(box, targets, tol, mode);
  if (!first.snapped) return first;
  // Once turned to the target's angle, its sides are exactly parallel.
  const turned = { ...box, angle_deg: first.angle };
  const second = snapOnce(normalizeRect(turned), targets, tol, mode);
  return second.snapped ? second : first;
}

interface Snapped {
  rect: Rect;
  snapped: boolean;
  angle: number;
}

function snapOnce(box: Rect, targets: Rect[], tol: number, mode: SnapMode): Snapped {
  const all = targets.map((t) => targetLines(box, t)).filter((l): l is Lines => l !== null);
  if (all.length === 0) return { rect: box, snapped: false, angle: box.angle_deg };
  const xs = all.flatMap((l) => l.xs), ys = all.flatMap((l) => l.ys);
  let l = -box.w / 2, r = box.w / 2, t = -box.h / 2, b = box.h / 2;
  let angle: number | null = null;
  const take = (v: number, lines: number[], axis: "x" | "y") => {
    const n = nearest(v, lines, tol);
    if (n !== null && angle === null) {
      const from = all.find((g) => (axis === "x" ? g.xs : g.ys).includes(n));
      if (from) angle = from.angle;
    }
    return n;
  };
  if (mode === "move") {
    const dl = take(l, xs, "x"), dr = take(r, xs, "x");
    const dx = pickShift(l, dl, r, dr);
    const dt = take(t, ys, "y"), db = take(b, ys, "y");
    const dy = pickShift(t, dt, b, db);
    l += dx; r += dx; t += dy; b += dy;
  } else {
    l = take(l, xs, "x") ?? l;
    r = take(r, xs, "x") ?? r;
    t = take(t, ys, "y") ?? t;
    b = take(b, ys, "y") ?? b;
  }
  if (angle === null) return { rect: box, snapped: false, angle: box.angle_deg };
  const [dx, dy] = rotate((l + r) / 2, (t + b) / 2, box.angle_deg);
  return {
    rect: normalizeRect({ cx: box.cx + dx, cy: box.cy + dy, w: r - l, h: b - t, angle_deg: angle }),
    snapped: true,
    angle,
  };
}

// The smaller of the two sides' shifts onto their lines, if any.
function pickShift(a: number, na: number | null, b: number, nb: number | null): number {
  const da = na === null ? null : na - a, db = nb === null ? null : nb - b;
  if (da === null) return db ?? 0;
  if (db === null) return da;
  return Math.abs(da) <= Math.abs(db) ? da : db;
}
