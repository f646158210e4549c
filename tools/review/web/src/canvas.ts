// The scan and its boxes on a Konva stage.  Shapes live in scan pixels; the
// stage's scale and position are the zoom and the pan.  Every finished
// gesture is handed back as a new rectangle through onChange; the caller
// owns the edit and redraws.
// Konva's core and only the shapes used here keep the bundle small.
import Konva from "konva/lib/Core";
import { Image as KImage } from "konva/lib/shapes/Image";
import { Label, Tag } from "konva/lib/shapes/Label";
import { Rect as KRect } from "konva/lib/shapes/Rect";
import { Text } from "konva/lib/shapes/Text";
import { Transformer } from "konva/lib/shapes/Transformer";
import { EdgeRect, EditPhoto, withToken } from "./api";
import { fromKonva, Rect, toKonva, corners } from "./geometry";
import { snapRect, SnapMode } from "./snap";
import { toast } from "./dom";

export const SNAP_SCREEN_PX = 8;
const FIRST_MAX = 2048;

export type Part = "print" | "picture";
export interface Selection {
  index: number;
  part: Part;
}

export interface CanvasHooks {
  onChange(index: number, part: Part, rect: Rect): void;
  onSelect(sel: Selection | null): void;
  snapOn(): boolean;
}

export class ScanCanvas {
  readonly stage: Konva.Stage;
  private readonly imageLayer = new Konva.Layer({ listening: false });
  private readonly edgeLayer = new Konva.Layer({ listening: false });
  private readonly boxLayer = new Konva.Layer();
  private readonly transformer: Transformer;
  private readonly picture = new KImage({ image: undefined, x: 0, y: 0 });
  private fullLoaded = false;
  private loadingFull = false;
  private fitScale = 1;
  private photos: EditPhoto[] = [];
  private flagged = new Set<number>();
  private selection: Selection | null = null;
  edges: EdgeRect[] = [];
  private readonly resized: ResizeObserver;

  constructor(
    private readonly container: HTMLDivElement,
    private readonly width: number,
    private readonly height: number,
    private readonly imageUrl: string,
    private readonly hooks: CanvasHooks,
  ) {
    this.stage = new Konva.Stage({ container, width: container.clientWidth, height: container.clientHeight, draggable: true });
    this.picture.width(width);
    this.picture.height(height);
    this.imageLayer.add(this.picture);
    this.transformer = new Transformer({
      rotateEnabled: true,
      keepRatio: false,
      ignoreStroke: true,
      flipEnabled: false,
      rotationSnaps: [0, 90, 180, 270],
      rotationSnapTolerance: 1.5,
      anchorSize: 10,
      anchorCornerRadius: 2,
      borderStroke: "#2b7de9",
      anchorStroke: "#2b7de9",
      rotateAnchorOffset: 28,
    });
    this.boxLayer.add(this.transformer);
    this.stage.add(this.imageLayer, this.edgeLayer, this.boxLayer);
    this.stage.on("click tap", (e) => {
      if (e.target === this.stage) this.hooks.onSelect(null);
    });
    this.stage.on("wheel", (e) => {
      e.evt.preventDefault();
      const p = this.stage.getPointerPosition();
      if (p) this.zoomAt(e.evt.deltaY < 0 ? 1.15 : 1 / 1.15, p);
    });
    this.stage.on("dragend", (e) => {
      if (e.target === this.stage) {
        this.redrawEdges();
        this.maybeLoadFull();
      }
    });
    this.resized = new ResizeObserver(() => {
      const fitted = Math.abs(this.scale() - this.fitScale) < 1e-9;
      this.stage.size({ width: container.clientWidth, height: container.clientHeight });
      if (fitted) this.fit();
    });
    this.resized.observe(container);
    this.load(`${imageUrl}?max=${FIRST_MAX}`, false);
    this.fit();
  }

  private load(url: string, full: boolean): void {
    const img = new Image();
    img.onload = () => {
      this.picture.image(img);
      this.fullLoaded = full || Math.max(img.naturalWidth, img.naturalHeight) >= Math.max(this.width, this.height);
      this.imageLayer.batchDraw();
    };
    img.onerror = () => toast("Cannot load the scan's picture: the boxes are still shown", "error");
    img.src = withToken(url);
  }

  private maybeLoadFull(): void {
    if (this.fullLoaded || this.loadingFull) return;
    if (this.scale() * Math.max(this.width, this.height) > FIRST_MAX * 1.05) {
      this.loadingFull = true;
      this.load(`${this.imageUrl}?max=0`, true);
    }
  }

  scale(): number {
    return this.stage.scaleX();
  }

  fit(): void {
    const w = this.container.clientWidth, h = this.container.clientHeight;
    this.fitScale = Math.min(w / this.width, h / this.height) * 0.96;
    this.stage.scale({ x: this.fitScale, y: this.fitScale });
    this.stage.position({ x: (w - this.width * this.fitScale) / 2, y: (h - this.height * this.fitScale) / 2 });
    this.redrawEdges();
  }

  zoomAt(factor: number, at?: { x: number; y: number }): void {
    const p = at ?? { x: this.container.clientWidth / 2, y: this.container.clientHeight / 2 };
    const old = this.scale();
    const next = Math.min(Math.max(old * factor, this.fitScale * 0.5), 8);
    const pos = this.stage.position();
    const sx = (p.x - pos.x) / old, sy = (p.y - pos.y) / old;
    this.stage.scale({ x: next, y: next });
    this.stage.position({ x: p.x - sx * next, y: p.y - sy * next });
    this.redrawEdges();
    this.maybeLoadFull();
  }

  // The centre of the view in scan pixels, where a new box goes.
  viewCentre(): [number, number] {
    const pos = this.stage.position(), s = this.scale();
    return [(this.container.clientWidth / 2 - pos.x) / s, (this.container.clientHeight / 2 - pos.y) / s];
  }

  setFlagged(indices: Set<number>): void {
    this.flagged = indices;
  }

  draw(photos: EditPhoto[], selection: Selection | null): void {
    this.photos = photos;
    this.selection = selection;
    this.transformer.nodes([]);
    this.boxLayer.getChildren((n) => n !== this.transformer).forEach((n) => n.destroy());
    photos.forEach((p, i) => {
      this.addShape(i, "print", p);
      if (p.picture) this.addShape(i, "picture", p.picture);
    });
    this.redrawEdges();
    this.select(selection);
  }

  // Selection changes restyle the shapes in place, so that the press that
  // selects a box can go on to drag it.
  select(selection: Selection | null): void {
    this.selection = selection;
    this.transformer.nodes([]);
    this.boxLayer.find<KRect>("Rect").forEach((shape) => {
      const [part, index] = shape.name().split("-");
      const on = selection?.index === Number(index) && selection.part === part;
      shape.strokeWidth(on ? 3 : 2);
      if (part === "print") shape.fill(on ? "rgba(43,125,233,0.08)" : "rgba(0,0,0,0)");
      if (on) this.transformer.nodes([shape]);
    });
    this.transformer.moveToTop();
    this.boxLayer.batchDraw();
  }

  private addShape(index: number, part: Part, r: Rect): void {
    const shape = new KRect({
      ...toKonva(r),
      stroke: part === "picture" ? "#f2b134" : this.flagged.has(index) ? "#e8590c" : "#2b7de9",
      strokeWidth: 2,
      // A picture is taken by its outline, so that a press inside it moves the print.
      dash: part === "picture" ? [6, 4] : undefined,
      fill: part === "picture" ? undefined : "rgba(0,0,0,0)",
      fillEnabled: part !== "picture",
      hitStrokeWidth: part === "picture" ? 14 : "auto",
      strokeScaleEnabled: false,
      draggable: true,
      name: `${part}-${index}`,
    });
    shape.on("mousedown touchstart", () => {
      const s = this.selection;
      if (!(s?.index === index && s.part === part)) this.hooks.onSelect({ index, part });
    });
    shape.on("dragmove", () => {
      if (!this.hooks.snapOn()) return;
      const snapped = this.snapped(this.rectOf(shape), "move", part, index);
      shape.setAttrs(toKonva(snapped));
    });
    shape.on("dragend transformend", (e) => {
      const mode: SnapMode = e.type === "dragend" ? "move" : "resize";
      let rect = this.rectOf(shape);
      if (this.hooks.snapOn()) rect = this.snapped(rect, mode, part, index);
      this.hooks.onChange(index, part, rect);
    });
    this.boxLayer.add(shape);
    if (part === "print") this.addLabel(index, r);
  }

  // The print's number just outside the corner that becomes the crop's top
  // left once the crop is turned upright, written the way up the crop will be.
  private addLabel(index: number, r: Rect): void {
    const p = this.photos[index];
    const turns = p.quarter_turns % 4;
    const [x, y] = corners(r)[(4 - turns) % 4];
    const s = 1 / this.scale();
    const label = new Label({ x, y, listening: false, scaleX: s, scaleY: s, rotation: r.angle_deg - 90 * turns, offsetY: 26 });
    label.add(new Tag({ fill: this.flagged.has(index) ? "#e8590c" : "#2b7de9", cornerRadius: 3 }));
    label.add(new Text({ text: ` ${index + 1}${p.quarter_turns ? " ↻".repeat(p.quarter_turns) : ""} `, fill: "white", fontSize: 14, padding: 3 }));
    this.boxLayer.add(label);
  }

  private rectOf(shape: KRect): Rect {
    const rect = fromKonva({
      x: shape.x(), y: shape.y(),
      width: shape.width() * shape.scaleX(), height: shape.height() * shape.scaleY(),
      rotation: shape.rotation(),
    });
    shape.scale({ x: 1, y: 1 });
    return rect;
  }

  private snapped(rect: Rect, mode: SnapMode, part: Part, index: number): Rect {
    const own = this.photos[index];
    const others: Rect[] = this.edges.slice();
    // The print's other rectangle is a target too: a picture snaps inside its print.
    if (part === "picture") others.push(own);
    else if (own.picture) others.push(own.picture);
    return snapRect(rect, others, SNAP_SCREEN_PX / this.scale(), mode).rect;
  }

  private redrawEdges(): void {
    // The view's transform, for tests and tools that drive the page.
    const pos = this.stage.position();
    Object.assign(this.container.dataset, { scale: String(this.scale()), x: String(pos.x), y: String(pos.y) });
    this.edgeLayer.destroyChildren();
    const on = this.hooks.snapOn();
    for (const e of this.edges) {
      if (!on && e.kind !== "print") continue;
      const k = toKonva(e);
      this.edgeLayer.add(new KRect({
        ...k,
        stroke: on ? "#12b886" : "rgba(18,184,134,0.45)",
        strokeWidth: 1,
        dash: [3, 3],
        strokeScaleEnabled: false,
      }));
    }
    this.boxLayer.find<Label>("Label").forEach((l) => l.scale({ x: 1 / this.scale(), y: 1 / this.scale() }));
    this.edgeLayer.batchDraw();
  }

  refreshEdges(): void {
    this.redrawEdges();
  }

  destroy(): void {
    this.resized.disconnect();
    this.stage.destroy();
  }
}
