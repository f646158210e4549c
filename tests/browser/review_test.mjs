#!/usr/bin/env node
// The review page end to end: region-analyze review serves a generated
// project, headless Chromium opens it, a person's loop is played (open the
// uncertain scan, move and tilt a box, turn the crop, give it a caption, a
// date and people, approve), and the crop on disk is checked: its size, the
// sky where the print's top now lies, and its XMP.  Then a change made
// elsewhere meets the page's next save (409), which must reload.
//
//   node tests/browser/review_test.mjs --tool build/tools/region-analyze \
//        --modules DIR_WITH_node_modules [--screenshots docs] [--keep]
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { pathToFileURL, fileURLToPath } from "node:url";
import assert from "node:assert/strict";

const here = dirname(fileURLToPath(import.meta.url));
const opt = (name) => {
  const i = process.argv.indexOf(name);
  return i < 0 ? null : process.argv[i + 1];
};
const tool = opt("--tool");
const modules = opt("--modules") ?? here;
const shots = opt("--screenshots");
const CHROMIUM = "/usr/bin/chromium";
const PY = "/usr/bin/python3";

if (!existsSync(CHROMIUM)) {
  if (process.getuid?.() === 0) {
    console.error(`${CHROMIUM} is missing: scripts/setup.sh installs it`);
    process.exit(1);
  }
  console.log(`skipped: ${CHROMIUM} is not installed (Debian: chromium)`);
  process.exit(77);
}
const { chromium } = await import(pathToFileURL(join(modules, "node_modules/playwright-core/index.mjs")).href);

const work = mkdtempSync(join(tmpdir(), "ra-review-"));
const root = join(work, "archive");
const truth = JSON.parse(execFileSync(PY, [join(here, "make_project.py"), root], { encoding: "utf8" }));
let server, browser;
const results = [];

async function step(name, fn) {
  try {
    await fn();
    results.push([name, true]);
    console.log(`ok - ${name}`);
  } catch (e) {
    results.push([name, false]);
    console.log(`not ok - ${name}\n${e.stack ?? e}`);
    throw e;
  }
}

function startServer() {
  return new Promise((resolve, reject) => {
    server = spawn(tool, ["review", root, "--port", "0"], { stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    const timer = setTimeout(() => reject(new Error(`no address in 30 s:\n${out}`)), 30000);
    const seen = (chunk) => {
      out += chunk;
      const m = /http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]{32}/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    };
    server.stdout.on("data", seen);
    server.stderr.on("data", seen);
    server.on("exit", (code) => reject(new Error(`the server ended (${code}) before printing its address:\n${out}`)));
  });
}

const near = (a, b, eps, what) => assert.ok(Math.abs(a - b) <= eps, `${what}: ${a} is not within ${eps} of ${b}`);

try {
  const url = await startServer();
  const origin = new URL(url).origin, token = new URL(url).searchParams.get("t");
  const api = async (method, path, body) => {
    const r = await fetch(origin + path, {
      method, headers: { "X-Token": token, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: r.status, body: await r.json() };
  };
  // The analysis runs in the background; the page shows its progress meanwhile.
  for (let t = 0; ; t++) {
    const p = (await api("GET", "/api/project")).body;
    if (p.analysing.done >= p.analysing.total && p.counts.pending === 0) break;
    assert.ok(t < 600, "the analysis did not finish in 60 s");
    await new Promise((r) => setTimeout(r, 100));
  }

  // Root has no sandbox; a small /dev/shm in containers would crash the renderer.
  const args = ["--disable-dev-shm-usage", ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])];
  browser = await chromium.launch({ executablePath: CHROMIUM, args });
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  const problems = [];
  page.on("pageerror", (e) => problems.push(`page error: ${e.message}`));
  // Chromium logs every failed request; the one 409 is provoked below.
  page.on("console", (m) => m.type() === "error" && !/favicon/.test(m.location().url) && !/status of 409/.test(m.text()) &&
    problems.push(`console: ${m.text()}`));
  page.on("request", (r) => new URL(r.url()).origin !== origin && problems.push(`request off the server: ${r.url()}`));

  let scan;
  await step("the project view lists every scan, uncertain first", async () => {
    await page.goto(url);
    await page.waitForSelector(".card");
    const statuses = await page.$$eval(".card", (cs) => cs.map((c) => [...c.classList].find((k) => k !== "card")));
    assert.equal(statuses.length, truth.length);
    const order = ["review", "failed", "ready", "pending", "edited", "approved"];
    const ranks = statuses.map((s) => order.indexOf(s));
    assert.deepEqual(ranks, [...ranks].sort((a, b) => a - b), `order ${statuses}`);
    assert.equal(statuses[0], "review", "the half-off print is to review");
    const thumbs = await page.$$eval(".card img", (is) => is.map((i) => i.loading));
    assert.ok(thumbs.every((l) => l === "lazy"));
    if (shots) await page.screenshot({ path: join(shots, "review-project.png") });
  });

  await step("the uncertain scan opens from the keyboard, with its boxes and the reason", async () => {
    // The first card has the focus; the arrows walk the grid, Enter opens.
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".stage canvas");
    await page.waitForSelector(".reasons-list li");
    const id = /#\/scan\/([0-9a-f]+)/.exec(page.url())[1];
    scan = (await api("GET", `/api/scans/${id}`)).body;
    assert.equal(scan.status, "review");
    assert.ok(scan.answer.photos.length >= 1);
  });

  const view = async () => page.$eval(".stage", (e) => ({ ...e.dataset, box: e.getBoundingClientRect().toJSON() }));
  const toScreen = (v, x, y) => [v.box.x + Number(v.x) + x * Number(v.scale), v.box.y + Number(v.y) + y * Number(v.scale)];
  const saved = () => page.waitForResponse((r) => r.url().endsWith("/edit") && r.request().method() === "PUT");
  let moved;

  await step("dragging and tilting a box goes to the server in scan pixels", async () => {
    const p0 = scan.answer.photos[0];
    const v = await view();
    const [x, y] = toScreen(v, p0.cx, p0.cy);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 20, y + 12, { steps: 6 });
    await page.mouse.move(x + 30, y + 18, { steps: 4 });
    let done = saved();
    await page.mouse.up();
    let s = await (await done).json();
    const e = s.edit.photos[0];
    const k = Number(v.scale);
    near(e.cx, p0.cx + 30 / k, 1.0, "cx");
    near(e.cy, p0.cy + 18 / k, 1.0, "cy");
    near(e.w, p0.w, 0.01, "w");
    near(e.angle_deg, p0.angle_deg, 0.01, "angle");
    const undone = async (keys, cx) => {
      const put = saved();
      await page.keyboard.press(keys);
      near((await (await put).json()).edit.photos[0].cx, cx, 1e-6, `cx after ${keys}`);
    };
    await undone("Control+z", p0.cx);
    await undone("Control+Shift+z", e.cx);
    // The rotation handle sits above the middle of the top side; turned 6°
    // about the box's centre, the box keeps its centre and its sides.
    const rot = (x0, y0, deg) => {
      const c = Math.cos((deg * Math.PI) / 180), sn = Math.sin((deg * Math.PI) / 180);
      return [x0 * c - y0 * sn, x0 * sn + y0 * c];
    };
    const [cx, cy] = toScreen(v, e.cx, e.cy);
    const [ux, uy] = rot(0, -(e.h / 2) * k - 28, e.angle_deg);
    const turn = 6;
    const [tx, ty] = rot(ux, uy, turn);
    await page.mouse.move(cx + ux, cy + uy);
    await page.mouse.down();
    await page.mouse.move(cx + (ux + tx) / 2, cy + (uy + ty) / 2, { steps: 4 });
    await page.mouse.move(cx + tx, cy + ty, { steps: 4 });
    done = saved();
    await page.mouse.up();
    const turned = (await (await done).json()).edit.photos[0];
    near(turned.angle_deg, e.angle_deg + turn, 0.3, "angle after the handle");
    near(turned.cx, e.cx, 1.0, "cx after the handle");
    near(turned.cy, e.cy, 1.0, "cy after the handle");
    near(turned.w, e.w, 0.5, "w after the handle");
    near(turned.h, e.h, 0.5, "h after the handle");
    done = saved();
    await page.keyboard.press("]");
    await page.keyboard.press("]");
    await page.keyboard.press("r");
    s = await (await done).json();
    // The keys come faster than the saves: wait until the last one is stored.
    await page.waitForFunction(() => !document.querySelector(".toast.error"));
    for (let t = 0; t < 50; t++) {
      s = (await api("GET", `/api/scans/${scan.id}`)).body;
      if (s.edit.photos[0].quarter_turns === 1) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    moved = s.edit.photos[0];
    near(moved.angle_deg, turned.angle_deg + 1, 0.01, "angle after two ] keys");
    assert.equal(moved.quarter_turns, 1);
    assert.equal(s.status, "edited");
  });

  await step("metadata typed in the panel is kept when approving from a field", async () => {
    if (shots) await page.screenshot({ path: join(shots, "review-scan.png") });
    await page.keyboard.press("?");
    await page.waitForSelector("#help");
    if (shots) await page.screenshot({ path: join(shots, "review-help.png") });
    await page.keyboard.press("Escape");
    await page.fill("#meta-caption", "Picnic by the lake");
    await page.fill("#meta-date", "1968");
    await page.selectOption("#meta-date_kind", "year");
    await page.fill("#meta-place", "Lakeside");
    await page.click("#meta-people");
    await page.keyboard.type("Ann Example, Bob Example");
    const approved = page.waitForResponse((r) => r.url().endsWith("/approve"));
    await page.keyboard.press("Control+Enter");
    const s = await (await approved).json();
    assert.equal(s.status, "edited");
    assert.equal(s.written.length, s.edit.photos.length);
    const m = s.edit.photos[0].meta;
    assert.deepEqual([m.caption, m.date, m.date_kind, m.place, m.people], ["Picnic by the lake", "1968", "year", "Lakeside", ["Ann Example", "Bob Example"]]);
    scan = s;
  });

  await step("the written crop is the edited box, turned upright, with its XMP", () => {
    const crop = join(root, scan.written[0]);
    const check = execFileSync(PY, ["-c", `
import sys, numpy as np
from PIL import Image
a = np.asarray(Image.open(sys.argv[1]).convert("RGB"), float)
h, w, _ = a.shape
band = lambda sl: a[sl].reshape(-1, 3).mean(0)
# sky: blue over red; meadow: green over blue
print(w, h, *band((slice(h//5, 4*h//5), slice(0, w//8))), *band((slice(h//5, 4*h//5), slice(w - w//8, w))))
`, crop], { encoding: "utf8" }).trim().split(/\s+/).map(Number);
    const [w, h, lr, lg, lb, rr, rg, rb] = check;
    // A quarter turn to the right: the box's height is the crop's width.
    near(w, moved.h, 2, "crop width");
    near(h, moved.w, 2, "crop height");
    // ...and the print's top, the sky, is now on the right; the meadow on the left.
    assert.ok(rb > rr + 30, `right band is sky: ${rr} ${rg} ${rb}`);
    assert.ok(lg > lb && lg > lr, `left band is meadow: ${lr} ${lg} ${lb}`);
    const xmp = Object.fromEntries(execFileSync("exiv2", ["-PXkv", crop], { encoding: "utf8" }).trim().split("\n")
      .map((l) => /^(\S+)\s+(.*)$/.exec(l)).filter(Boolean).map((m) => [m[1], m[2]]));
    assert.match(xmp["Xmp.dc.description"] ?? "", /Picnic by the lake/, JSON.stringify(xmp));
    assert.equal(xmp["Xmp.dc.date"], "1968");
    assert.equal(xmp["Xmp.iptc.Location"], "Lakeside");
    assert.equal(xmp["Xmp.iptcExt.PersonInImage"], "Ann Example, Bob Example");
    assert.equal(xmp["Xmp.ra.DateKind"], "year");
  });

  await step("approving goes on to the next scan", async () => {
    await page.waitForFunction((id) => !location.hash.includes(id), scan.id);
    assert.ok(/#\/(scan\/[0-9a-f]+)?$/.test(page.url()), page.url());
  });

  await step("with snapping on, a box let go near the detected print goes onto it", async () => {
    const id = /#\/scan\/([0-9a-f]+)/.exec(page.url())?.[1];
    assert.ok(id, "a next scan is open");
    await page.waitForSelector(".stage canvas");
    const s = (await api("GET", `/api/scans/${id}`)).body;
    const edges = (await api("GET", `/api/scans/${id}/edges`)).body.rects;
    const v = await view();
    const [x, y] = toScreen(v, s.answer.photos[0].cx, s.answer.photos[0].cy);
    const drag = async (from, to) => {
      await page.mouse.move(...from);
      await page.mouse.down();
      await page.mouse.move(to[0], to[1], { steps: 6 });
      const put = saved();
      await page.mouse.up();
      return (await (await put).json()).edit.photos[0];
    };
    // Away without snapping, then back to within a few screen pixels with it.
    const away = await drag([x, y], [x + 40, y - 30]);
    assert.ok(!edges.some((r) => Math.abs(away.cx - r.cx) < 10), "moved off the edges");
    await page.keyboard.press("s");
    assert.ok(await page.isChecked("#snap"));
    const got = await drag([x + 40, y - 30], [x + 4, y - 3]);
    const same = (r) => ["cx", "cy", "w", "h", "angle_deg"].every((k) => Math.abs(got[k] - r[k]) <= 0.01);
    assert.ok(edges.some(same), `${JSON.stringify(got)} is on none of ${JSON.stringify(edges)}`);
    await page.keyboard.press("s");
  });

  await step("zoomed past the first picture, the full resolution loads", async () => {
    const list = (await api("GET", "/api/scans")).body.scans;
    const sizes = await Promise.all(list.map(async (x) => [x.id, (await api("GET", `/api/scans/${x.id}`)).body]));
    const [big] = sizes.find(([, st]) => Math.max(st.width, st.height) > 2048);
    await page.evaluate((id) => { location.hash = `#/scan/${id}`; }, big);
    await page.waitForFunction((id) => location.hash.endsWith(id) && document.querySelector(".stage canvas"), big);
    const full = page.waitForRequest((r) => /\/image\?max=0/.test(r.url()));
    for (let i = 0; i < 6; i++) await page.keyboard.press("+");
    await full;
    await page.keyboard.press("0");
  });

  await step("a change made elsewhere wins: the page reloads it on 409", async () => {
    const id = /#\/scan\/([0-9a-f]+)/.exec(page.url())?.[1];
    const s = (await api("GET", `/api/scans/${id}`)).body;
    const edit = {
      class: s.answer.class ?? "photo", orientation_deg: 0,
      photos: s.answer.photos.map((p) => ({ cx: p.cx, cy: p.cy, w: p.w, h: p.h, angle_deg: p.angle_deg, picture: null, quarter_turns: 0,
        meta: { date: "", date_kind: "unknown", place: "", caption: "Set elsewhere", people: [], notes: "" } })),
    };
    assert.equal((await api("PUT", `/api/scans/${id}/edit`, { revision: s.revision, edit })).status, 200);
    const put = saved();
    await page.keyboard.press("]");
    assert.equal((await put).status(), 409);
    await page.waitForSelector(".toast.warn");
    assert.equal(await page.inputValue("#meta-caption"), "Set elsewhere");
  });

  await step("the project view approves every ready scan at once", async () => {
    await page.goto(url);
    await page.waitForSelector("#approve-ready");
    const ready = (await api("GET", "/api/project")).body.counts.ready;
    assert.ok(ready >= 1);
    const done = page.waitForResponse((r) => r.url().endsWith("/api/approve-ready"));
    await page.click("#approve-ready");
    assert.equal((await (await done).json()).approved, ready);
    // The list comes again with the counts: no ready card is left.
    await page.waitForFunction(() => document.querySelector(".chip.ready")?.textContent === "ready 0" &&
      !document.querySelector(".card.ready") && document.querySelectorAll(".card.approved").length > 0);
  });

  await step("nothing came from off the server, and the page logged no error", () => {
    assert.deepEqual(problems, []);
  });
} finally {
  await browser?.close();
  server?.kill("SIGTERM");
  if (!process.argv.includes("--keep")) rmSync(work, { recursive: true, force: true });
  else console.log(`kept ${work}`);
  const failed = results.filter(([, ok]) => !ok).length;
  console.log(`${results.length - failed} passed, ${failed} failed`);
}
