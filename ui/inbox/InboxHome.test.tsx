import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ScreenshotItem, ScreenshotList } from "../kit/commands";
import { CARD_CATALOGUE } from "../desktop/registry";
import { App } from "../shell/App";
import { freshTab, type TabState } from "../shell/appState";
import { hosted, resetHosted, type HarvestCanvasProps, type InboxHomeProps } from "../shell/hosted";
import { loadClusters } from "../taxonomy/store";
import { builtins } from "../taxonomy/testClusters";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { InboxHome, HARVEST_KEYS, SLOW_LOADING_MS } from "./InboxHome";

let fake: FakeBridge;
let photosEnabled: boolean;

beforeEach(() => {
  photosEnabled = false;
  fake = installBridge({ get_app_config: () => ({ photos_enabled: photosEnabled }) });
});

afterEach(() => {
  resetHosted();
});

const shot = (uuid: string, more: Partial<ScreenshotItem> = {}): ScreenshotItem => ({
  uuid,
  date: "2026-05-01",
  width: 10,
  height: 10,
  filename: `${uuid}.png`,
  path: `/shots/${uuid}.png`,
  ismissing: false,
  ...more,
});

function list(count: number, more: Partial<ScreenshotList> = {}): ScreenshotList {
  const items = Array.from({ length: count }, (_, i) => shot(`u${i}`));
  return { count, total: count, items, processed_in_range: [], ...more };
}

const tab = (status: TabState["status"], data: ScreenshotList | null = null, error: string | null = null) => ({
  ...freshTab(),
  status,
  data,
  error,
});

function renderHome(over: Partial<InboxHomeProps> & { tab?: TabState } = {}) {
  const props: InboxHomeProps = {
    tabs: { [over.days ?? 1]: over.tab ?? tab("ready", list(0)) },
    days: 1,
    onDaysChange: vi.fn(),
    onStart: vi.fn(),
    onOpenLibrary: vi.fn(),
    onOpenSettings: vi.fn(),
    onBackToDesktop: vi.fn(),
    processedCount: 0,
    ...over,
  };
  const r = render(<InboxHome {...props} />);
  return { ...r, props, rerender: (next: Partial<InboxHomeProps>) => r.rerender(<InboxHome {...props} {...next} />) };
}

const text = (id: string) => screen.queryByTestId(id)?.textContent ?? null;

const SOURCE_ERROR = "截图文件夹读不到(/x: denied)";
const HINT = "截图文件夹里还没有图片 —— 截一张图,或在 设置 ›「数据源」里换一个文件夹";

describe("centre text and main button", () => {
  // heading, line, warning, main button (label, enabled, what it opens), the link under the button
  it.each<{
    name: string;
    tab: TabState;
    days?: number;
    processed?: number;
    heading: string;
    line: string | null;
    warning?: string;
    button: [string, boolean, "start" | "library"];
    below?: string;
  }>([
    {
      name: "loading",
      tab: tab("loading"),
      heading: "正在扫照片库…",
      line: "今天 · 张数多的话需要几秒",
      button: ["请稍候…", false, "start"],
    },
    {
      name: "failed without data",
      tab: tab("error", null, "网络断了"),
      heading: "⚠ 网络断了",
      line: null,
      button: ["去整理 · 0", true, "start"],
    },
    {
      name: "failed keeps the counts of the kept data",
      tab: tab("error", list(4, { noise_count: 1 }), "boom"),
      heading: "⚠ boom",
      line: null,
      button: ["去整理 · 3", true, "start"],
    },
    {
      name: "source error wins over a hint",
      tab: tab("ready", list(0, { total: 0, source_error: SOURCE_ERROR, source_hint: HINT })),
      heading: "有个来源读不到",
      line: `⚠ ${SOURCE_ERROR}`,
      button: ["查看整理", true, "library"],
    },
    {
      name: "first-run hint",
      tab: tab("ready", list(0, { source_hint: HINT })),
      heading: "还没读到截图",
      line: HINT,
      button: ["查看整理", true, "library"],
    },
    {
      name: "noise is capped at count",
      tab: tab("ready", list(5, { total: 9, noise_count: 7, source_error: SOURCE_ERROR })),
      heading: "全部分好了",
      line: "5 张无关截图等你确认删除 · 今天共 9 张",
      warning: `⚠ ${SOURCE_ERROR}`,
      button: ["去确认删除 · 5", true, "start"],
      processed: 2,
      below: "累计沉淀 2 张 →",
    },
    {
      name: "all filed",
      tab: tab("ready", list(0, { total: 12 })),
      processed: 3,
      heading: "全部整理完成",
      line: "今天共 12 张全部入库 · 累计沉淀 3 张 →",
      button: ["查看整理", true, "library"],
    },
    {
      name: "nothing new, nothing filed",
      tab: tab("ready", list(0)),
      heading: "全部整理完成",
      line: "今天没有新截屏 · 累计沉淀 0 张",
      button: ["查看整理", true, "library"],
    },
    {
      name: "to sort, with noise and a source error",
      tab: tab("ready", list(7, { total: 10, noise_count: 2, source_error: SOURCE_ERROR })),
      days: 7,
      processed: 4,
      heading: "5 张新截屏待整理",
      line: "最近一周共 10 张 · 已整理 3 张 · 另有 2 张无关待确认删除 · 晚 9 点的小仪式",
      warning: `⚠ ${SOURCE_ERROR}`,
      button: ["去整理 · 5", true, "start"],
      below: "累计沉淀 4 张 →",
    },
    {
      name: "a missing total counts as count; a background refresh keeps the screen",
      tab: { ...tab("ready", { ...list(2), total: undefined } as unknown as ScreenshotList), background: true },
      days: 45,
      heading: "2 张新截屏待整理",
      line: "最近 45 天共 2 张 · 已整理 0 张 · 晚 9 点的小仪式",
      button: ["去整理 · 2", true, "start"],
    },
  ])("$name", (c) => {
    const { props } = renderHome({ tab: c.tab, days: c.days ?? 1, processedCount: c.processed ?? 0 });
    expect(text("inbox-heading")).toBe(c.heading);
    expect(text("inbox-line")).toBe(c.line);
    expect(text("inbox-warning")).toBe(c.warning ?? null);
    const main = screen.getByTestId("inbox-main") as HTMLButtonElement;
    expect([main.textContent, !main.disabled]).toEqual([c.button[0], c.button[1]]);
    fireEvent.click(main);
    const opened = c.button[2] === "start" ? props.onStart : props.onOpenLibrary;
    expect(opened).toHaveBeenCalledTimes(c.button[1] ? 1 : 0);
    expect(text("inbox-library-link")).toBe(c.below ?? null);
    if (c.below) {
      fireEvent.click(screen.getByTestId("inbox-library-link"));
      expect(props.onOpenLibrary).toHaveBeenCalled();
    }
  });

  it("the library link of a finished window is disabled while nothing was ever filed", () => {
    const { props } = renderHome({ tab: tab("ready", list(0)) });
    const link = within(screen.getByTestId("inbox-line")).getByRole("button") as HTMLButtonElement;
    expect(link.disabled).toBe(true);
    fireEvent.click(link);
    expect(props.onOpenLibrary).not.toHaveBeenCalled();
  });

  it.each([
    ["有个来源读不到", { source_error: SOURCE_ERROR }, "去设置检查截图来源"],
    ["还没读到截图", { source_hint: HINT }, "去设置添加截图来源"],
  ])("%s links to the settings, and only when there are settings", (_, more, link) => {
    const { props, unmount } = renderHome({ tab: tab("ready", list(0, more)) });
    fireEvent.click(screen.getByRole("button", { name: link }));
    expect(props.onOpenSettings).toHaveBeenCalledTimes(1);
    unmount();
    renderHome({ tab: tab("ready", list(0, more)), onOpenSettings: undefined });
    expect(screen.queryByRole("button", { name: link })).toBeNull();
    expect(screen.queryByTitle("设置")).toBeNull();
  });
});

describe("long loading", () => {
  it.each([
    ["Photos on", true, () => (photosEnabled = true)],
    ["Photos off", false, () => (photosEnabled = false)],
    [
      "settings unreadable",
      false,
      () =>
        (fake.handlers.get_app_config = () => {
          throw "bad settings";
        }),
    ],
  ])("%s: iCloud notice after 8 s: %s", async (_, notice, arrange) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    arrange();
    const icloud = "最近一周 · 原图要先从 iCloud 下载到本机,首次会久一些;下好的会留着,之后就快了";
    const quick = "最近一周 · 张数多的话需要几秒";
    const { rerender } = renderHome({ tab: tab("loading"), days: 7 });
    await act(() => settle());
    act(() => vi.advanceTimersByTime(SLOW_LOADING_MS - 1));
    expect(text("inbox-line")).toBe(quick);
    act(() => vi.advanceTimersByTime(1));
    expect(text("inbox-line")).toBe(notice ? icloud : quick);
    // The clock starts again with the next loading.
    rerender({ tabs: { 7: tab("ready", list(1)) } });
    rerender({ tabs: { 7: tab("loading") } });
    expect(text("inbox-line")).toBe(quick);
    expect(fake.callsOf("get_app_config")).toHaveLength(1);
  });
});

describe("header and footer", () => {
  it("the window menu lists the six windows, marks the slow ones and closes after a choice", () => {
    const { props } = renderHome({ days: 30 });
    fireEvent.click(screen.getByRole("button", { name: "最近 1 个月 ▾" }));
    const entries = screen.getAllByRole("menuitemradio");
    expect(entries.map((e) => [e.textContent, e.getAttribute("aria-checked")])).toEqual([
      ["今天", "false"],
      ["最近一周", "false"],
      ["最近 1 个月", "true"],
      ["最近 3 个月", "false"],
      ["最近一年(扫描较慢)", "false"],
      ["全部照片(扫描较慢)", "false"],
    ]);
    fireEvent.click(entries[4]);
    expect(props.onDaysChange).toHaveBeenCalledWith(365);
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("back to the desktop, settings gear, and the cluster count of the taxonomy store", async () => {
    const { props, rerender } = renderHome();
    fireEvent.click(screen.getByTitle("回 VeskOS 桌面"));
    expect(props.onBackToDesktop).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTitle("设置"));
    expect(props.onOpenSettings).toHaveBeenCalledTimes(1);
    expect(screen.getByText("VeskShots")).toBeTruthy();
    expect(screen.getByText("VeskShots · Inbox · 9 簇")).toBeTruthy();
    try {
      fake.handlers.get_taxonomy = () => builtins({ book: { enabled: false }, media: { enabled: false } });
      await act(() => loadClusters());
      rerender({});
      expect(screen.getByText("VeskShots · Inbox · 7 簇")).toBeTruthy();
    } finally {
      fake.handlers.get_taxonomy = () => builtins();
      await act(() => loadClusters());
    }
  });
});

describe("photo stack", () => {
  const imgs = (c: HTMLElement) => [...c.querySelectorAll("img")].map((i) => i.getAttribute("src"));
  const chips = () => screen.getAllByTestId("photo-chip");

  it("shows the first three listed screenshots, with a picture only where there is a local file", () => {
    const items = [
      shot("a", { path: "/home/u/shots/a b#1.png" }),
      shot("b", { ismissing: true }),
      shot("c", { path: null as unknown as string }),
      shot("d"),
    ];
    const { container } = renderHome({ tab: tab("ready", { ...list(0), items, count: 4, total: 4 }) });
    expect(chips()).toHaveLength(3);
    expect(imgs(container)).toEqual(["asset://localhost/%2Fhome%2Fu%2Fshots%2Fa%20b%231.png"]);
  });

  it.each([
    ["loading without items draws three waiting chips", tab("loading"), 3, 3],
    ["loading over one kept item waits on two", tab("loading", list(1)), 3, 2],
    ["ready with one item draws one chip", tab("ready", list(1)), 1, 0],
    ["ready with none draws nothing", tab("ready", list(0)), 0, 0],
  ])("%s", (_, t, drawn, waiting) => {
    renderHome({ tab: t });
    expect(screen.queryAllByTestId("photo-chip")).toHaveLength(drawn);
    expect(screen.queryAllByTestId("photo-chip").filter((c) => c.className.includes("inbox-chip-wait"))).toHaveLength(
      waiting,
    );
  });
});

describe("canvas pan and the harvest canvas", () => {
  const centreShift = () =>
    (screen.getByTestId("inbox-centre").parentElement as HTMLElement).style.transform || "translate(0px, 0px)";

  function drag(from: Element, dx: number, dy: number) {
    fireEvent.mouseDown(from, { button: 0, clientX: 100, clientY: 100 });
    fireEvent.mouseMove(window, { clientX: 100 + dx, clientY: 100 + dy });
    fireEvent.mouseUp(window);
  }

  it.each<[string, (root: HTMLElement) => void, string]>([
    ["drag within limits", (r) => drag(r, 120, -40), "translate(120px, -40px)"],
    ["drag clamps to ±500/±400", (r) => drag(r, 900, -999), "translate(500px, -400px)"],
    ["wheel clamps to ±800/±600", (r) => fireEvent.wheel(r, { deltaX: -900, deltaY: 700 }), "translate(800px, -600px)"],
    ["wheel with control does nothing", (r) => fireEvent.wheel(r, { deltaY: 50, ctrlKey: true }), "translate(0px, 0px)"],
    ["a press on the centre group does not pan", () => drag(screen.getByTestId("inbox-heading"), 50, 50), "translate(0px, 0px)"],
  ])("%s", (_, gesture, shift) => {
    renderHome({ tab: tab("ready", list(2)) });
    const root = screen.getByTestId("inbox-home");
    gesture(root);
    expect(centreShift()).toBe(shift);
    const [x, y] = shift.match(/-?\d+px/g)!;
    expect(root.style.backgroundPosition).toBe(`${x} ${y}`);
  });

  function Canvas({ harvest, offset, onResetPan }: HarvestCanvasProps) {
    return (
      <div data-testid="harvest">
        {Object.keys(harvest).join(",")} @ {offset.x},{offset.y}
        <button onClick={onResetPan}>reset-pan</button>
      </div>
    );
  }

  it("asks for the harvest on show and on every new processed count, and hands it the pan", async () => {
    hosted.HarvestCanvas = Canvas;
    fake.handlers.get_harvest = () => ({ music: [], stocks: [] });
    const { rerender } = renderHome();
    await act(() => settle());
    expect(fake.callsOf("get_harvest")).toEqual([{ keys: HARVEST_KEYS }]);
    fireEvent.wheel(screen.getByTestId("inbox-home"), { deltaX: 0, deltaY: -30 });
    expect(text("harvest")).toBe("music,stocks @ 0,30reset-pan");
    fireEvent.click(screen.getByText("reset-pan"));
    expect(text("harvest")).toBe("music,stocks @ 0,0reset-pan");
    rerender({ processedCount: 0 });
    rerender({ processedCount: 5 });
    await act(() => settle());
    expect(fake.callsOf("get_harvest")).toHaveLength(2);
  });

  it("a failed harvest is logged and leaves the canvas hidden; without a canvas nothing is asked", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    hosted.HarvestCanvas = Canvas;
    fake.handlers.get_harvest = () => {
      throw "no harvest";
    };
    const { unmount } = renderHome();
    await act(() => settle());
    expect(log).toHaveBeenCalledWith("[get_harvest]", "no harvest");
    expect(screen.queryByTestId("harvest")).toBeNull();
    unmount();
    delete hosted.HarvestCanvas;
    renderHome({ processedCount: 3 });
    await act(() => settle());
    expect(fake.callsOf("get_harvest")).toHaveLength(1);
  });
});

describe("inside the main window", () => {
  afterEach(() => {
    delete CARD_CATALOGUE.find((c) => c.id === "veskshots.today")!.render;
  });

  it("a first long window shows loading, today comes back from its kept listing, back leads to the desktop", async () => {
    let yearDone: (l: ScreenshotList) => void = () => {};
    fake.handlers.list_recent_screenshots = (a) =>
      a.days === 365 ? new Promise<ScreenshotList>((r) => (yearDone = r)) : list(3, { total: 5 });
    fake.handlers.get_processed_map = () => ({});
    fake.handlers.get_desktop_state = () => ({ schema: 1, apps: {}, desktop: [] });
    CARD_CATALOGUE.find((c) => c.id === "veskshots.today")!.render = (ctx) => (
      <button onClick={ctx.onEnterInbox}>enter-inbox</button>
    );
    hosted.InboxHome = InboxHome;
    render(<App />);
    await act(() => settle());
    fireEvent.click(screen.getByText("enter-inbox"));
    expect(text("inbox-heading")).toBe("3 张新截屏待整理");

    fireEvent.click(screen.getByRole("button", { name: "今天 ▾" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: /最近一年/ }));
    await act(() => settle());
    expect([text("inbox-heading"), text("inbox-line")]).toEqual(["正在扫照片库…", "最近一年 · 张数多的话需要几秒"]);

    fireEvent.click(screen.getByRole("button", { name: "最近一年 ▾" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "今天" }));
    await act(() => settle());
    expect(text("inbox-line")).toBe("今天共 5 张 · 已整理 2 张 · 晚 9 点的小仪式");
    expect(fake.callsOf("list_recent_screenshots").map((a) => a.days)).toEqual([1, 365]);

    await act(async () => yearDone(list(0, { total: 40 })));
    fireEvent.click(screen.getByRole("button", { name: "今天 ▾" }));
    fireEvent.click(screen.getByRole("menuitemradio", { name: /最近一年/ }));
    expect(text("inbox-line")).toBe("最近一年共 40 张全部入库 · 累计沉淀 0 张");

    fireEvent.click(screen.getByTitle("回 VeskOS 桌面"));
    expect(screen.getByText("enter-inbox")).toBeTruthy();
  });
});
