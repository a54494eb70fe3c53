import { describe, expect, it } from "vitest";
import type { DesktopState } from "../kit/commands";
import {
  CARD_CATALOGUE,
  CardRegistry,
  SIZE_PRESETS,
  gridSpan,
  isDefaultSize,
  layoutToSave,
  mergeLayout,
  moveCard,
  presetSelected,
  presetTooltip,
  withDefaultSize,
  withEnabled,
  withPreset,
  type CardSpec,
} from "./registry";
import { appLines } from "../settings/model";

// The whole catalogue as if every view existed, to check order and defaults.
const ALL: CardSpec[] = CARD_CATALOGUE.map((c) => ({ ...c, render: () => null }));
const ids = (l: { spec: CardSpec }[]) => l.map((p) => p.spec.id);
const state = (desktop: DesktopState["desktop"], apps: DesktopState["apps"] = {}, schema = 1): DesktopState => ({
  schema,
  apps,
  desktop,
});

describe("card registry", () => {
  it("offers only the cards whose views exist", () => {
    expect(CardRegistry().map((c) => c.id)).toEqual([
      "core.date", "veskshots.today", "core.todo", "veskshots.music", "veskshots.inspiration", "veskshots.media",
      "veskshots.book", "subscriptions.upcoming", "video-inbox.seeds", "kitra.card", "research-board.snapshot", "vesk-manager.board",
      "voice-brief.daily", "veskshots.stocks", "veskshots.portfolio", "veskshots.knowledge",
    ]);
    expect(CardRegistry()[0]).toMatchObject({ appId: "core", title: "日期天气", defaultEnabled: true, defaultSize: { w: 2, h: 1 } });
  });

  it("gives the settings' apps page a line for each board app, with its note", () => {
    const lines = appLines(CardRegistry());
    expect(lines.map((l) => l.appId)).toEqual(["core", "veskshots", "subscriptions", "video-inbox", "kitra", "research-board", "vesk-manager", "voice-brief"]);
    expect(lines.find((l) => l.appId === "research-board")).toEqual({
      appId: "research-board",
      name: "投研看板",
      note: "读本机投研 agent 每天写进知识库的博主日报、研报评分、扇形转折,以及 Quorrex 的宏观数据和台账;没有这套链路就是空的。",
    });
    expect(lines.find((l) => l.appId === "vesk-manager")?.name).toBe("Vesk总管");
  });

  it("keeps sixteen cards in their fixed order, eight on by default", () => {
    expect(ALL).toHaveLength(16);
    expect(new Set(ALL.map((c) => c.id)).size).toBe(16);
    expect(ALL.findIndex((c) => !c.defaultEnabled)).toBe(8);
    expect(ALL.every((c) => c.appId === c.id.split(".")[0])).toBe(true);
  });
});

describe("merging the registry with the saved layout", () => {
  it("without a layout: registry order, default switches and sizes", () => {
    const m = mergeLayout(ALL, null);
    expect(ids(m)).toEqual(ALL.map((c) => c.id));
    expect(m.filter((p) => p.enabled).map((p) => p.spec.id)).toEqual(ALL.slice(0, 8).map((c) => c.id));
    expect(m.every((p) => !p.sized && p.w === p.spec.defaultSize.w && p.h === p.spec.defaultSize.h)).toBe(true);
  });

  it("saved ids come first in stored order, the rest follow in registry order", () => {
    const m = mergeLayout(ALL, state([{ id: "veskshots.book" }, { id: "core.todo" }, { id: "no.such" }]));
    expect(ids(m).slice(0, 4)).toEqual(["veskshots.book", "core.todo", "core.date", "veskshots.today"]);
    expect(m).toHaveLength(16);
  });

  it("an id stored twice takes its first position and its last values", () => {
    const m = mergeLayout(
      ALL,
      state([
        { id: "veskshots.music", enabled: true },
        { id: "core.date" },
        { id: "veskshots.music", enabled: false },
      ]),
    );
    expect(ids(m).slice(0, 2)).toEqual(["veskshots.music", "core.date"]);
    expect(m[0].enabled).toBe(false);
  });

  it.each([
    ["stored off", { id: "core.date", enabled: false }, {}, false],
    ["null falls back to the default", { id: "kitra.card", enabled: null }, {}, false],
    ["stored on", { id: "kitra.card", enabled: true }, {}, true],
    ["app switched off wins", { id: "kitra.card", enabled: true }, { kitra: false }, false],
    ["app switched on", { id: "kitra.card", enabled: true }, { kitra: true }, true],
  ])("enabled: %s", (_name, item, apps, enabled) => {
    const m = mergeLayout(ALL, state([item], apps));
    expect(m.find((p) => p.spec.id === item.id)!.enabled).toBe(enabled);
  });

  it.each([
    ["not sized keeps the default", { sized: false, w: 1, h: 1 }, 2, 1, false],
    ["missing sized keeps the default", { w: 1, h: 1 }, 2, 1, false],
    ["sized takes the stored size", { sized: true, w: 1, h: 2 }, 1, 2, true],
    ["sized without w takes the default width", { sized: true, h: 3 }, 2, 3, true],
  ])("size: %s", (_name, item, w, h, sized) => {
    const m = mergeLayout(ALL, state([{ id: "core.date", ...item }]));
    expect(m[0]).toMatchObject({ w, h, sized });
  });

  it("an app switched off hides its cards, and a save writes back every card and the apps map", () => {
    const loaded = state([{ id: "veskshots.music" }, { id: "gone.card" }], { veskshots: false }, 3);
    const m = mergeLayout(ALL, loaded);
    expect(m.filter((p) => p.spec.appId === "veskshots").every((p) => !p.enabled)).toBe(true);
    const saved = layoutToSave(loaded, withEnabled(m, "veskshots.music", true));
    expect(saved.schema).toBe(3);
    expect(saved.apps).toEqual({ veskshots: false });
    expect(saved.desktop).toHaveLength(16);
    expect(saved.desktop[0]).toEqual({ id: "veskshots.music", enabled: true, w: 2, h: 1, sized: false });
    expect(saved.desktop.some((d) => d.id === "gone.card")).toBe(false);
    // Ticking a card of a switched-off app saves true, yet it stays off.
    expect(mergeLayout(ALL, saved)[0].enabled).toBe(false);
  });

  it("a first save without a loaded state uses schema 1 and an empty apps map", () => {
    expect(layoutToSave(null, mergeLayout(ALL, null))).toMatchObject({ schema: 1, apps: {} });
  });
});

describe("sizes", () => {
  const date = () => mergeLayout(ALL, null)[0];
  const preset = (k: string) => SIZE_PRESETS.find((p) => p.key === k)!;

  it("offers five presets", () => {
    expect(SIZE_PRESETS.map((p) => [p.key, p.label, p.w, p.h])).toEqual([
      ["S", "小", 1, 1],
      ["M", "宽", 2, 1],
      ["T", "窄高", 1, 2],
      ["XL", "大", 2, 2],
      ["L", "通高", 2, 3],
    ]);
  });

  it.each([
    ["S", "1×1 · 一个数/一句话"],
    ["M", "2×1 · 一行摘要 · 出厂默认 ·(再点一下恢复默认)"],
    ["XL", "2×2 · 清单卡的常用尺寸"],
  ])("tooltip of %s on a card at its default 2×1", (key, text) => {
    expect(presetTooltip(date(), preset(key))).toBe(text);
  });

  it("picking the default preset stores sized true and hides the reset", () => {
    const [p] = withPreset([date()], "core.date", preset("M"));
    expect(p).toMatchObject({ w: 2, h: 1, sized: true });
    expect(isDefaultSize(p)).toBe(true);
    expect(presetSelected(p, preset("M"))).toBe(true);
  });

  it("resetting returns to the default size, not sized", () => {
    const [p] = withDefaultSize(withPreset([date()], "core.date", preset("L")), "core.date");
    expect(p).toMatchObject({ w: 2, h: 1, sized: false });
  });

  it("a hand-edited size outside the grid is drawn clamped", () => {
    expect(gridSpan({ ...date(), w: 0, h: 7 })).toEqual({ cols: 1, rows: 3 });
  });
});

describe("moving", () => {
  const m = mergeLayout(ALL, null).slice(0, 4);
  it.each([
    [0, 2, ["veskshots.today", "core.todo", "core.date", "veskshots.music"]],
    [3, 1, ["core.date", "veskshots.music", "veskshots.today", "core.todo"]],
    [1, 1, ["core.date", "veskshots.today", "core.todo", "veskshots.music"]],
    [1, 9, ["core.date", "veskshots.today", "core.todo", "veskshots.music"]],
  ])("%i -> %i", (from, to, order) => expect(ids(moveCard(m, from, to))).toEqual(order));
});
