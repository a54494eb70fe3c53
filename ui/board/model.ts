// Pure rules of the cluster board and review: which screenshots wait, what the
// filing actions look like, why screenshots stayed pending, where folders sit.
import type { ActionIn, ApplyOutput, ProcessedMap, ProcessedRecord, ScreenshotItem } from "../kit/commands";
import type { BatchSummary, Classification, ClassificationMap } from "../shell/appState";
import type { ClusterRecord } from "../shell/hosted";
import { LEGACY_CATEGORIES, trimSpace } from "../taxonomy/clusters";

export const CLUSTER_POS_KEY = "veskshots-cluster-pos";
export const MODEL_KEY = "veskshots-model";
export const DELETE_STRATEGY_KEY = "veskshots-delete-strategy";

export const COST_DIALOG_ABOVE = 30;
export const TRIAL_BATCH = 30;
export const RESULT_HIGHLIGHT_MS = 600;
export const FLIGHT_MS = 760;
export const EMPTIED_LINGER_MS = 600;
export const DRAG_THRESHOLD = 6;

export function readLocal(key: string, fallback: string): string {
  try {
    return window.localStorage.getItem(key) ?? fallback;
  } catch {
    return fallback;
  }
}

function own(map: ClassificationMap, uuid: string): Classification | undefined {
  return Object.hasOwn(map, uuid) ? map[uuid] : undefined;
}

/** Screenshots the run still has to classify, in list order. */
export function waitingItems(items: ScreenshotItem[], classifications: ClassificationMap): ScreenshotItem[] {
  return items.filter((it) => !!it.path && !it.ismissing && !own(classifications, it.uuid));
}

/**
 * The pending screenshots the failure panel lists: those a run answered
 * without a usable cluster, and those no run can send (no file, or an original
 * not yet downloaded). A screenshot never tried waits for a run instead.
 */
export function failedItems(pending: ScreenshotItem[], classifications: ClassificationMap): ScreenshotItem[] {
  return pending.filter((it) => !it.path || it.ismissing || !!own(classifications, it.uuid));
}

/** The progress bar's fraction: "a/b" from the run when it reads so, else classified / total. */
export function progressFraction(text: string, classified: number, total: number): number {
  const m = /^(\d+)\/(\d+)$/.exec(text);
  if (m) return Number(m[1]) / Math.max(1, Number(m[2]));
  return total > 0 ? classified / total : 0;
}

function errorOf(c: Classification | undefined): string {
  return c && typeof c.error === "string" ? trimSpace(c.error) : "";
}

const sensitive = (c: Classification | undefined) => c?.is_sensitive === true;
const captionOf = (c: Classification | undefined) => (c && typeof c.caption === "string" ? c.caption : "");

/** Classified screenshots the board's file-all button sends: noise, failures and filed ones stay. */
export function fileAllItems(
  items: ScreenshotItem[],
  classifications: ClassificationMap,
  processed: ProcessedMap,
): ScreenshotItem[] {
  return items.filter((it) => {
    const c = own(classifications, it.uuid);
    const cat = c?.category;
    if (typeof cat !== "string" || cat === "" || cat === "noise") return false;
    if (c?.error !== null && c?.error !== undefined) return false;
    return !Object.hasOwn(processed, it.uuid);
  });
}

function fileAction(
  type: "accept" | "change",
  item: ScreenshotItem,
  category: string,
  c: Classification | undefined,
): ActionIn {
  return { uuid: item.uuid, path: item.path ?? "", type, category, caption: captionOf(c), is_sensitive: sensitive(c) };
}

export function acceptAction(item: ScreenshotItem, category: string, c: Classification | undefined): ActionIn {
  return fileAction("accept", item, category, c);
}

/** A screenshot the vault writer has filed into the vault (not deleted, not kept private). */
export function isFiled(rec: ProcessedRecord | undefined): boolean {
  return rec?.action === "accept" || rec?.action === "change";
}

/** The re-filing of a filed screenshot moved in the review: its drawer entry and record follow. */
export function changeAction(item: ScreenshotItem, category: string, c: Classification | undefined): ActionIn {
  return fileAction("change", item, category, c);
}

export function deleteAction(item: ScreenshotItem, strategy: string, c: Classification | undefined): ActionIn {
  return { uuid: item.uuid, path: item.path ?? "", type: "delete", delete_strategy: strategy, is_sensitive: sensitive(c) };
}

export function fileAllActions(items: ScreenshotItem[], classifications: ClassificationMap): ActionIn[] {
  return items.map((it) => {
    const c = own(classifications, it.uuid);
    return acceptAction(it, c!.category as string, c);
  });
}

/** The review's actions on leaving: one per screenshot of the cluster, in grid order. */
export function reviewActions(
  items: ScreenshotItem[],
  classifications: ClassificationMap,
  decisions: Record<string, "accept" | "delete">,
  clusterKey: string,
  resolve: (category: string | null | undefined) => string | undefined,
  strategy: string,
): ActionIn[] {
  return items.map((it) => {
    const c = own(classifications, it.uuid);
    if (decisions[it.uuid] === "delete") return deleteAction(it, strategy, c);
    return acceptAction(it, resolve(c?.category) ?? clusterKey, c);
  });
}

/** The cluster each action files its screenshot into; null for a deletion. */
export function filedCategories(actions: ActionIn[]): Record<string, string | null> {
  return Object.fromEntries(actions.map((a) => [a.uuid, a.type === "delete" ? null : a.category]));
}

/** The uuids the applier filed. */
export function filedUuids(out: ApplyOutput | null | undefined): string[] {
  return (out?.results ?? []).filter((r) => r.ok).map((r) => r.uuid);
}

function count(v: unknown): number | undefined {
  return typeof v === "number" ? v : undefined;
}

function summaryOf(out: ApplyOutput | null | undefined): Record<string, unknown> {
  const s = out?.summary;
  return s && typeof s === "object" ? (s as Record<string, unknown>) : {};
}

export function fileAllSummary(out: ApplyOutput | null | undefined, filed: number): BatchSummary {
  const s = summaryOf(out);
  return { accepted: count(s.accepted) ?? filed, changed: count(s.changed) ?? 0, deleted: 0 };
}

export function reviewSummary(out: ApplyOutput | null | undefined): BatchSummary {
  const s = summaryOf(out);
  return {
    accepted: count(s.accepted) ?? 0,
    changed: count(s.changed) ?? 0,
    deleted: (count(s.deleted_soft) ?? 0) + (count(s.deleted_archive) ?? 0),
  };
}

/** An error text that says a key is missing or wrong: retrying will not help. */
export function mentionsApiKey(text: string): boolean {
  return /api[_ ]?key/i.test(text);
}

export interface PendingReason {
  line: string;
  /** The reason is an error text about the API key. */
  needsKey: boolean;
}

type ClusterLookup = (key: string) => (ClusterRecord & { enabled: boolean }) | undefined;

/** Most counted key of a map; the first one met wins a tie. */
function top(map: Map<string, number>): [string, number] | undefined {
  let best: [string, number] | undefined;
  for (const entry of map) if (!best || entry[1] > best[1]) best = entry;
  return best;
}

/** Why the pending screenshots stayed out of every folder, as one line. */
export function pendingReason(
  pending: ScreenshotItem[],
  classifications: ClassificationMap,
  findCluster: ClusterLookup,
  resolve: (category: string | null | undefined) => string | undefined,
  hint: (error: string) => string,
): PendingReason {
  const errors = new Map<string, number>();
  const archived = new Map<string, number>();
  for (const it of pending) {
    const c = own(classifications, it.uuid);
    const err = errorOf(c);
    if (err) errors.set(err, (errors.get(err) ?? 0) + 1);
    const cat = c?.category;
    if (typeof cat === "string" && cat !== "" && resolve(cat) === undefined) {
      const key = findCluster(cat) ? cat : LEGACY_CATEGORIES.get(cat);
      const cluster = key !== undefined ? findCluster(key) : undefined;
      if (cluster && !cluster.enabled) archived.set(cluster.key, (archived.get(cluster.key) ?? 0) + 1);
    }
  }
  let reason = "";
  let others = 0;
  let needsKey = false;
  const topArchived = top(archived);
  const topError = top(errors);
  if (topArchived && !topError) {
    const label = findCluster(topArchived[0])?.label ?? topArchived[0];
    reason = `${topArchived[1]} 张属于已归档的分类「${label}」,在 设置 › 分类 › 已归档 里恢复就能看到`;
    others = archived.size - 1;
  } else if (topError) {
    reason = hint(topError[0]);
    others = errors.size - 1;
    needsKey = mentionsApiKey(topError[0]);
  }
  let line = reason || "分类失败或 iCloud 原图未下载";
  if (reason && others !== 0) line += ` · 另有 ${others} 种其他原因`;
  return { line: line + " · 这些图不会自动落库", needsKey };
}

export interface Pos {
  x: number;
  y: number;
}

/** Folder places while a run lasts: every enabled cluster, three columns, rows over 68 % of the height. */
export function runningGrid(keys: string[]): Record<string, Pos> {
  const cols = [0, 35, 69];
  const rows = Math.ceil(keys.length / 3);
  const out: Record<string, Pos> = {};
  keys.forEach((k, i) => {
    const row = Math.floor(i / 3);
    out[k] = { x: cols[i % 3], y: rows > 1 ? (row / (rows - 1)) * 68 : 0 };
  });
  return out;
}

export const ROW_PX = 265;

/** Folder places at rest, in percent: a 3-column grid whose short last row is centred. */
export function restGrid(keys: string[]): Record<string, Pos> {
  const rows = Math.ceil(keys.length / 3);
  const height = rows * ROW_PX + 30;
  const out: Record<string, Pos> = {};
  const lastRow = rows - 1;
  const inLast = keys.length - lastRow * 3;
  keys.forEach((k, i) => {
    const row = Math.floor(i / 3);
    const col = i % 3;
    let x = [0, 34.6, 69.3][col];
    if (row === lastRow && inLast === 1) x = 34.6;
    if (row === lastRow && inLast === 2) x = [17.3, 52][col];
    out[k] = { x, y: ((row * ROW_PX) / height) * 100 };
  });
  return out;
}

export function restHeight(shown: number): number {
  return Math.ceil(shown / 3) * ROW_PX + 30;
}

export function clampPos(p: Pos): Pos {
  return { x: Math.min(78, Math.max(0, p.x)), y: Math.min(82, Math.max(0, p.y)) };
}

export function readSavedPositions(): Record<string, Pos> {
  try {
    const raw = window.localStorage.getItem(CLUSTER_POS_KEY);
    const v: unknown = raw ? JSON.parse(raw) : {};
    if (!v || typeof v !== "object" || Array.isArray(v)) return {};
    const out: Record<string, Pos> = {};
    for (const [k, p] of Object.entries(v as Record<string, unknown>)) {
      const { x, y } = (p ?? {}) as Record<string, unknown>;
      if (typeof x === "number" && typeof y === "number") out[k] = { x, y };
    }
    return out;
  } catch {
    return {};
  }
}

export function savePositions(pos: Record<string, Pos>): void {
  try {
    window.localStorage.setItem(CLUSTER_POS_KEY, JSON.stringify(pos));
  } catch (e) {
    console.error("[cluster-pos]", e);
  }
}

export function clearPositions(): void {
  try {
    window.localStorage.removeItem(CLUSTER_POS_KEY);
  } catch {
    /* nothing saved, nothing to clear */
  }
}

/**
 * When a screenshot was taken, as its tile says it: "HH:MM" for today's, with
 * "MM-DD" before it for an earlier day of this year, with the whole date for
 * another year (a window of a week or more holds older screenshots, whose
 * time alone says little). `date` is a listing date ("YYYY-MM-DDTHH:MM…").
 */
export function whenOf(date: string, now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
  const time = date.slice(11, 16);
  if (date.slice(0, 10) === today) return time;
  if (date.slice(0, 4) === today.slice(0, 4)) return `${date.slice(5, 10)} ${time}`;
  return `${date.slice(0, 10)} ${time}`;
}
