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
    // One target whole: the one on which most of the box's sides land
    // (a rectangle of the box's own size takes all four), then the nearest.
    let best: { dx: number; dy: number; sides: number; cost: number; angle: number } | null = null;
    for (const g of all) {
      const dx = shift(l, r, g.xs, tol), dy = shift(t, b, g.ys, tol);
      if (dx === null && dy === null) continue;
      const sides = landed([l, r], dx, g.xs) + landed([t, b], dy, g.ys);
      const cost = Math.abs(dx ?? 0) + Math.abs(dy ?? 0);
      if (!best || sides > best.sides || (sides === best.sides && cost < best.cost))
        best = { dx: dx ?? 0, dy: dy ?? 0, sides, cost, angle: g.angle };
    }
    if (best) {
      l += best.dx; r += best.dx; t += best.dy; b += best.dy;
      angle = best.angle;
    }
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

// How many of the sides lie on a line, within half a pixel, once shifted by d.
function landed(sides: number[], d: number | null, lines: number[]): number {
  if (d === null) return 0;
  return sides.filter((v) => lines.some((l) => Math.abs(v + d - l) <= 0.5)).length;
}

// The smaller shift that puts either side (a, b) onto one of the lines, if any is within tol.
function shift(a: number, b: number, lines: number[], tol: number): number | null {
  let best: number | null = null;
  for (const l of lines)
    for (const d of [l - a, l - b]) if (Math.abs(d) <= tol && (best === null || Math.abs(d) < Math.abs(best))) best = d;
  return best;
}
