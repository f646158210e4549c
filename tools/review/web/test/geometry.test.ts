// The conversions the editor depends on: Konva's top-left-origin boxes to
// the API's centred rectangles and back, the angle's range, and snapping.
import { test } from "node:test";
import assert from "node:assert/strict";
import { corners, fromKonva, normalizeRect, Rect, toKonva } from "../src/geometry";
import { snapRect } from "../src/snap";

const close = (a: Rect, b: Rect, eps = 1e-6) => {
  for (const k of ["cx", "cy", "w", "h", "angle_deg"] as const)
    assert.ok(Math.abs(a[k] - b[k]) < eps, `${k}: ${a[k]} vs ${b[k]}`);
};

test("a rectangle survives the trip through Konva's box", () => {
  for (const r of [
    { cx: 300, cy: 200, w: 120, h: 80, angle_deg: 0 },
    { cx: 300, cy: 200, w: 120, h: 80, angle_deg: 12.5 },
    { cx: 10, cy: 900, w: 40, h: 300, angle_deg: -44.9 },
  ]) close(fromKonva(toKonva(r)), r);
});

test("Konva's origin is the top-left corner, turned clockwise as displayed", () => {
  // A 100x50 box turned 90° clockwise about its top-left corner at (0, 0)
  // covers x in [-50, 0], y in [0, 100]: centre (-25, 50), 50 wide, 100 high.
  close(fromKonva({ x: 0, y: 0, width: 100, height: 50, rotation: 90 }), { cx: -25, cy: 50, w: 50, h: 100, angle_deg: 0 });
  const k = toKonva({ cx: 0, cy: 0, w: 20, h: 10, angle_deg: 30 });
  const [tl] = corners({ cx: 0, cy: 0, w: 20, h: 10, angle_deg: 30 });
  assert.ok(Math.abs(k.x - tl[0]) < 1e-9 && Math.abs(k.y - tl[1]) < 1e-9);
  // Clockwise on a y-down screen: the top-right corner of a box turned a
  // little clockwise moves down.
  const [, tr] = corners({ cx: 0, cy: 0, w: 20, h: 10, angle_deg: 10 });
  assert.ok(tr[1] > -5);
});

test("angles go into [-45, 45), swapping the sides past a quarter turn", () => {
  const table: [number, number, number, number][] = [
    // angle in, angle out, w out, h out (in: w 100, h 50)
    [45, -45, 50, 100],
    [-45, -45, 100, 50],
    [44.9, 44.9, 100, 50],
    [100, 10, 50, 100],
    [180, 0, 100, 50],
    [-100, -10, 50, 100],
    [-190, -10, 100, 50],
    [270, 0, 50, 100],
  ];
  for (const [a, out, w, h] of table) {
    const n = normalizeRect({ cx: 5, cy: 6, w: 100, h: 50, angle_deg: a });
    close(n, { cx: 5, cy: 6, w, h, angle_deg: out }, 1e-9);
  }
});

test("snapping moves a side onto a nearly parallel edge within the tolerance, and only then", () => {
  const edge = { cx: 500, cy: 400, w: 200, h: 100, angle_deg: 2 };
  const near = { cx: 503, cy: 398, w: 200, h: 100, angle_deg: 0.5 };
  const moved = snapRect(near, [edge], 8, "move");
  assert.ok(moved.snapped);
  close(moved.rect, edge, 1e-6);
  // A quarter turn off is the same rectangle for snapping.
  const turned = snapRect(near, [{ cx: 500, cy: 400, w: 100, h: 200, angle_deg: -88 }], 8, "move");
  close(turned.rect, edge, 1e-6);
  assert.equal(snapRect({ ...near, cx: 520, cy: 420 }, [edge], 8, "move").snapped, false);
  assert.equal(snapRect({ ...near, angle_deg: 8 }, [edge], 8, "move").snapped, false);
  // Moving takes one target whole: the one both axes reach, not a nearer line of another.
  const square = { ...edge, angle_deg: 0 };
  const lineOnly = { ...square, cx: 502.5, cy: 550 };
  close(snapRect({ ...near, angle_deg: 0 }, [lineOnly, square], 8, "move").rect, square, 1e-6);
  // ...and among those, one of the box's size, on which all four sides land.
  const larger = { ...square, cx: 501, w: 208, h: 104 };
  close(snapRect({ ...near, angle_deg: 0 }, [larger, square], 8, "move").rect, square, 1e-6);
  // Resizing moves each side alone: the left one onto the edge, the right one stays.
  const wide = { cx: 497, cy: 400, w: 186, h: 100, angle_deg: 0 };
  const r = snapRect(wide, [{ ...edge, angle_deg: 0 }], 8, "resize").rect;
  close(r, { cx: 495, cy: 400, w: 190, h: 100, angle_deg: 0 });
});
