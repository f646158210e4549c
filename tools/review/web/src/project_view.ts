// The project: every scan as a thumbnail with its status, uncertain first as
// the server orders them.  One request for the list, one poll of the project
// while the analysis runs; thumbnails load as they scroll into view.
import { api, Project, ScanItem, Status, STATUSES, withToken } from "./api";
import { h, toast } from "./dom";

const LABELS: Record<Status, string> = {
  review: "to review",
  failed: "failed",
  ready: "ready",
  pending: "pending",
  edited: "edited",
  approved: "approved",
};
export const statusLabel = (s: Status) => LABELS[s];

let filter: Status | "all" = "all";
let pollTimer: number | undefined;

// Thumbnails are asked for only as their cards come near the view: the
// browser's own lazy loading reaches far ahead and would fetch hundreds.
const nearView = new IntersectionObserver((entries) => {
  for (const e of entries) {
    if (!e.isIntersecting) continue;
    const img = e.target.querySelector("img");
    if (img?.dataset.src) {
      img.src = img.dataset.src;
      delete img.dataset.src;
    }
    nearView.unobserve(e.target);
  }
}, { rootMargin: "400px 0px" });

export async function showProject(root: HTMLElement, openScan: (id: string) => void): Promise<() => void> {
  root.replaceChildren();
  const head = h("header", { class: "bar" });
  const grid = h("main", { class: "grid", id: "grid" });
  root.append(head, grid);
  let scans: ScanItem[] = [];
  let lastKey = "";

  const render = (p: Project) => {
    const total = STATUSES.reduce((n, s) => n + (p.counts[s] ?? 0), 0);
    const running = p.analysing.total > 0 && p.analysing.done < p.analysing.total;
    const chips = h("nav", { class: "chips", "aria-label": "Filter by status" },
      chip("all", `all ${total}`),
      ...STATUSES.map((s) => chip(s, `${LABELS[s]} ${p.counts[s] ?? 0}`)));
    const approve = h("button", {
      class: "primary", id: "approve-ready", disabled: !p.counts.ready, title: "Approve every scan marked ready",
      onclick: async () => {
        approve.disabled = true;
        try {
          const r = await api.approveReady();
          toast(`${r.approved} scan${r.approved === 1 ? "" : "s"} approved`);
        } catch (e) {
          toast(`Approve failed: ${(e as Error).message}`, "error");
        }
        void refresh(true);
      },
    }, `Approve all ready (${p.counts.ready ?? 0})`);
    const progress = running
      ? h("div", { class: "progress", role: "progressbar", "aria-valuenow": p.analysing.done, "aria-valuemax": p.analysing.total },
          h("span", {}, `Analysing ${p.analysing.done} of ${p.analysing.total}`),
          meter(p.analysing.done / p.analysing.total))
      : null;
    head.replaceChildren(...[h("h1", {}, p.root.split("/").filter(Boolean).pop() ?? p.root), chips, progress, approve].filter((n): n is HTMLElement => n !== null));
  };

  const chip = (s: Status | "all", text: string) =>
    h("button", {
      class: `chip ${s}${filter === s ? " on" : ""}`, "aria-pressed": String(filter === s),
      onclick: () => { filter = s; draw(); void refresh(false); },
    }, text);

  const draw = () => {
    const shown = filter === "all" ? scans : scans.filter((s) => s.status === filter);
    nearView.disconnect();
    const focused = (document.activeElement as HTMLElement | null)?.dataset.id;
    const cards = shown.map((s) => card(s, openScan));
    grid.replaceChildren(...cards);
    cards.forEach((c) => nearView.observe(c));
    // A redraw while the analysis runs keeps the person's place.
    if (focused) cards.find((c) => c.dataset.id === focused)?.focus({ preventScroll: true });
    if (shown.length === 0) grid.append(h("p", { class: "empty" }, scans.length ? "No scans with this status." : "No scans yet."));
  };

  const refresh = async (list: boolean) => {
    try {
      const p = await api.project();
      render(p);
      const key = JSON.stringify([p.counts, p.analysing]);
      if (list || key !== lastKey) {
        scans = await api.scans();
        lastKey = key;
        draw();
      }
      const running = p.analysing.total > 0 && p.analysing.done < p.analysing.total;
      window.clearTimeout(pollTimer);
      if (running) pollTimer = window.setTimeout(() => void refresh(false), 1500);
    } catch (e) {
      toast(`Cannot reach the server: ${(e as Error).message}`, "error");
    }
  };
  await refresh(true);
  grid.querySelector<HTMLElement>(".card")?.focus();
  const keys = (e: KeyboardEvent) => moveFocus(grid, e);
  window.addEventListener("keydown", keys);
  return () => {
    window.clearTimeout(pollTimer);
    nearView.disconnect();
    window.removeEventListener("keydown", keys);
  };
}

// Arrow keys walk the grid of cards (Enter opens one, as links do).
function moveFocus(grid: HTMLElement, e: KeyboardEvent): void {
  const cards = [...grid.querySelectorAll<HTMLElement>(".card")];
  if (!cards.length || e.ctrlKey || e.metaKey || e.altKey) return;
  const at = cards.indexOf(document.activeElement as HTMLElement);
  const columns = Math.max(1, cards.filter((c) => c.offsetTop === cards[0].offsetTop).length);
  const step: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: columns, ArrowUp: -columns, Home: -cards.length, End: cards.length };
  if (!(e.key in step)) return;
  e.preventDefault();
  const next = at < 0 ? 0 : Math.min(Math.max(at + step[e.key], 0), cards.length - 1);
  cards[next].focus();
  cards[next].scrollIntoView({ block: "nearest" });
}

function meter(fraction: number): HTMLElement {
  const fill = h("i");
  fill.style.width = `${Math.round(fraction * 100)}%`;
  return h("b", { class: "meter" }, fill);
}

function card(s: ScanItem, openScan: (id: string) => void): HTMLElement {
  const name = s.file.split("/").pop() ?? s.file;
  const img = h("img", { loading: "lazy", decoding: "async", alt: "", width: 240, height: 240 });
  img.dataset.src = withToken(s.thumb);
  return h("a", {
    class: `card ${s.status}`, href: `#/scan/${s.id}`, tabIndex: 0, "data-id": s.id, title: s.file,
    onclick: (e: MouseEvent) => { e.preventDefault(); openScan(s.id); },
  },
    h("div", { class: "thumb" }, img),
    h("div", { class: "caption" },
      h("span", { class: `badge ${s.status}` }, LABELS[s.status]),
      h("span", { class: "name" }, name + (s.page > 1 ? ` p${s.page}` : "")),
      h("span", { class: "info" }, `${s.photos} photo${s.photos === 1 ? "" : "s"}` +
        (s.confidence === null ? "" : ` · ${Math.round(s.confidence * 100)}%`))),
    s.reasons.length ? h("div", { class: "reasons" }, s.reasons.join(", ")) : null);
}
