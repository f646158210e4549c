#!/usr/bin/env node
// A stand-in for `region-analyze review` while working on the page: the
// API of docs/review.md over a few generated scans (SVG pictures of prints
// on a glass), kept in memory.
//
//   node dev/mock_server.mjs [--port 8765] [--scans 6] [--slow]
//
// --slow analyses one scan a second, to see the progress; --scans 1000 to
// see a big project.  It serves dist/, so run build.sh first.
import { createServer } from "node:http";
import { readFileSync, existsSync } from "node:fs";
import { randomBytes } from "node:crypto";

const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i < 0 ? dflt : process.argv[i + 1];
};
const port = Number(arg("--port", 8765));
const count = Number(arg("--scans", 6));
const slow = process.argv.includes("--slow");
const dist = new URL("../dist/", import.meta.url).pathname;
const token = randomBytes(16).toString("hex");
const ORDER = ["review", "failed", "ready", "pending", "edited", "approved"];

// A deterministic generator, so that reloading shows the same scans.
let seed = 7;
const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

const scans = [];
for (let k = 0; k < count; k++) {
  const width = 1754, height = 2480;
  const n = 1 + (k % 3);
  const photos = [];
  for (let i = 0; i < n; i++) {
    const w = 500 + rnd() * 300, h = 350 + rnd() * 200;
    photos.push({
      index: i, cx: 450 + (i % 2) * 800 + rnd() * 40, cy: 500 + Math.floor(i / 2) * 900 + rnd() * 40 + (i === 1 ? 700 : 0),
      w, h, angle_deg: Math.round((rnd() * 10 - 5) * 1000) / 1000, bordered: i === 0,
      confidence: Math.round((0.5 + rnd() * 0.5) * 1000) / 1000, hue: Math.floor(rnd() * 360),
    });
    const p = photos[i];
    p.picture = { cx: p.cx, cy: p.cy, w: p.bordered ? w - 60 : w, h: p.bordered ? h - 60 : h, angle_deg: p.angle_deg };
  }
  const uncertain = k % 3 === 0;
  const conf = Math.min(...photos.map((p) => p.confidence));
  scans.push({
    id: (0x1000000000000000n + BigInt(k) * 7919n).toString(16).padStart(16, "0"),
    file: `box${1 + Math.floor(k / 50)}/scan_${String(k + 1).padStart(4, "0")}.jpg`, page: 1,
    status: slow ? "pending" : k === 4 ? "failed" : uncertain ? "review" : "ready",
    revision: 1, options: "mock",
    review: uncertain ? { needed: true, reasons: [{ code: "low_confidence", message: "The first print's edges are faint.", photos: [0] }] } : { needed: false, reasons: [] },
    answer: k === 4 ? { class: null, orientation_deg: null, error: "cannot read the file", photos: [] } :
      { class: "photo", orientation_deg: null, photos: photos.map(({ hue, ...p }) => p) },
    edit: null, written: [], history: [], width, height, hues: photos.map((p) => p.hue), confidence: k === 4 ? null : conf,
  });
}
let analysed = slow ? 0 : count;
if (slow) {
  const t = setInterval(() => {
    const s = scans[analysed++];
    s.status = s.review.needed ? "review" : "ready";
    if (analysed >= count) clearInterval(t);
  }, 1000);
}

function ordered() {
  return scans.map((s, i) => [s, i]).sort(([a, i], [b, j]) =>
    ORDER.indexOf(a.status) - ORDER.indexOf(b.status) ||
    (a.status === "review" ? (a.confidence ?? 0) - (b.confidence ?? 0) : 0) || i - j).map(([s]) => s);
}

function svg(s, max) {
  const scale = max > 0 ? Math.min(1, max / Math.max(s.width, s.height)) : 1;
  const boxes = (s.answer.photos ?? []).map((p, i) => {
    const inner = p.bordered ? `<rect x="${-p.picture.w / 2}" y="${-p.picture.h / 2}" width="${p.picture.w}" height="${p.picture.h}" fill="hsl(${s.hues[i]},55%,45%)"/>` : "";
    return `<g transform="translate(${p.cx} ${p.cy}) rotate(${p.angle_deg})"><rect x="${-p.w / 2}" y="${-p.h / 2}" width="${p.w}" height="${p.h}" fill="${p.bordered ? "#f4f1ea" : `hsl(${s.hues[i]},55%,45%)`}"/>${inner}<circle r="${p.h / 5}" fill="hsl(${(s.hues[i] + 180) % 360},60%,60%)"/></g>`;
  }).join("");
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${Math.round(s.width * scale)}" height="${Math.round(s.height * scale)}" viewBox="0 0 ${s.width} ${s.height}"><rect width="100%" height="100%" fill="#f7f7f3"/>${boxes}</svg>`;
}

const state = (s) => {
  const list = ordered(), i = list.indexOf(s);
  const { hues, confidence, ...stored } = s;
  return { ...stored, image: `/api/scans/${s.id}/image`, prev: list[i - 1]?.id ?? null, next: list[i + 1]?.id ?? null };
};

function approve(s) {
  const n = s.edit ? s.edit.photos.length : (s.answer.photos ?? []).length;
  s.written = Array.from({ length: n }, (_, i) => `crops/${s.file.split("/").pop().replace(/\.[^.]+$/, "")}_photo${i + 1}.jpg`);
  s.status = s.edit ? "edited" : "approved";
  s.revision++;
}

const send = (res, code, body, type = "application/json") => {
  res.writeHead(code, { "Content-Type": type, "Content-Security-Policy": "default-src 'self'" });
  res.end(type === "application/json" ? JSON.stringify(body) : body);
};

createServer(async (req, res) => {
  const url = new URL(req.url, "http://x");
  const cookie = /(?:^|; )ra_token=([0-9a-f]+)/.exec(req.headers.cookie ?? "")?.[1];
  if (![url.searchParams.get("t"), req.headers["x-token"], cookie].includes(token)) return send(res, 403, { error: "no token" });
  let body = null;
  if (req.method !== "GET") {
    let text = "";
    for await (const c of req) text += c;
    try { body = text ? JSON.parse(text) : {}; } catch { return send(res, 400, { error: "bad JSON" }); }
  }
  const path = url.pathname;
  if (path === "/" || path.startsWith("/assets/")) {
    const file = dist + (path === "/" ? "index.html" : "assets/" + path.slice(8).replace(/[^\w.-]/g, ""));
    if (!existsSync(file)) return send(res, 404, { error: "not found" });
    if (path === "/") res.setHeader("Set-Cookie", `ra_token=${token}; HttpOnly; SameSite=Strict; Path=/`);
    return send(res, 200, readFileSync(file), file.endsWith(".js") ? "text/javascript" : file.endsWith(".css") ? "text/css" : "text/html");
  }
  if (path === "/api/project") {
    const counts = Object.fromEntries(ORDER.map((k) => [k, scans.filter((s) => s.status === k).length]));
    return send(res, 200, { root: "/home/someone/archive", version: "mock", counts, analysing: { done: analysed, total: count }, crop_dir: "crops" });
  }
  if (path === "/api/scans") return send(res, 200, { scans: ordered().map((s) => ({
    id: s.id, file: s.file, page: s.page, status: s.status, reasons: s.review.reasons.map((r) => r.code),
    confidence: s.confidence, photos: (s.edit ?? s.answer).photos?.length ?? 0, thumb: `/api/scans/${s.id}/thumb` })) });
  if (path === "/api/approve-ready" && req.method === "POST") {
    const ready = scans.filter((s) => s.status === "ready");
    ready.forEach(approve);
    return send(res, 200, { approved: ready.length });
  }
  const m = /^\/api\/scans\/([0-9a-f]{16})(\/[a-z-]+)?$/.exec(path);
  const s = m && scans.find((x) => x.id === m[1]);
  if (!s) return send(res, 404, { error: "no such scan" });
  const what = m[2] ?? "";
  const stale = () => body.revision !== s.revision && (send(res, 409, state(s)), true);
  if (what === "" && req.method === "GET") return send(res, 200, state(s));
  if (what === "/thumb") return send(res, 200, svg(s, 320), "image/svg+xml");
  if (what === "/image") return send(res, 200, svg(s, Number(url.searchParams.get("max") ?? 2048)), "image/svg+xml");
  if (what === "/edges") return send(res, 200, { rects: (s.answer.photos ?? []).flatMap((p) => [
    { kind: "print", cx: p.cx, cy: p.cy, w: p.w, h: p.h, angle_deg: p.angle_deg },
    ...(p.bordered ? [{ kind: "picture", ...p.picture }] : [])]) });
  if (what === "/edit" && req.method === "PUT") {
    if (stale()) return;
    s.edit = body.edit; s.status = "edited"; s.revision++;
    return send(res, 200, state(s));
  }
  if (what === "/edit" && req.method === "DELETE") {
    if (stale()) return;
    s.edit = null; s.status = s.review.needed ? "review" : "ready"; s.revision++;
    return send(res, 200, state(s));
  }
  if (what === "/approve" && req.method === "POST") {
    if (stale()) return;
    approve(s);
    return send(res, 200, state(s));
  }
  send(res, 404, { error: "not found" });
}).listen(port, "127.0.0.1", function () {
  console.log(`http://127.0.0.1:${this.address().port}/?t=${token}`);
});
