import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { hosted, resetHosted } from "../shell/hosted";
import { installBridge, settle } from "../test/fakeBridge";
import { DEFAULT_SLOTS, HarvestCanvas, POS_KEY } from "./HarvestCanvas";
import { ARTWORK_KEY } from "./lookups";

const song = (n: number) => ({ uuid: `s${n}`, title: `T${n}`, artist: null, in_vault: false });
const text = (kind: string, n: number) => ({ uuid: `${kind}${n}`, caption: `${kind} caption ${n}`, obsidian_uri: null, ticker: null });
const pic = (kind: string, n: number) => ({ ...text(kind, n), image_path: `/v/${kind}${n}.png` });

const FULL = {
  music: [1, 2, 3, 4].map(song),
  research: [1, 2, 3].map((n) => ({ uuid: `r${n}`, title: `R${n}`, summary: "s", obsidian_uri: n === 1 ? "obsidian://r1" : null, mtime: n })),
  inspiration: [1, 2, 3, 4].map((n) => pic("i", n)),
  media: [1, 2, 3, 4].map((n) => pic("m", n)),
  knowledge: [1, 2, 3].map((n) => text("k", n)),
  stocks: [{ uuid: "t1", caption: "贵州茅台", ticker: "600519" }, { uuid: "t2", caption: "一个很长的投研说明文字", ticker: null }, text("t", 3)],
  events: [1, 2, 3].map((n) => ({ uuid: `e${n}`, caption: `明天发布会，晚上八点 ${n}` })),
  stats: { total: 9, week: 2, top_category: "media", top_count: 5 } as unknown as unknown[],
};

beforeEach(() => {
  const known: Record<string, unknown> = {};
  for (let n = 1; n <= 4; n++) known[`T${n}::`] = { artwork: null, album: null };
  localStorage.setItem(ARTWORK_KEY, JSON.stringify(known));
  vi.stubGlobal("fetch", vi.fn(() => Promise.reject(new Error("no network in tests"))));
});
afterEach(() => {
  resetHosted();
  vi.unstubAllGlobals();
});

const ids = () => Array.from(document.querySelectorAll("[data-card-id]")).map((e) => e.getAttribute("data-card-id"));
const card = (id: string) => document.querySelector(`[data-card-id="${id}"]`) as HTMLElement;
const at = (id: string) => ({ x: parseFloat(card(id).style.left), y: parseFloat(card(id).style.top) });

function show(harvest: Record<string, unknown[]>, onResetPan = () => {}) {
  return render(<HarvestCanvas harvest={harvest} offset={{ x: 10, y: -5 }} onResetPan={onResetPan} />);
}

describe("harvest canvas", () => {
  it("builds the cards in order with their caps and default slots", () => {
    installBridge();
    hosted.clusters = { findCluster: (k: string) => (k === "media" ? { key: "media", label: "影视", emoji: "🎬", color: "", hint: "", enabled: true } : undefined) } as never;
    show(FULL);
    expect(ids()).toEqual([
      "stats",
      "music:s1", "music:s2", "music:s3",
      "research:r1", "research:r2",
      "inspiration:i1", "inspiration:i2", "inspiration:i3",
      "media:m1", "media:m2", "media:m3",
      "knowledge:k1", "knowledge:k2",
      "stocks:t1", "stocks:t2",
      "events:e1", "events:e2",
    ]);
    expect(at("stats")).toEqual(DEFAULT_SLOTS[0]);
    expect(at("knowledge:k1")).toEqual(DEFAULT_SLOTS[1]); // card 12 wraps to the first slots again
    expect(card("stats").textContent).toContain("最多 🎬 影视");
    expect(card("research:r1").textContent).toContain("已入 Vault →");
    expect(screen.getByTestId("harvest-canvas").style.transform).toBe("translate(10px, -5px)");
  });

  it("shows nothing without cards and leaves out an empty statistic", () => {
    installBridge();
    const { container } = show({ stats: { total: 0, week: 0, top_category: null, top_count: 0 } as unknown as unknown[] });
    expect(container.innerHTML).toBe("");
  });

  it("opens the cards' pages", async () => {
    const fake = installBridge({ "plugin:opener|open_url": () => null });
    show(FULL);
    for (const id of ["stats", "media:m1", "stocks:t1", "stocks:t2", "research:r1", "research:r2"]) fireEvent.click(card(id));
    await act(settle);
    expect(fake.callsOf("plugin:opener|open_url").map((a) => a.url)).toEqual([
      "obsidian://open?vault=Screenshots%20Vault",
      "https://search.bilibili.com/all?keyword=m%20caption%201",
      "https://xueqiu.com/k?q=600519",
      "https://xueqiu.com/k?q=%E4%B8%80%E4%B8%AA%E5%BE%88%E9%95%BF%E7%9A%84%E6%8A%95%E7%A0%94%E8%AF%B4",
      "obsidian://r1",
    ]);
  });

  it("adds an event to the calendar with its first clause", async () => {
    vi.useFakeTimers();
    const fake = installBridge({ add_to_calendar: () => null });
    show(FULL);
    const button = () => card("events:e1").querySelector("button")!;
    expect(button().title).toBe("一键加到日历(明天 19:00,可在日历里改时间);同步 iCloud");
    await act(async () => fireEvent.click(button()));
    expect(fake.callsOf("add_to_calendar")).toEqual([{ title: "明天发布会" }]);
    expect(button().textContent).toBe("✓ 已加");
    await act(async () => vi.advanceTimersByTime(2500));
    expect(button().textContent).toBe("加日历");
    fake.handlers.add_to_calendar = () => Promise.reject("no calendar");
    vi.spyOn(console, "error").mockImplementation(() => {});
    await act(async () => fireEvent.click(button()));
    expect(button().textContent).toBe("失败");
  });

  it("drags cards beyond 6 px, keeps them on the canvas, stores them and swallows the click", async () => {
    const fake = installBridge({ "plugin:opener|open_url": () => null });
    const onResetPan = vi.fn();
    show(FULL, onResetPan);
    const drag = (id: string, dx: number, dy: number) => {
      fireEvent.mouseDown(card(id), { button: 0, clientX: 100, clientY: 100 });
      fireEvent.mouseMove(window, { clientX: 100 + dx, clientY: 100 + dy });
      fireEvent.mouseUp(window, { clientX: 100 + dx, clientY: 100 + dy });
      fireEvent.click(card(id));
    };
    // jsdom's window is 1024 × 768.
    drag("stats", 3, 2);
    expect(at("stats")).toEqual(DEFAULT_SLOTS[0]);
    drag("stats", 256, 192);
    expect(at("stats")).toEqual({ x: 26.5, y: 27 });
    // Never above the top of its area (the inbox home starts that below its header).
    drag("music:s1", 5000, -5000);
    expect(at("music:s1")).toEqual({ x: 88, y: 0 });
    await act(settle);
    expect(fake.callsOf("plugin:opener|open_url")).toHaveLength(1); // only the 3 px press was a click
    expect(JSON.parse(localStorage.getItem(POS_KEY)!)).toEqual({ stats: { x: 26.5, y: 27 }, "music:s1": { x: 88, y: 0 } });

    fireEvent.click(screen.getByText("⌗ 重排"));
    expect(localStorage.getItem(POS_KEY)).toBeNull();
    expect(at("stats")).toEqual(DEFAULT_SLOTS[0]);
    expect(onResetPan).toHaveBeenCalledTimes(1);
  });

  it("starts from the stored positions", () => {
    installBridge();
    localStorage.setItem(POS_KEY, JSON.stringify({ "media:m2": { x: 40, y: 50 } }));
    show(FULL);
    expect(at("media:m2")).toEqual({ x: 40, y: 50 });
  });
});
