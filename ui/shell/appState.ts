// State of the main window's root view, kept as a reducer so every transition
// can be tested without the views it switches between.
import type { ProcessedMap, ScreenshotItem, ScreenshotList } from "../kit/commands";

export type Mode = "veskos" | "veskshots";
export type Screen = "stack" | "clusters" | "cluster-detail" | "library";
export type TabStatus = "idle" | "loading" | "ready" | "error";

export interface Classification {
  uuid: string;
  category: string | null;
  caption: string | null;
  entities: unknown[];
  confidence: string;
  priority: unknown;
  is_sensitive: unknown;
  music_title: unknown;
  music_artist: unknown;
  error: unknown;
  [key: string]: unknown;
}

export type ClassificationMap = Record<string, Classification>;

export interface TabState {
  data: ScreenshotList | null;
  classifications: ClassificationMap;
  status: TabStatus;
  error: string | null;
  background: boolean;
}

export interface BatchSummary {
  accepted: number;
  changed: number;
  deleted: number;
}

export interface LastBatch {
  clusterKey: string;
  clusterLabel: string;
  count: number;
  summary: BatchSummary;
  revivedItems: ScreenshotItem[];
  days: number;
}

/** What the review (or the board's file-all) hands back after filing. */
export interface FiledBatch {
  uuids: string[];
  summary: BatchSummary;
  items: ScreenshotItem[];
  /** The cluster each filed screenshot went to; null for a deleted one. */
  categories: Record<string, string | null>;
}

export interface AppState {
  mode: Mode;
  days: number;
  tabs: Record<number, TabState>;
  screen: Screen;
  picked: string | null;
  settingsOpen: boolean;
  settingsPage: string | undefined;
  lastBatch: LastBatch | null;
  processed: ProcessedMap;
}

export const DAY_WINDOWS: { days: number; label: string }[] = [
  { days: 1, label: "今天" },
  { days: 7, label: "最近一周" },
  { days: 30, label: "最近 1 个月" },
  { days: 90, label: "最近 3 个月" },
  { days: 365, label: "最近一年" },
  { days: 3650, label: "全部照片" },
];

export const FILE_ALL_KEY = "tool";
export const FILE_ALL_LABEL = "全部入库";

export function freshTab(): TabState {
  return { data: null, classifications: {}, status: "idle", error: null, background: false };
}

export function tabOf(state: AppState, days: number): TabState {
  return state.tabs[days] ?? freshTab();
}

export const initialAppState: AppState = {
  mode: "veskos",
  days: 1,
  tabs: {},
  screen: "stack",
  picked: null,
  settingsOpen: false,
  settingsPage: undefined,
  lastBatch: null,
  processed: {},
};

export type AppAction =
  | { type: "enter-inbox" }
  | { type: "back-to-desktop" }
  | { type: "set-days"; days: number }
  | { type: "screen"; screen: Screen }
  | { type: "pick-cluster"; key: string }
  | { type: "open-settings"; page?: string }
  | { type: "close-settings" }
  | { type: "load-start"; days: number; background: boolean }
  | { type: "load-ok"; days: number; data: ScreenshotList }
  | { type: "load-fail"; days: number; error: string }
  | { type: "processed"; map: ProcessedMap }
  | { type: "update-classifications"; fn: (map: ClassificationMap) => ClassificationMap }
  | { type: "filed"; batch: FiledBatch; cluster: { key: string; label: string } }
  | { type: "revive" }
  | { type: "dismiss-batch" };

function withTab(state: AppState, days: number, tab: TabState): AppState {
  return { ...state, tabs: { ...state.tabs, [days]: tab } };
}

export function appReducer(state: AppState, action: AppAction): AppState {
  switch (action.type) {
    case "enter-inbox":
      return { ...state, mode: "veskshots" };
    case "back-to-desktop":
      return { ...state, mode: "veskos" };
    case "set-days":
      return { ...state, days: action.days };
    case "screen":
      return { ...state, screen: action.screen };
    case "pick-cluster":
      return { ...state, screen: "cluster-detail", picked: action.key, lastBatch: null };
    case "open-settings":
      return { ...state, settingsOpen: true, settingsPage: action.page ?? state.settingsPage };
    case "close-settings":
      return { ...state, settingsOpen: false, settingsPage: undefined };
    case "load-start": {
      const tab = tabOf(state, action.days);
      // A shown list stays on screen while it is refreshed.
      if (tab.status === "loading" || tab.status === "ready") return state;
      return withTab(state, action.days, { ...tab, status: "loading", error: null, background: action.background });
    }
    case "load-ok": {
      const tab = tabOf(state, action.days);
      // What the back end has classified comes with the list (after a
      // restart the page knows nothing else); what this page learnt since wins.
      const cached: ClassificationMap = {};
      for (const c of action.data.classified ?? []) cached[c.uuid] = c;
      return withTab(state, action.days, {
        ...tab,
        data: action.data,
        classifications: { ...cached, ...tab.classifications },
        status: "ready",
        error: null,
        background: false,
      });
    }
    case "load-fail": {
      const tab = tabOf(state, action.days);
      return withTab(state, action.days, { ...tab, status: "error", error: action.error, background: false });
    }
    case "processed":
      return { ...state, processed: action.map };
    case "update-classifications": {
      const tab = tabOf(state, state.days);
      return withTab(state, state.days, { ...tab, classifications: action.fn(tab.classifications) });
    }
    case "filed":
      return applyFiled(state, action.batch, action.cluster);
    case "revive":
      return revive(state);
    case "dismiss-batch":
      return { ...state, lastBatch: null };
  }
}

function applyFiled(state: AppState, batch: FiledBatch, cluster: { key: string; label: string }): AppState {
  const tab = tabOf(state, state.days);
  const filedTo = (uuid: string) => (Object.hasOwn(batch.categories, uuid) ? batch.categories[uuid] : null);
  // A screenshot filed into a cluster stays on the board as a handled one,
  // as the next listing shows it, under its record until the processed map
  // is read again: the clusters' counts follow a filing (and a move) at once.
  const processed = { ...state.processed };
  for (const uuid of batch.uuids) {
    const category = filedTo(uuid);
    if (!category) continue;
    const old = Object.hasOwn(processed, uuid) ? processed[uuid] : undefined;
    processed[uuid] = { action: "accept", ts: "", vault_file: null, obsidian_uri: null, ...old, category };
  }
  let next: AppState = { ...state, processed };
  if (tab.data) {
    const gone = new Set(batch.uuids);
    const items = tab.data.items.filter((it) => !gone.has(it.uuid));
    const rows = tab.data.processed_in_range ?? [];
    const listed = new Set(rows.map((r) => r.uuid));
    const handled = batch.items
      .filter((it) => gone.has(it.uuid) && filedTo(it.uuid) && !listed.has(it.uuid))
      .map((it) => ({ uuid: it.uuid, date: it.date, path: it.path }));
    next = withTab(next, state.days, {
      ...tab,
      data: { ...tab.data, items, count: items.length, processed_in_range: [...rows, ...handled] },
    });
  }
  if (batch.uuids.length > 0) {
    next = {
      ...next,
      lastBatch: {
        clusterKey: cluster.key,
        clusterLabel: cluster.label,
        count: batch.uuids.length,
        summary: batch.summary,
        revivedItems: batch.items,
        days: state.days,
      },
    };
  }
  return next;
}

function revive(state: AppState): AppState {
  const batch = state.lastBatch;
  if (!batch) return state;
  const tab = tabOf(state, batch.days);
  if (!tab.data) return { ...state, lastBatch: null };
  const present = new Set(tab.data.items.map((it) => it.uuid));
  // Filing moved their images: a listing since names where each one is now.
  const listed = new Map((tab.data.processed_in_range ?? []).map((r) => [r.uuid, r.path]));
  const back = batch.revivedItems
    .filter((it) => !present.has(it.uuid))
    .map((it) => {
      const path = listed.get(it.uuid);
      return path ? { ...it, path } : it;
    });
  const items = [...back, ...tab.data.items];
  return {
    ...withTab(state, batch.days, { ...tab, data: { ...tab.data, items, count: items.length } }),
    lastBatch: null,
  };
}

/** Items of the review: the window's items plus filed ones of a real category. */
export function reviewItems(
  tab: TabState,
  processed: ProcessedMap,
): { items: ScreenshotItem[]; classifications: ClassificationMap } {
  const data = tab.data;
  if (!data) return { items: [], classifications: tab.classifications };
  const items = [...data.items];
  const classifications = { ...tab.classifications };
  const known = new Set(items.map((it) => it.uuid));
  for (const row of data.processed_in_range ?? []) {
    if (known.has(row.uuid)) continue;
    const rec = processed[row.uuid];
    if (!rec || !rec.category || rec.category === "noise") continue;
    known.add(row.uuid);
    items.push({ uuid: row.uuid, date: row.date, path: row.path, width: 0, height: 0, filename: "", ismissing: false });
    if (!classifications[row.uuid]) {
      classifications[row.uuid] = {
        uuid: row.uuid,
        category: rec.category,
        caption: null,
        entities: [],
        confidence: "high",
        priority: null,
        is_sensitive: null,
        music_title: null,
        music_artist: null,
        error: null,
      };
    }
  }
  return { items, classifications };
}

/** Waits between the reads of the processed map while a classification run's automatic filing goes on. */
export const FILING_READ_MS = [500, 1000, 2000, 3000];
/** How long those reads go on at most (a large run's filing included). */
export const FILING_WATCH_MS = 120_000;

/**
 * After a read of the processed map during an automatic filing: how many of
 * the screenshots being filed have their record, and whether the filing has
 * visibly ended: all of them have one, or some have and none came since the
 * previous read (the filing wrote its records and left the rest out).
 */
export function filingProgress(
  uuids: string[],
  processed: ProcessedMap,
  before: number | null,
): { filed: number; over: boolean } {
  const filed = uuids.filter((u) => Object.hasOwn(processed, u)).length;
  return { filed, over: filed === uuids.length || (filed > 0 && filed === before) };
}

export interface TodaySummary {
  count: number;
  total: number;
  error: string | null;
  hint: string | null;
  noise: number;
}

export function todaySummary(state: AppState): TodaySummary | null {
  const data = tabOf(state, 1).data;
  if (!data) return null;
  return {
    count: data.count,
    total: data.total,
    error: data.source_error ?? null,
    hint: data.source_hint ?? null,
    noise: data.noise_count ?? 0,
  };
}

/** The windows a background refresh reloads: the selected one and, when different, today's. */
export function refreshWindows(days: number): number[] {
  return days === 1 ? [1] : [days, 1];
}

export type ScreenView = "desktop" | "cluster-detail" | "clusters" | "library" | "inbox";

export function screenView(state: AppState): ScreenView {
  if (state.mode === "veskos") return "desktop";
  const hasData = !!tabOf(state, state.days).data;
  if (state.screen === "cluster-detail" && hasData && state.picked !== null) return "cluster-detail";
  if (state.screen === "clusters" && hasData) return "clusters";
  if (state.screen === "library") return "library";
  return "inbox";
}
