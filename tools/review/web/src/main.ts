// The page's entry: a hash route per view (#/ the project, #/scan/<id> one
// scan), and the help overlay that both share.
import "./style.css";
import { h, typing } from "./dom";
import { showProject } from "./project_view";
import { showScan } from "./scan_view";

const app = document.getElementById("app")!;
let leave: (() => void) | null = null;

const SHORTCUTS: [string, string][] = [
  ["← ↑ → ↓, Enter", "in the project: walk the scans, open one"],
  ["n  /  PageDown", "next scan"],
  ["p  /  PageUp", "previous scan"],
  ["a  /  Ctrl+Enter", "approve and go to the next scan"],
  ["Ctrl+Z  /  Ctrl+Shift+Z, Ctrl+Y", "undo / redo"],
  ["Tab  /  Shift+Tab", "select the next / previous print"],
  ["drag, handles", "move, resize, rotate the selected box"],
  ["← ↑ → ↓  (Shift: ×10)", "move the box by a screen pixel"],
  ["[  ]  (Shift: finer)", "tilt the box by 0.5° (0.1°)"],
  ["r  /  R", "turn the crop a quarter right / left"],
  ["c  /  Insert", "add a box"],
  ["Delete  /  Backspace", "delete the selected box"],
  ["b", "add or remove the picture inside the border"],
  ["s", "snap to the detected edges on / off"],
  ["+  −  0, wheel", "zoom in, out, fit"],
  ["drag the background", "pan"],
  ["m", "edit the caption; Esc leaves the field"],
  ["Esc", "deselect, then back to the project"],
  ["?", "this help"],
];

function toggleHelp(show = !document.body.classList.contains("help-open")): void {
  document.getElementById("help")?.remove();
  document.body.classList.toggle("help-open", show);
  if (!show) return;
  const close = h("button", { class: "ghost", onclick: () => toggleHelp(false) }, "Close (Esc)");
  const rows = SHORTCUTS.map(([k, what]) => h("tr", {}, h("th", {}, h("kbd", {}, k)), h("td", {}, what)));
  document.body.append(h("div", { id: "help", class: "overlay", role: "dialog", "aria-label": "Keyboard shortcuts" },
    h("div", { class: "sheet" }, h("h2", {}, "Keyboard shortcuts"), h("table", {}, h("tbody", {}, ...rows)), close)));
  close.focus();
}

window.addEventListener("keydown", (e) => {
  if (typing(e)) return;
  // The views' own keys wait while the help is open.
  if (e.key === "?") {
    e.preventDefault();
    e.stopImmediatePropagation();
    toggleHelp();
  } else if (document.body.classList.contains("help-open")) {
    e.preventDefault();
    e.stopImmediatePropagation();
    if (e.key === "Escape") toggleHelp(false);
  }
});

const nav = {
  open: (id: string) => { location.hash = `#/scan/${id}`; },
  home: () => { location.hash = "#/"; },
  help: () => toggleHelp(true),
};

async function route(): Promise<void> {
  leave?.();
  leave = null;
  const m = /^#\/scan\/([0-9a-f]+)$/.exec(location.hash);
  try {
    leave = m ? await showScan(app, m[1], nav) : await showProject(app, nav.open);
  } catch (e) {
    app.replaceChildren(h("p", { class: "error" }, `Cannot load this view: ${(e as Error).message}`),
      h("a", { href: "#/" }, "Back to the project"));
  }
}

window.addEventListener("hashchange", () => void route());
void route();
