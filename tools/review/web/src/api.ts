// The server's API (docs/review.md).  The token comes from the page's own
// address once and then rides along as a header, besides the cookie.
import { Rect } from "./geometry";

export type Status = "pending" | "review" | "ready" | "approved" | "edited" | "failed";
export const STATUSES: Status[] = ["review", "failed", "ready", "pending", "edited", "approved"];
export type DateKind = "exact" | "year" | "decade" | "circa" | "unknown";
export const DATE_KINDS: DateKind[] = ["exact", "year", "decade", "circa", "unknown"];
export const CLASSES = ["photo", "text", "drawing", "mixed", "empty"] as const;

export interface Meta {
  date: string;
  date_kind: DateKind;
  place: string;
  caption: string;
  people: string[];
  notes: string;
}

export interface EditPhoto extends Rect {
  picture: Rect | null;
  quarter_turns: number;
  meta: Meta;
}

export interface Edit {
  class: string;
  orientation_deg: number;
  photos: EditPhoto[];
}

export interface Reason {
  code: string;
  message: string;
  photos?: number[];
}

export interface AnswerPhoto extends Rect {
  index: number;
  picture: Rect;
  bordered: boolean;
  confidence: number;
}

export interface Answer {
  class: string | null;
  orientation_deg: number | null;
  photos?: AnswerPhoto[];
  error?: string;
}

export interface ScanState {
  id: string;
  file: string;
  page: number;
  status: Status;
  revision: number;
  review: { needed: boolean; reasons: Reason[] };
  answer: Answer | null;
  edit: Edit | null;
  written: string[];
  width: number;
  height: number;
  image: string;
  prev: string | null;
  next: string | null;
}

export interface ScanItem {
  id: string;
  file: string;
  page: number;
  status: Status;
  reasons: string[];
  confidence: number | null;
  photos: number;
  thumb: string;
}

export interface Project {
  root: string;
  version: string;
  counts: Record<Status, number>;
  analysing: { done: number; total: number };
  crop_dir: string;
}

export interface EdgeRect extends Rect {
  kind: "print" | "picture" | "exact";
}

export class ApiError extends Error {
  constructor(readonly status: number, message: string, readonly body: unknown) {
    super(message);
  }
}

const token = (() => {
  const t = new URLSearchParams(location.search).get("t");
  if (t) sessionStorage.setItem("ra_token", t);
  return t ?? sessionStorage.getItem("ra_token") ?? "";
})();

// An address of the API with the token, for <img> and the like.
export function withToken(path: string): string {
  if (!token) return path;
  return path + (path.includes("?") ? "&" : "?") + "t=" + encodeURIComponent(token);
}

async function call<T>(method: string, path: string, body?: unknown): Promise<T> {
  const headers: Record<string, string> = { "X-Token": token };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const res = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  let data: unknown = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch {
    data = { error: text };
  }
  if (!res.ok) {
    const msg = (data as { error?: string } | null)?.error ?? res.statusText;
    throw new ApiError(res.status, msg, data);
  }
  return data as T;
}

export const api = {
  project: () => call<Project>("GET", "/api/project"),
  scans: () => call<{ scans: ScanItem[] }>("GET", "/api/scans").then((r) => r.scans),
  scan: (id: string) => call<ScanState>("GET", `/api/scans/${id}`),
  edges: (id: string) => call<{ rects: EdgeRect[] }>("GET", `/api/scans/${id}/edges`).then((r) => r.rects),
  putEdit: (id: string, revision: number, edit: Edit) =>
    call<ScanState>("PUT", `/api/scans/${id}/edit`, { revision, edit }),
  resetEdit: (id: string, revision: number) => call<ScanState>("DELETE", `/api/scans/${id}/edit`, { revision }),
  approve: (id: string, revision: number) => call<ScanState>("POST", `/api/scans/${id}/approve`, { revision }),
  approveReady: () => call<{ approved: number }>("POST", "/api/approve-ready"),
};

export function emptyMeta(): Meta {
  return { date: "", date_kind: "unknown", place: "", caption: "", people: [], notes: "" };
}

// What the page edits: the stored edit, or one made from the answers.
export function editOf(s: ScanState): Edit {
  if (s.edit) return structuredClone(s.edit);
  const a = s.answer;
  return {
    class: a?.class ?? "photo",
    orientation_deg: a?.orientation_deg ?? 0,
    photos: (a?.photos ?? []).map((p) => ({
      cx: p.cx,
      cy: p.cy,
      w: p.w,
      h: p.h,
      angle_deg: p.angle_deg,
      picture: p.bordered ? { cx: p.picture.cx, cy: p.picture.cy, w: p.picture.w, h: p.picture.h, angle_deg: p.picture.angle_deg } : null,
      quarter_turns: 0,
      meta: emptyMeta(),
    })),
  };
}
