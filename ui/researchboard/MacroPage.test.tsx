import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { IndexPoint, ResearchBoard } from "../kit/commands";
import { installBridge, settle } from "../test/fakeBridge";
import { alarmText, birdChange, birdValue, eventHead, MacroPage } from "./MacroPage";

const SH: IndexPoint[] = [
  { d: "2025-03-03", c: 3300, p: 1, amt: "4,000" },
  { d: "2025-03-04", c: 3267, p: -1, amt: "3,900" },
  { d: "2025-03-05", c: 3300.3, p: 1.02, amt: "4,100" },
];

const BOARD: ResearchBoard = {
  market_radar: {
    indices: [{ name: "上证指数", close: 3300.3, d5: 1.25, d20: -2.5, vol_ratio: 1.1 }, { name: "科创50", close: 990.04 }],
    flow: { d1_yi: -123.4, d5_yi: 56.7 },
    sectors: {
      d1_top: [{ name: "半导体", pct: 4 }, { name: "券商", pct: 2 }, { name: "军工", pct: 1 }, { name: "第四", pct: 0.5 }],
      d1_bottom: [{ name: "煤炭", pct: -8 }],
    },
  },
  global_canary: {
    asof: "2025-03-05",
    birds: [
      { name: "美债10Y(收益率)", value: 4.2, unit: "%", d1: 0.05, d20: -0.3, pct_mode: false, alarm: true, asof: "2025-03-04" },
      { name: "铜", value: null, unit: "美元/吨(LME)", d1: 1.234, d20: null, pct_mode: true, alarm: true },
      { name: "VIX", value: 18, unit: "点（芝加哥）", d1: 0, d20: 2.5, pct_mode: false, alarm: false },
    ],
    flags: ["美债10Y 突破 4.2", "原油 急跌"],
    calendar: [{ days_left: 3, event: "美联储议息——重要；看点", date: "2025-03-08" }],
  },
  deriv_temp: { error: "数据源挂了", asof: "2025-03-05", rows: [{ key: "期权", verdict: "偏热", detail: "x" }] },
};

describe("the canary's rules", () => {
  it.each([
    [null, true, "—"],
    [1.234, true, "+1.2%"],
    [-0.05, true, "\u22120.1%"],
    [0, false, "0"],
    [0.05, false, "+0.05"],
    [-1.23456, false, "\u22121.235"],
    [2.5, false, "+2.5"],
  ])("change %s (percent %s) reads %s", (v, pct, text) => expect(birdChange(v, pct).text).toBe(text));

  it("values, units, alarms and calendar events", () => {
    expect(birdValue({ value: 4.2, unit: "%" })).toEqual({ value: "4.2%", unit: "" });
    expect(birdValue({ value: 18, unit: "点（芝加哥）" })).toEqual({ value: "18", unit: "点" });
    expect(birdValue({ value: null, unit: "x" })).toEqual({ value: "—", unit: "" });
    expect(alarmText({ name: "美债10Y(收益率)" }, ["美债10Y 突破 4.2"])).toBe("突破 4.2");
    expect(alarmText({ name: "铜" }, ["美债10Y 突破 4.2"])).toBe("警报");
    expect(eventHead("美联储议息——重要")).toBe("美联储议息");
    expect(eventHead("CPI(美国);x")).toBe("CPI");
  });
});

describe("macro page", () => {
  function setup(over: Partial<{ board: unknown; series: unknown }> = {}) {
    return installBridge({
      get_research_board: () => ("board" in over ? over.board : BOARD),
      get_index_series: () => ("series" in over ? over.series : { series: { 上证指数: SH }, generated_at: "03-05 22:10" }),
    });
  }

  it("shows the last close; a hovered day switches the header and the change; leaving returns", async () => {
    setup();
    render(<MacroPage />);
    await act(settle);
    expect(screen.getByTestId("macro-header").textContent).toBe("上证 · 03-05 收盘　成交 4,100 亿");
    expect(screen.getByTestId("macro-value").textContent).toBe("3300.3");
    expect(screen.getByTestId("macro-change").textContent).toBe("+33.3　+1.02%");
    const svg = screen.getByTestId("index-chart").querySelector("svg")!;
    svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: 640, height: 230, right: 640, bottom: 230, x: 0, y: 0, toJSON: () => null });
    // The first point: its previous close comes from its own change.
    fireEvent.mouseMove(svg, { clientX: 2 });
    expect(screen.getByTestId("macro-header").textContent).toBe("上证 · 03-03　成交 4,000 亿");
    expect(screen.getByTestId("macro-change").textContent).toBe("+32.7　+1.00%");
    expect(screen.getByTestId("chart-hover")).toBeTruthy();
    fireEvent.mouseLeave(svg);
    expect(screen.getByTestId("macro-header").textContent).toBe("上证 · 03-05 收盘　成交 4,100 亿");
    expect(screen.queryByTestId("chart-hover")).toBeNull();
    expect(screen.getByText("5 日").textContent).toBe("5 日 +1.3%");
    expect(screen.getByText(/^量比/).textContent).toBe("量比 1.1");
    expect(screen.getByText("走势：近 20 个交易日收盘（tushare），03-05 22:10 生成 · 宏观读数来自 QX 投研看板快照")).toBeTruthy();
  });

  it("an index without points falls back to the radar's close and leaves the chart's space empty", async () => {
    setup();
    render(<MacroPage />);
    await act(settle);
    fireEvent.click(screen.getByRole("button", { name: "科创50" }));
    expect(screen.getByTestId("macro-header").textContent).toBe("科创50 · —");
    expect(screen.getByTestId("macro-value").textContent).toBe("990.0");
    expect(screen.queryByTestId("index-chart")).toBeNull();
    expect(screen.queryByTestId("macro-change")).toBeNull();
  });

  it("one point draws no chart", async () => {
    setup({ series: { series: { 上证指数: SH.slice(0, 1) } } });
    render(<MacroPage />);
    await act(settle);
    expect(screen.queryByTestId("index-chart")).toBeNull();
    expect(screen.getByTestId("macro-value").textContent).toBe("3300.0");
  });

  it("radar, canaries, calendar; a derivatives error shows alone", async () => {
    setup();
    render(<MacroPage />);
    await act(settle);
    expect(screen.getByText("\u2212123亿")).toBeTruthy();
    expect(screen.getByText("5 日 +57 亿")).toBeTruthy();
    expect(screen.getByText("半导体")).toBeTruthy();
    expect(screen.queryByText("第四")).toBeNull();
    const birds = screen.getAllByTestId("bird");
    expect(birds[0].getAttribute("title")).toBe("数据日期 2025-03-04");
    expect(birds[0].textContent).toBe("美债10Y(收益率)● 突破 4.24.2%+0.05\u22120.3");
    expect(birds[1].textContent).toBe("铜● 警报—+1.2%—");
    expect(birds[2].textContent).toBe("VIX18点0+2.5");
    expect(screen.getByTestId("calendar-entry").textContent).toBe("3 天后美联储议息　03-08");
    const deriv = screen.getByTestId("deriv");
    expect(within(deriv).getByText("这班没算出来:数据源挂了")).toBeTruthy();
    expect(deriv.textContent).not.toContain("偏热");
  });

  it("failures: the board's above the card, the series' in place of the chart, no footer", async () => {
    installBridge({
      get_research_board: () => Promise.reject("读 research_board.json 失败:gone"),
      get_index_series: () => Promise.reject("指数走势还没生成"),
    });
    render(<MacroPage />);
    await act(settle);
    expect(screen.getByText("宏观数据读不到:读 research_board.json 失败:gone")).toBeTruthy();
    expect(screen.getByText("走势图没有数据:指数走势还没生成")).toBeTruthy();
    expect(screen.getByTestId("macro-value").textContent).toBe("—");
    expect(screen.queryByText(/^走势：/)).toBeNull();
  });
});
