import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BloggerDaily, BloggerDailyRun } from "../kit/commands";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { BloggerDailyWindow } from "./BloggerDailyWindow";

const NOW = new Date(2025, 2, 5, 9, 0); // Wednesday 5 March 2025, local

const DOCS: Record<string, BloggerDaily> = {
  blogger: {
    date: "2025-03-05",
    path: "/vault/Projects/投研/博主日报/2025-03-05.md",
    markdown:
      "---\nfan_scan: 2025-03-04\nissues: {老王: 2025-03-04, 小李: 2025-03-01}\n---\n> **今天一句话**: 博主说券商\n\n**1. 券商回暖**（老王）\n**2. 出口链**\n**3. 第三条**\n\n| a | b |\n|---|---|\n| 1 | 2 |\n",
  },
  reports: {
    date: "2025-03-04",
    path: "/vault/Projects/投研/研报评分/2025-03-04.md",
    markdown:
      "count: 12\nmax_score: 8.6\n| **8.6** | 中信证券 | 深度报告：光模块 |\n| **8.1** | 华泰证券 | 储能 |\n| **7.9** | 国泰 | 点评：银行 |\n| **7.0** | 四 | 五 |\n",
  },
  fan: {
    date: "2025-03-03",
    path: "/vault/Projects/投研/扇形转折/2025-03-03.md",
    markdown: "date: 2025-03-03\njust_unfolded: 7\n> **今天一句话**: 弱市，半导体转强。\n",
  },
};

function bridge(over: Record<string, (a: Record<string, unknown>) => unknown> = {}): FakeBridge {
  return installBridge({
    get_blogger_daily: ({ kind }) => DOCS[kind as string],
    get_blogger_daily_run: () => null,
    get_index_series: () => ({
      series: { 上证指数: [{ d: "2025-03-04", c: 3300.44, p: 0.5, amt: "4,100" }, { d: "2025-03-05", c: 3310.26, p: -0.12, amt: "4,200" }] },
      generated_at: "03-05 22:00",
    }),
    get_research_board: () => ({}),
    get_board_snapshot: () => "<html><head><title>台账</title></head><body>ledger</body></html>",
    "plugin:opener|open_url": () => null,
    ...over,
  });
}

function at(search: string) {
  window.history.replaceState(null, "", `/index.html${search}`);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  at("?view=blogger-daily");
});
afterEach(() => {
  delete window.__finTab;
  at("");
});

const tab = (name: string) => screen.getByRole("tab", { name });

describe("blogger-daily window", () => {
  it("opens on the tab of its address and follows the back end's tab switch", async () => {
    at("?view=blogger-daily&tab=macro");
    const fake = bridge();
    render(<BloggerDailyWindow />);
    await act(settle);
    expect(tab("宏观").getAttribute("aria-selected")).toBe("true");
    expect(screen.getByTestId("macro-page")).toBeTruthy();
    expect(fake.callsOf("get_research_board")).toHaveLength(1);
    await act(async () => window.__finTab!("ledger"));
    expect(screen.queryByTestId("macro-page")).toBeNull();
    expect(screen.getByTestId("ledger-frame")).toBeTruthy();
    await act(async () => window.__finTab!("Macro"));
    expect(tab("台账").getAttribute("aria-selected")).toBe("true");
    // Every column is polled, whatever the tab.
    expect(fake.callsOf("get_blogger_daily")).toEqual([{ kind: "blogger" }, { kind: "reports" }, { kind: "fan" }]);
    expect(fake.callsOf("get_blogger_daily_run")).toEqual([{ kind: "blogger" }, { kind: "reports" }, { kind: "fan" }]);
  });

  it("an unknown tab in the address opens the overview", async () => {
    at("?view=blogger-daily&tab=nope");
    bridge();
    render(<BloggerDailyWindow />);
    await act(settle);
    expect(screen.getByTestId("overview")).toBeTruthy();
  });

  it("the overview: date and index, headline, one section per column", async () => {
    bridge();
    render(<BloggerDailyWindow />);
    await act(settle);
    expect(screen.getByTestId("date-line").textContent).toBe("3 月 5 日 · 周三 · 上证 3310.3 \u22120.12%");
    // The fan document (03-03) is older than the blogger's scan (03-04).
    expect(screen.getByTestId("headline").textContent).toBe("博主说券商");
    const blogger = screen.getByTestId("section-blogger");
    expect(blogger.textContent).toContain("老王 · 小李 03-04");
    expect(blogger.textContent).toContain("券商回暖（老王）出口链");
    expect(blogger.textContent).not.toContain("第三条");
    const reports = screen.getByTestId("section-reports");
    expect(reports.textContent).toContain("12 篇 · 没有到 9 分的");
    expect(reports.textContent).toContain("中信《光模块》");
    expect(reports.textContent).not.toContain("五");
    expect(screen.getByTestId("section-fan").textContent).toContain("03-03 收盘");
    expect(screen.getByTestId("section-fan").textContent).toContain("半导体转强；7 只刚展开。");
    fireEvent.click(blogger);
    expect(tab("博主").getAttribute("aria-selected")).toBe("true");
  });

  it("without documents: the empty headline, disabled sections and the read errors", async () => {
    bridge({
      get_blogger_daily: ({ kind }) => {
        throw `没有${kind as string}`;
      },
      get_blogger_daily_run: ({ kind }): BloggerDailyRun | null =>
        kind === "fan" ? { at: "2025-03-04 22:00", status: "skipped", note: null, problems: [] } : null,
      get_index_series: () => {
        throw "指数走势还没生成";
      },
    });
    render(<BloggerDailyWindow />);
    await act(settle);
    expect(screen.getByTestId("headline").textContent).toBe("今天的投研日报还没出");
    expect(screen.getByTestId("date-line").textContent).toBe("3 月 5 日 · 周三");
    expect((screen.getByTestId("section-reports") as HTMLButtonElement).disabled).toBe(true);
    expect(within(screen.getByTestId("section-blogger")).getByText("博主日报读不到:没有blogger")).toBeTruthy();
    expect(within(screen.getByTestId("section-fan")).getByText("03-04 22:00 查过，没有新的：原因没写 · 下次 交易日 22:00")).toBeTruthy();
  });

  it("a column page: status, staleness, the document as GitHub Markdown and the Obsidian button", async () => {
    const fake = bridge({
      get_blogger_daily_run: ({ kind }) =>
        kind === "fan" ? { at: "2025-03-03 22:00", status: "error", note: null, problems: ["tushare 超时"] } : null,
    });
    render(<BloggerDailyWindow />);
    await act(settle);
    fireEvent.click(tab("扇形"));
    const page = screen.getByTestId("column-fan");
    expect(within(page).getByText("扇形转折 2025-03-03 22:00 没跑成:tushare 超时")).toBeTruthy();
    expect(screen.getByTestId("stale").textContent).toBe("这份是 2025-03-03 的，已经 2 天没更新");
    fireEvent.click(tab("博主"));
    expect(screen.queryByTestId("stale")).toBeNull();
    const doc = screen.getByTestId("column-blogger");
    expect(doc.querySelectorAll("td")).toHaveLength(2);
    expect(doc.textContent).not.toContain("fan_scan");

    fake.handlers["plugin:opener|open_url"] = () => Promise.reject("no handler for obsidian://");
    await act(async () => fireEvent.click(screen.getByText("Obsidian ↗")));
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([
      { url: "obsidian://open?path=%2Fvault%2FProjects%2F%E6%8A%95%E7%A0%94%2F%E5%8D%9A%E4%B8%BB%E6%97%A5%E6%8A%A5%2F2025-03-05.md" },
    ]);
    expect(within(screen.getByTestId("column-blogger")).getByText("读不到博主日报:打不开 Obsidian:no handler for obsidian://")).toBeTruthy();
    fireEvent.click(tab("总览"));
    expect(screen.queryByText("Obsidian ↗")).toBeNull();
  });

  it("the ledger: a sandboxed frame that gets the snapshot once it asks, with the embed script", async () => {
    const fake = bridge();
    render(<BloggerDailyWindow />);
    await act(settle);
    fireEvent.click(tab("台账"));
    await act(settle);
    const frame = screen.getByTestId("ledger-frame") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("title")).toBe("台账");
    expect(frame.getAttribute("src")).toBe("/snapshot-frame.html");
    const post = vi.spyOn(frame.contentWindow!, "postMessage");
    // Someone else's message changes nothing; the frame's own ask gets the document, once.
    window.dispatchEvent(new MessageEvent("message", { data: "snapshot-frame-ready", source: window }));
    expect(post).not.toHaveBeenCalled();
    window.dispatchEvent(new MessageEvent("message", { data: "snapshot-frame-ready", source: frame.contentWindow }));
    window.dispatchEvent(new MessageEvent("message", { data: "snapshot-frame-ready", source: frame.contentWindow }));
    expect(post).toHaveBeenCalledTimes(1);
    expect(post).toHaveBeenCalledWith(
      '<html><head><script>window.__EMBED_VIEW = "roundtable";</script><title>台账</title></head><body>ledger</body></html>',
      "*",
    );
    expect(fake.callsOf("get_board_snapshot")).toHaveLength(1);
  });

  it("the ledger's error wins over an older snapshot", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    vi.setSystemTime(NOW);
    const fake = bridge();
    at("?tab=ledger");
    render(<BloggerDailyWindow />);
    await act(settle);
    expect(screen.getByTestId("ledger-frame")).toBeTruthy();
    fake.handlers.get_board_snapshot = () => Promise.reject("读不到 QX 看板快照 /x:gone");
    await act(async () => vi.advanceTimersByTime(300_000));
    await act(settle);
    expect(screen.getByText("台账读不到:读不到 QX 看板快照 /x:gone")).toBeTruthy();
    expect(screen.queryByTestId("ledger-frame")).toBeNull();
  });
});
