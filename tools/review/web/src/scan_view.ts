// One scan: the canvas, the panel with the page's and the selected print's
// fields, the keyboard loop, undo and redo, and saving.  The edit is the
// one owner of what the person changed; every change goes through commit(),
// which keeps the history and sends the edit with the revision it was
// made on.
import { api, ApiError, CLASSES, DATE_KINDS, Edit, editOf, emptyMeta, ScanState } from "./api";
import { Part, ScanCanvas, Selection } from "./canvas";
import { h, toast, typing } from "./dom";
import { normalizeRect, rotate, rounded, Rect } from "./geometry";
import { statusLabel } from "./project_view";

const SAVE_DELAY_MS = 400;

export interface Nav {
  open(id: string): void;
  home(): void;
  help(): void;
}

export async function showScan(root: HTMLElement, id: string, nav: Nav): Promise<() => void> {
  root.replaceChildren(h("p", { class: "loading" }, "Loading…"));
  const [state, edges] = await Promise.all([api.scan(id), api.edges(id).catch(() => [])]);
  const view = new ScanView(root, state, nav);
  view.canvas.edges = edges;
  view.redraw();
  return () => view.destroy();
}

class ScanView {
  readonly canvas: ScanCanvas;
  private edit: Edit;
  private undoStack: string[] = [];
  private redoStack: string[] = [];
  private sel: Selection | null = null;
  private snap = localStorage.getItem("ra_snap") === "1";
  private dirty = false;
  private saveTimer: number | undefined;
  private saving: Promise<void> = Promise.resolve();
  private readonly panel = h("aside", { class: "panel" });
  private readonly top = h("header", { class: "bar scanbar" });
  private readonly keyHandler = (e: KeyboardEvent) => this.onKey(e);
  private gone = false;
  // The neighbours in the queue as the person found it: once edited or
  // approved, this scan moves towards the end of the server's order.
  private readonly prevId: string | null;
  private readonly nextId: string | null;

  constructor(root: HTMLElement, private state: ScanState, private readonly nav: Nav) {
    this.edit = editOf(state);
    this.prevId = state.prev;
    this.nextId = state.next;
    const stageBox = h("div", { class: "stage", tabIndex: -1 });
    root.replaceChildren(this.top, h("div", { class: "work" }, stageBox, this.panel));
    this.canvas = new ScanCanvas(stageBox, state.width, state.height, state.image, {
      onChange: (i, part, rect) => this.commit((e) => setPart(e, i, part, rect)),
      onSelect: (s) => this.select(s),
      snapOn: () => this.snap,
    });
    if (this.edit.photos.length) this.sel = { index: 0, part: "print" };
    window.addEventListener("keydown", this.keyHandler);
  }

  destroy(): void {
    this.gone = true;
    window.removeEventListener("keydown", this.keyHandler);
    void this.flush();
    this.canvas.destroy();
  }

  redraw(): void {
    const flagged = new Set<number>();
    for (const r of this.state.review.reasons) for (const p of r.photos ?? []) flagged.add(printPosition(this.state, p));
    this.canvas.setFlagged(flagged);
    this.canvas.draw(this.edit.photos, this.sel);
    this.drawTop();
    this.drawPanel();
  }

  private drawTop(): void {
    const s = this.state;
    this.top.replaceChildren(
      h("button", { class: "ghost", title: "Back to the project (Esc)", onclick: () => this.leave(() => this.nav.home()) }, "← Project"),
      h("button", { class: "ghost", disabled: !this.prevId, title: "Previous scan (p)", onclick: () => this.go(this.prevId) }, "‹ Prev"),
      h("button", { class: "ghost", disabled: !this.nextId, title: "Next scan (n)", onclick: () => this.go(this.nextId) }, "Next ›"),
      h("h1", { title: s.file }, s.file + (s.page > 1 ? ` · page ${s.page}` : "")),
      h("span", { class: `badge ${s.status}`, id: "scan-status" }, statusLabel(s.status)),
      h("span", { class: "spacer" }),
      h("label", { class: "toggle", title: "Snap to the detected edges (s)" },
        h("input", { type: "checkbox", checked: this.snap, id: "snap", onchange: () => this.toggleSnap() }), "Snap"),
      h("button", { class: "ghost", title: "Zoom out (-)", onclick: () => this.canvas.zoomAt(1 / 1.25) }, "−"),
      h("button", { class: "ghost", title: "Fit (0)", onclick: () => this.canvas.fit() }, "Fit"),
      h("button", { class: "ghost", title: "Zoom in (+)", onclick: () => this.canvas.zoomAt(1.25) }, "+"),
      h("button", { class: "ghost", title: "Keyboard shortcuts (?)", onclick: () => this.nav.help() }, "?"),
      h("button", { class: "primary", id: "approve", title: "Approve and go to the next scan (a)", onclick: () => void this.approve() }, "Approve ✓"),
    );
  }

  private drawPanel(): void {
    const s = this.state, e = this.edit;
    const reasons = s.review.reasons.length
      ? h("ul", { class: "reasons-list" }, ...s.review.reasons.map((r) =>
          h("li", {}, h("b", {}, r.code), " ", r.message,
            r.photos?.length ? h("span", { class: "muted" }, ` (print ${r.photos.map((p) => printPosition(s, p) + 1).join(", ")})`) : null)))
      : h("p", { class: "muted" }, s.status === "failed" ? s.answer?.error ?? "The analysis failed."
          : s.status === "pending" ? "Not analysed yet." : "Nothing uncertain.");
    const cls = select("class", CLASSES, e.class, (v) => this.commit((x) => { x.class = v; }));
    const orient = select("orientation", ["0", "90", "180", "270"], String(e.orientation_deg),
      (v) => this.commit((x) => { x.orientation_deg = Number(v); }), (v) => `${v}°`);
    const prints = h("ol", { class: "prints" }, ...e.photos.map((p, i) =>
      h("li", {
        class: this.sel?.index === i ? "on" : "",
        onclick: () => this.select({ index: i, part: "print" }),
      }, `Print ${i + 1}`, h("span", { class: "muted" }, ` ${Math.round(p.w)}×${Math.round(p.h)} px, ${p.angle_deg.toFixed(1)}°`),
        p.meta.caption ? h("div", { class: "muted small" }, p.meta.caption) : null)));
    const written = s.written.length
      ? h("p", { class: "muted small" }, `Written: ${s.written.join(", ")}`) : null;
    this.panel.replaceChildren(...[
      h("section", {}, h("h2", {}, "Why it is here"), reasons),
      h("section", { class: "row" }, h("label", {}, "Class ", cls), h("label", {}, "Orientation ", orient)),
      h("section", {}, h("h2", {}, `Prints (${e.photos.length})`), prints,
        h("div", { class: "row" },
          h("button", { onclick: () => this.addBox(), title: "Add a box (c or Insert)" }, "+ Add box"),
          h("button", { onclick: () => this.deleteBox(), disabled: !this.sel, title: "Delete the box (Delete)" }, "Delete"),
          h("button", { onclick: () => void this.reset(), disabled: !s.edit, title: "Back to the tool's answer" }, "Reset"))),
      this.selectedPanel(),
      written,
    ].filter((n): n is HTMLElement => n !== null));
  }

  private selectedPanel(): HTMLElement | null {
    if (!this.sel) return null;
    const i = this.sel.index, p = this.edit.photos[i];
    if (!p) return null;
    const m = p.meta;
    const field = (name: keyof typeof m, label: string, el: HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement) => {
      el.id = `meta-${name}`;
      el.name = name;
      return h("label", { class: "field" }, label, el);
    };
    const text = (name: "date" | "place" | "caption" | "notes", placeholder: string) => {
      const el = name === "notes" ? h("textarea", { rows: 2 }) : h("input", { type: "text", placeholder });
      el.value = m[name];
      el.addEventListener("change", () => this.commit((x) => { x.photos[i].meta[name] = el.value.trim(); }, false));
      return el;
    };
    const people = h("input", { type: "text", placeholder: "names, separated by commas" });
    people.value = m.people.join(", ");
    people.addEventListener("change", () => this.commit((x) => { x.photos[i].meta.people = splitPeople(people.value); }, false));
    const kind = select("date_kind", DATE_KINDS, m.date_kind, (v) => this.commit((x) => { x.photos[i].meta.date_kind = v as typeof m.date_kind; }));
    return h("section", { class: "meta" },
      h("h2", {}, `Print ${i + 1}`,
        h("span", { class: "turns" },
          h("button", { class: "ghost", title: "Turn the crop a quarter left (R)", onclick: () => this.turn(-1) }, "↺"),
          h("button", { class: "ghost", title: "Turn the crop a quarter right (r)", onclick: () => this.turn(1) }, "↻"),
          h("button", { class: "ghost", title: "Add or remove the picture inside the border (b)", onclick: () => this.togglePicture() },
            p.picture ? "− border" : "+ border"))),
      h("div", { class: "row" }, field("date", "Date", text("date", "1968-07 or 1960s")), field("date_kind", "Kind", kind)),
      field("place", "Place", text("place", "where")),
      field("caption", "Caption", text("caption", "what")),
      field("people", "People", people),
      field("notes", "Notes", text("notes", "")),
    );
  }

  // Reads the fields that are still being typed in, so that approving
  // with a shortcut keeps them.
  private flushForm(): void {
    const el = document.activeElement as HTMLElement | null;
    if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA")) el.dispatchEvent(new Event("change"));
  }

  private commit(change: (e: Edit) => void, redrawPanel = true): void {
    // A field's own change event can come as the view is left.
    if (this.gone) return;
    const before = JSON.stringify(this.edit);
    const next = structuredClone(this.edit);
    change(next);
    if (JSON.stringify(next) === before) {
      this.canvas.draw(this.edit.photos, this.sel);
      return;
    }
    this.undoStack.push(before);
    this.redoStack = [];
    this.edit = next;
    this.changed(redrawPanel);
  }

  private changed(redrawPanel = true): void {
    if (this.sel && !this.edit.photos[this.sel.index]) this.sel = this.edit.photos.length ? { index: this.edit.photos.length - 1, part: "print" } : null;
    if (this.sel?.part === "picture" && !this.edit.photos[this.sel.index].picture) this.sel = { index: this.sel.index, part: "print" };
    this.dirty = true;
    window.clearTimeout(this.saveTimer);
    this.saveTimer = window.setTimeout(() => void this.flush(), SAVE_DELAY_MS);
    this.canvas.draw(this.edit.photos, this.sel);
    if (redrawPanel) this.drawPanel();
  }

  // Undo takes from the undo stack and keeps the present on the redo stack; redo the other way.
  private travel(from: string[], to: string[]): void {
    const other = from.pop();
    if (!other) return;
    to.push(JSON.stringify(this.edit));
    this.edit = JSON.parse(other) as Edit;
    this.changed();
  }

  private undo(): void {
    this.travel(this.undoStack, this.redoStack);
  }

  private redo(): void {
    this.travel(this.redoStack, this.undoStack);
  }

  // Sends the edit, one request at a time, each with the revision the last answer gave.
  flush(): Promise<void> {
    window.clearTimeout(this.saveTimer);
    this.saving = this.saving.then(async () => {
      if (!this.dirty) return;
      this.dirty = false;
      try {
        this.adopt(await api.putEdit(this.state.id, this.state.revision, cleaned(this.edit)), false);
      } catch (err) {
        this.failed(err, "Saving");
      }
    });
    return this.saving;
  }

  private failed(err: unknown, what: string): void {
    if (err instanceof ApiError && err.status === 409 && err.body && typeof err.body === "object" && "id" in err.body) {
      this.adopt(err.body as ScanState, true);
      toast(`This scan was changed elsewhere: reloaded revision ${this.state.revision}.`, "warn");
      return;
    }
    toast(`${what} failed: ${(err as Error).message}`, "error");
  }

  // Takes the server's state; its edit replaces ours only when ours is stale.
  private adopt(s: ScanState, replaceEdit: boolean): void {
    this.state = s;
    if (replaceEdit) {
      this.edit = editOf(s);
      this.undoStack = [];
      this.redoStack = [];
      this.dirty = false;
      this.redraw();
    } else {
      this.drawTop();
      if (!document.activeElement || !this.panel.contains(document.activeElement)) this.drawPanel();
    }
  }

  private async approve(): Promise<void> {
    this.flushForm();
    await this.flush();
    const next = this.nextId;
    try {
      const s = await api.approve(this.state.id, this.state.revision);
      this.adopt(s, false);
      toast(`Approved: ${s.written.length} crop${s.written.length === 1 ? "" : "s"} written`);
      if (next) this.nav.open(next);
      else this.nav.home();
    } catch (err) {
      this.failed(err, "Approving");
    }
  }

  private async reset(): Promise<void> {
    await this.flush();
    try {
      this.adopt(await api.resetEdit(this.state.id, this.state.revision), true);
      toast("Back to the tool's answer");
    } catch (err) {
      this.failed(err, "Reset");
    }
  }

  private go(id: string | null): void {
    if (id) this.leave(() => this.nav.open(id));
  }

  private leave(then: () => void): void {
    this.flushForm();
    void this.flush().then(then);
  }

  private select(s: Selection | null): void {
    this.sel = s;
    this.canvas.select(s);
    this.drawPanel();
  }

  private toggleSnap(): void {
    this.snap = !this.snap;
    localStorage.setItem("ra_snap", this.snap ? "1" : "0");
    this.canvas.refreshEdges();
    this.drawTop();
    toast(this.snap ? "Snapping to the detected edges" : "Snapping off");
  }

  private addBox(): void {
    const [cx, cy] = this.canvas.viewCentre();
    const side = Math.min(this.state.width, this.state.height) / 4;
    this.commit((e) => {
      e.photos.push({ cx, cy, w: side * 1.4, h: side, angle_deg: 0, picture: null, quarter_turns: 0, meta: emptyMeta() });
    });
    this.select({ index: this.edit.photos.length - 1, part: "print" });
  }

  private deleteBox(): void {
    const s = this.sel;
    if (!s) return;
    if (s.part === "picture") this.commit((e) => { e.photos[s.index].picture = null; });
    else this.commit((e) => { e.photos.splice(s.index, 1); });
  }

  private turn(by: number): void {
    const s = this.sel;
    if (s) this.commit((e) => { e.photos[s.index].quarter_turns = (((e.photos[s.index].quarter_turns + by) % 4) + 4) % 4; });
  }

  private togglePicture(): void {
    const s = this.sel;
    if (!s) return;
    this.commit((e) => {
      const p = e.photos[s.index];
      const inset = Math.min(p.w, p.h) * 0.06;
      p.picture = p.picture ? null : { cx: p.cx, cy: p.cy, w: p.w - 2 * inset, h: p.h - 2 * inset, angle_deg: p.angle_deg };
    });
  }

  private nudge(dx: number, dy: number, tilt: number): void {
    const s = this.sel;
    if (!s) return;
    this.commit((e) => {
      const r = getPart(e, s.index, s.part);
      setPart(e, s.index, s.part, normalizeRect({ ...r, cx: r.cx + dx, cy: r.cy + dy, angle_deg: r.angle_deg + tilt }));
    });
  }

  private cycle(by: number): void {
    const n = this.edit.photos.length;
    if (!n) return;
    const i = this.sel ? (this.sel.index + by + n) % n : 0;
    this.select({ index: i, part: "print" });
  }

  private onKey(e: KeyboardEvent): void {
    const mod = e.ctrlKey || e.metaKey;
    if (mod && e.key === "Enter") return this.eat(e, () => void this.approve());
    if (typing(e)) {
      if (e.key === "Escape") (e.target as HTMLElement).blur();
      return;
    }
    const px = 1 / this.canvas.scale() * (e.shiftKey ? 10 : 1);
    const k = e.key;
    if (mod && (k === "z" || k === "Z")) return this.eat(e, () => (e.shiftKey ? this.redo() : this.undo()));
    if (mod && k === "y") return this.eat(e, () => this.redo());
    if (mod) return;
    const keys: Record<string, () => void> = {
      n: () => this.go(this.nextId), PageDown: () => this.go(this.nextId),
      p: () => this.go(this.prevId), PageUp: () => this.go(this.prevId),
      a: () => void this.approve(),
      r: () => this.turn(1), R: () => this.turn(-1),
      "[": () => this.nudge(0, 0, -0.5), "]": () => this.nudge(0, 0, 0.5),
      "{": () => this.nudge(0, 0, -0.1), "}": () => this.nudge(0, 0, 0.1),
      ArrowLeft: () => this.nudge(-px, 0, 0), ArrowRight: () => this.nudge(px, 0, 0),
      ArrowUp: () => this.nudge(0, -px, 0), ArrowDown: () => this.nudge(0, px, 0),
      Delete: () => this.deleteBox(), Backspace: () => this.deleteBox(),
      c: () => this.addBox(), Insert: () => this.addBox(),
      b: () => this.togglePicture(),
      s: () => this.toggleSnap(),
      "+": () => this.canvas.zoomAt(1.25), "=": () => this.canvas.zoomAt(1.25),
      "-": () => this.canvas.zoomAt(1 / 1.25), "0": () => this.canvas.fit(),
      Tab: () => this.cycle(e.shiftKey ? -1 : 1),
      m: () => document.getElementById("meta-caption")?.focus(),
      Escape: () => (this.sel ? this.select(null) : this.leave(() => this.nav.home())),
    };
    const act = keys[k];
    if (act) this.eat(e, act);
  }

  private eat(e: KeyboardEvent, act: () => void): void {
    e.preventDefault();
    act();
  }
}

// Where the answer's print of this index is in the list the page shows.
function printPosition(s: ScanState, index: number): number {
  const k = (s.answer?.photos ?? []).findIndex((a) => a.index === index);
  return k >= 0 ? k : index;
}

function getPart(e: Edit, i: number, part: Part): Rect {
  const p = e.photos[i];
  return part === "picture" && p.picture ? p.picture : p;
}

function setPart(e: Edit, i: number, part: Part, r: Rect): void {
  const p = e.photos[i];
  const q = rounded(normalizeRect(r));
  if (part === "picture") {
    p.picture = q;
    return;
  }
  // The picture moves and turns with its print.
  if (p.picture) {
    const [ox, oy] = rotate(p.picture.cx - p.cx, p.picture.cy - p.cy, q.angle_deg - p.angle_deg);
    const moved = normalizeRect({ ...p.picture, cx: q.cx + ox, cy: q.cy + oy, angle_deg: p.picture.angle_deg + q.angle_deg - p.angle_deg });
    p.picture = sameSize(p, q) ? rounded(moved) : p.picture;
  }
  Object.assign(p, q);
}

function sameSize(a: Rect, b: Rect): boolean {
  return Math.abs(a.w - b.w) < 0.01 && Math.abs(a.h - b.h) < 0.01;
}

function splitPeople(v: string): string[] {
  return v.split(/[,;\n]/).map((s) => s.trim()).filter(Boolean);
}

// What the server stores: nothing of the page's own.
function cleaned(e: Edit): Edit {
  return {
    class: e.class,
    orientation_deg: e.orientation_deg,
    photos: e.photos.map((p) => ({
      cx: p.cx, cy: p.cy, w: p.w, h: p.h, angle_deg: p.angle_deg,
      picture: p.picture, quarter_turns: p.quarter_turns, meta: p.meta,
    })),
  };
}

function select(name: string, values: readonly string[], current: string, onChange: (v: string) => void, label = (v: string) => v): HTMLSelectElement {
  const el = h("select", { name, id: `field-${name}` }, ...values.map((v) => h("option", { value: v, selected: v === current }, label(v))));
  el.addEventListener("change", () => onChange(el.value));
  return el;
}
