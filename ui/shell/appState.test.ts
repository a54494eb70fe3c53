import { describe, expect, it } from "vitest";
import type { ProcessedMap, ScreenshotItem, ScreenshotList } from "../kit/commands";
import {
  appReducer,
  freshTab,
  initialAppState,
  refreshWindows,
  reviewItems,
  screenView,
  tabOf,
  todaySummary,
  type AppState,
  type TabState,
} from "./appState";

const item = (uuid: string): ScreenshotItem => ({
  uuid,
  date: "2024-01-15",
  width: 10,
  height: 10,
  filename: uuid + ".png",
  path: "/s/" + uuid + ".png",
  ismissing: false,
});

const list = (uuids: string[], extra: Partial<ScreenshotList> = {}): ScreenshotList => ({
  count: uuids.length,
  total: uuids.length,
  items: uuids.map(item),
  processed_in_range: [],
  ...extra,
});

function withTab(days: number, tab: Partial<TabState>, base: AppState = initialAppState): AppState {
  return { ...base, tabs: { ...base.tabs, [days]: { ...freshTab(), ...tab } } };
}

describe("loading a day window", () => {
  it.each([
    ["idle", false, "loading", false],
    ["idle", true, "loading", true],
    ["error", true, "loading", true],
    ["loading", false, "loading", false],
    ["ready", false, "ready", false],
  ] as const)("a %s window (background %s) becomes %s", (status, background, next, bg) => {
    const s = withTab(1, { status, error: status === "error" ? "old" : null });
    const after = tabOf(appReducer(s, { type: "load-start", days: 1, background }), 1);
    expect(after.status).toBe(next);
    expect(after.background).toBe(bg);
    if (status === "error") expect(after.error).toBeNull();
  });

  it("a ready window keeps its list while refreshed; a failure keeps the old data", () => {
    let s = appReducer(initialAppState, { type: "load-start", days: 7, background: false });
    s = appReducer(s, { type: "load-ok", days: 7, data: list(["a"]) });
    s = appReducer(s, { type: "load-start", days: 7, background: true });
    expect(tabOf(s, 7)).toMatchObject({ status: "ready", background: false, data: list(["a"]) });
    s = appReducer(s, { type: "load-fail", days: 7, error: "net: down" });
    expect(tabOf(s, 7)).toMatchObject({ status: "error", error: "net: down", data: list(["a"]) });
  });

  it("what the back end has classified comes with the list; what the page learnt since wins", () => {
    const cls = (uuid: string, category: string) => ({ uuid, category }) as never;
    let s = withTab(1, { classifications: { a: cls("a", "inspiration") } });
    s = appReducer(s, { type: "load-ok", days: 1, data: list(["a", "b", "c"], { classified: [cls("a", "tool"), cls("b", "noise")] }) });
    expect(tabOf(s, 1).classifications).toEqual({ a: cls("a", "inspiration"), b: cls("b", "noise") });
  });

  it("the answer that arrives last wins", () => {
    let s = appReducer(initialAppState, { type: "load-ok", days: 1, data: list(["new"]) });
    s = appReducer(s, { type: "load-ok", days: 1, data: list(["old"]) });
    expect(tabOf(s, 1).data?.items.map((i) => i.uuid)).toEqual(["old"]);
  });

  it("background refreshes reload the selected window and today's once", () => {
    expect(refreshWindows(1)).toEqual([1]);
    expect(refreshWindows(30)).toEqual([30, 1]);
  });
});

describe("review items", () => {
  const processed: ProcessedMap = {
    noise: { action: "accept", category: "noise", ts: "", vault_file: "", obsidian_uri: "" },
    none: { action: "accept", category: null, ts: "", vault_file: "", obsidian_uri: "" },
    book: { action: "accept", category: "book", ts: "", vault_file: "", obsidian_uri: "" },
    a: { action: "accept", category: "tool", ts: "", vault_file: "", obsidian_uri: "" },
    kept: { action: "accept", category: "book", ts: "", vault_file: "", obsidian_uri: "" },
  };
  const rows = ["noise", "none", "missing", "book", "a", "book", "kept"].map((uuid) => ({ uuid, date: "d-" + uuid, path: "/p/" + uuid }));
  const tab: TabState = {
    ...freshTab(),
    data: list(["a"], { processed_in_range: rows }),
    classifications: { kept: { uuid: "kept", category: "music" } as never },
  };

  it("adds filed screenshots of a real category once, without replacing a classification", () => {
    const { items, classifications } = reviewItems(tab, processed);
    expect(items.map((i) => i.uuid)).toEqual(["a", "book", "kept"]);
    expect(items[1]).toEqual({ uuid: "book", date: "d-book", path: "/p/book", width: 0, height: 0, filename: "", ismissing: false });
    expect(classifications.book).toEqual({
      uuid: "book",
      category: "book",
      caption: null,
      entities: [],
      confidence: "high",
      priority: null,
      is_sensitive: null,
      music_title: null,
      music_artist: null,
      error: null,
    });
    expect(classifications.kept.category).toBe("music");
    expect(tab.classifications.book).toBeUndefined();
  });
});

describe("filing and putting back", () => {
  const summary = { accepted: 1, changed: 1, deleted: 0 };
  const start = withTab(1, { status: "ready", data: list(["a", "b", "c"]) });

  it("takes the filed items off the list, keeps the filed ones in their cluster and remembers the batch", () => {
    const s = appReducer(start, {
      type: "filed",
      batch: { uuids: ["a", "c"], summary, items: [item("a"), item("c")], categories: { a: "book", c: null } },
      cluster: { key: "book", label: "读书" },
    });
    expect(tabOf(s, 1).data).toMatchObject({ count: 1, items: [item("b")] });
    // Filed into "book" at once, before the processed map is read again; the deleted one is gone.
    expect(s.processed.a).toMatchObject({ action: "accept", category: "book" });
    expect(s.processed.c).toBeUndefined();
    const { items } = reviewItems(tabOf(s, 1), s.processed);
    expect(items.map((i) => i.uuid)).toEqual(["b", "a"]);
    expect(s.lastBatch).toEqual({
      clusterKey: "book",
      clusterLabel: "读书",
      count: 2,
      summary,
      revivedItems: [item("a"), item("c")],
      days: 1,
    });
  });

  it("filing nothing sets no batch", () => {
    const s = appReducer(start, {
      type: "filed",
      batch: { uuids: [], summary, items: [], categories: {} },
      cluster: { key: "tool", label: "全部入库" },
    });
    expect(s.lastBatch).toBeNull();
  });

  it("a filed screenshot moved to another cluster counts there at once", () => {
    const filed: ProcessedMap = { m: { action: "accept", category: "tool", ts: "t", vault_file: "T.md", obsidian_uri: "" } };
    const s0: AppState = {
      ...withTab(1, {
        status: "ready",
        data: list(["b"], { processed_in_range: [{ uuid: "m", date: "d", path: "/v/m.png" }] }),
        classifications: { m: { uuid: "m", category: "inspiration" } as never },
      }),
      processed: filed,
    };
    const s = appReducer(s0, {
      type: "filed",
      batch: { uuids: ["m"], summary, items: [item("m")], categories: { m: "inspiration" } },
      cluster: { key: "tool", label: "想试的工具" },
    });
    expect(s.processed.m).toEqual({ action: "accept", category: "inspiration", ts: "t", vault_file: "T.md", obsidian_uri: "" });
    const { items, classifications } = reviewItems(tabOf(s, 1), s.processed);
    expect(items.map((i) => i.uuid)).toEqual(["b", "m"]);
    expect(classifications.m.category).toBe("inspiration");
  });

  it("putting back adds only the missing items, in front, at the places a listing since gives", () => {
    let s = appReducer(start, {
      type: "filed",
      batch: { uuids: ["a", "c"], summary, items: [item("a"), item("c")], categories: { a: "tool", c: "tool" } },
      cluster: { key: "tool", label: "全部入库" },
    });
    // The filing moved a's image into the vault.
    const moved = { processed_in_range: [{ uuid: "a", date: "d", path: "/v/attachments/a.png" }] };
    s = appReducer(s, { type: "load-ok", days: 1, data: list(["c", "b"], moved) });
    s = appReducer(s, { type: "revive" });
    expect(tabOf(s, 1).data?.items.map((i) => i.uuid)).toEqual(["a", "c", "b"]);
    expect(tabOf(s, 1).data?.items.map((i) => i.path)).toEqual(["/v/attachments/a.png", "/s/c.png", "/s/b.png"]);
    expect(tabOf(s, 1).data?.count).toBe(3);
    expect(s.lastBatch).toBeNull();
  });

  it("putting back into a window without data only clears the banner", () => {
    const s0: AppState = {
      ...initialAppState,
      lastBatch: { clusterKey: "x", clusterLabel: "x", count: 1, summary, revivedItems: [item("a")], days: 30 },
    };
    const s = appReducer(s0, { type: "revive" });
    expect(s.lastBatch).toBeNull();
    expect(s.tabs[30]).toBeUndefined();
  });

  it("picking a cluster clears the last batch", () => {
    const s0: AppState = {
      ...start,
      lastBatch: { clusterKey: "x", clusterLabel: "x", count: 1, summary, revivedItems: [], days: 1 },
    };
    const s = appReducer(s0, { type: "pick-cluster", key: "book" });
    expect(s).toMatchObject({ screen: "cluster-detail", picked: "book", lastBatch: null });
  });
});

describe("screens", () => {
  const ready = withTab(1, { status: "ready", data: list([]) });
  it.each([
    ["desktop", { ...ready, mode: "veskos" as const, screen: "clusters" as const }],
    ["cluster-detail", { ...ready, mode: "veskshots" as const, screen: "cluster-detail" as const, picked: "book" }],
    ["inbox", { ...ready, mode: "veskshots" as const, screen: "cluster-detail" as const, picked: null }],
    ["clusters", { ...ready, mode: "veskshots" as const, screen: "clusters" as const }],
    ["inbox", { ...initialAppState, mode: "veskshots" as const, screen: "clusters" as const }],
    ["library", { ...initialAppState, mode: "veskshots" as const, screen: "library" as const }],
    ["inbox", { ...ready, mode: "veskshots" as const, screen: "stack" as const }],
  ])("%s", (view, state) => expect(screenView(state)).toBe(view));

  it("the screen survives a trip to the desktop", () => {
    let s = appReducer(initialAppState, { type: "enter-inbox" });
    s = appReducer(s, { type: "screen", screen: "library" });
    s = appReducer(s, { type: "back-to-desktop" });
    s = appReducer(s, { type: "enter-inbox" });
    expect(s.screen).toBe("library");
  });

  it("settings keep their initial page only until they close", () => {
    let s = appReducer(initialAppState, { type: "open-settings", page: "engines" });
    expect(s).toMatchObject({ settingsOpen: true, settingsPage: "engines" });
    s = appReducer(s, { type: "close-settings" });
    s = appReducer(s, { type: "open-settings" });
    expect(s.settingsPage).toBeUndefined();
  });
});

describe("today summary", () => {
  it("is none until window 1 has data, then reads the list's fields", () => {
    expect(todaySummary(initialAppState)).toBeNull();
    const s = withTab(1, { data: list(["a"], { total: 5, source_hint: "hint", noise_count: 2 }) });
    expect(todaySummary(s)).toEqual({ count: 1, total: 5, error: null, hint: "hint", noise: 2 });
    const t = withTab(1, { data: list([], { source_error: "读不到" }) });
    expect(todaySummary(t)).toEqual({ count: 0, total: 0, error: "读不到", hint: null, noise: 0 });
  });
});
