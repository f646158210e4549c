// One place for the conversions between the API's rectangles (scan pixels,
// centre, own width and height, degrees clockwise as displayed in [-45, 45))
// and Konva's (top-left origin, rotation about that origin, clockwise).

export interface Rect {
  cx: number;
  cy: number;
  w: number;
  h: number;
  angle_deg: number;
}

export interface KonvaBox {
  x: number;
  y: number;
  width: number;
  height: number;
  rotation: number;
}

export type Point = [number, number];

const RAD = Math.PI / 180;

// Rotates (x, y) by deg clockwise on a y-down screen.
export function rotate(x: number, y: number, deg: number): Point {
  const c = Math.cos(deg * RAD), s = Math.sin(deg * RAD);
  return [x * c - y * s, x * s + y * c];
}

// The same rectangle with its angle in [-45, 45): a quarter turn more or
// less swaps the sides.
export function normalizeRect(r: Rect): Rect {
  let a = r.angle_deg % 180;
  if (a < -45) a += 180;
  if (a >= 135) a -= 180;
  let { w, h } = r;
  if (a >= 45) {
    a -= 90;
    [w, h] = [h, w];
  }
  return { cx: r.cx, cy: r.cy, w: Math.abs(w), h: Math.abs(h), angle_deg: a + 0 };
}

export function toKonva(r: Rect): KonvaBox {
  const [dx, dy] = rotate(-r.w / 2, -r.h / 2, r.angle_deg);
  return { x: r.cx + dx, y: r.cy + dy, width: r.w, height: r.h, rotation: r.angle_deg };
}

export function fromKonva(k: KonvaBox): Rect {
  const [dx, dy] = rotate(k.width / 2, k.height / 2, k.rotation);
  return normalizeRect({ cx: k.x + dx, cy: k.y + dy, w: k.width, h: k.height, angle_deg: k.rotation });
}

// Corners in the rectangle's own order: top-left, top-right, bottom-right, bottom-left.
export function corners(r: Rect): Point[] {
  const half: Point[] = [[-r.w / 2, -r.h / 2], [r.w / 2, -r.h / 2], [r.w / 2, r.h / 2], [-r.w / 2, r.h / 2]];
  return half.map(([x, y]) => {
    const [dx, dy] = rotate(x, y, r.angle_deg);
    return [r.cx + dx, r.cy + dy];
  });
}

// Rounded to a thousandth of a pixel, as the tool writes them.
export function rounded(r: Rect): Rect {
  const q = (v: number) => Math.round(v * 1000) / 1000 + 0;
  return { cx: q(r.cx), cy: q(r.cy), w: q(r.w), h: q(r.h), angle_deg: q(r.angle_deg) };
}
