import { describe, expect, it } from "vitest";
import type { BloggerDaily, BloggerDailyRun } from "../kit/commands";
import {
  COLUMNS,
  EMPTY_COLUMN,
  daysSince,
  embedSnapshot,
  headline,
  issues,
  keyValue,
  numberedItems,
  oneLiner,
  recentIssues,
  scoreRows,
  shortenTitle,
  signed,
  statusLines,
  type Columns,
} from "./model";

const doc = (date: string, markdown: string): BloggerDaily => ({ date, path: `/v/${date}.md`, markdown });
const run = (status: string, over: Partial<BloggerDailyRun> = {}): BloggerDailyRun => ({
  at: "2025-03-02 07:01",
  status,
  note: null,
  problems: [],
  ...over,
});
const cols = (over: Partial<Columns> = {}): Columns => ({ blogger: EMPTY_COLUMN, reports: EMPTY_COLUMN, fan: EMPTY_COLUMN, ...over });

describe("display rules", () => {
  it.each([
    [1.234, 2, "", "+1.23"],
    [-1.234, 2, "%", "\u22121.23%"],
    [0, 2, "%", "0.00%"],
    [-12.5, 0, "亿", "\u221213亿"],
  ])("signed(%s, %s, %s) is %s", (v, d, unit, text) => expect(signed(v, d, unit)).toBe(text));

  it("counts whole days to local midnights; an unreadable date has none", () => {
    const now = new Date(2025, 2, 5, 23, 59);
    expect(daysSince("2025-03-03", now)).toBe(2);
    expect(daysSince("2025-03-05", now)).toBe(0);
    expect(daysSince("2025-02-30", now)).toBeNull();
    expect(daysSince("soon", now)).toBeNull();
  });
});

describe("what a daily document says", () => {
  const blogger = [
    "---",
    "fan_scan: 2025-03-01",
    "issues: {老王: 2025-03-01, 小李:2025-02-20, 阿强: null, 空:}",
    "---",
    "> **今天一句话**：  稳中有变  ",
    "**1. 券商回暖**（老王）",
    "**2.   出口链**",
    "**3. 不算** 后面还有字",
  ].join("\n");

  it("reads key values, the one-liner, numbered items and issues", () => {
    expect(keyValue(blogger, "fan_scan")).toBe("2025-03-01");
    expect(keyValue(blogger, "count")).toBeNull();
    expect(oneLiner(blogger)).toBe("稳中有变");
    expect(oneLiner("> **今天一句话**:ascii colon")).toBe("ascii colon");
    expect(numberedItems(blogger)).toEqual([
      { title: "券商回暖", note: "老王" },
      { title: "出口链", note: "" },
    ]);
    expect(issues(blogger)).toEqual([
      { name: "老王", date: "2025-03-01" },
      { name: "小李", date: "2025-02-20" },
    ]);
  });

  it("reads score rows and shortens report titles", () => {
    const md = "| 分 | 机构 | 标题 |\n|---|---|---|\n| **9.2** | 中信证券 | 深度报告：光模块 |\n| 8 | x | y |\n| **8.5** | 华泰 | 《AI》点评 |";
    expect(scoreRows(md)).toEqual([
      { score: "9.2", org: "中信证券", title: "深度报告：光模块" },
      { score: "8.5", org: "华泰", title: "《AI》点评" },
    ]);
    expect(shortenTitle("深度报告：光模块")).toBe("光模块");
    expect(shortenTitle("行业点评: 储能 ")).toBe("储能 ");
    expect(shortenTitle("《AI》点评：x")).toBe("《AI》点评：x");
    expect(shortenTitle("这是一个非常非常非常长的公司深度研究：x")).toBe("这是一个非常非常非常长的公司深度研究：x");
  });

  it("puts the script asking for the embedded view right after <head>, or in front", () => {
    const s = '<script>window.__EMBED_VIEW = "roundtable";</script>';
    expect(embedSnapshot("<html><head><title>t</title></head></html>")).toBe(`<html><head>${s}<title>t</title></head></html>`);
    expect(embedSnapshot("<p>x</p>")).toBe(`${s}<p>x</p>`);
  });
});

describe("headline", () => {
  const b = (extra: string) => doc("2025-03-02", `${extra}\n> **今天一句话**: 博主说`);
  const f = (date: string, extra = "") => doc(date, `${extra}\n> **今天一句话**: 扇形说`);
  it.each([
    ["fan newer than the blogger's scan", b("fan_scan: 2025-03-01"), f("2025-03-02"), "扇形说"],
    ["fan as old as the scan", b("fan_scan: 2025-03-02"), f("2025-03-02"), "博主说"],
    ["the fan document's own date key wins over its file date", b("fan_scan: 2025-03-01"), f("2025-03-09", "date: 2025-03-01"), "博主说"],
    ["no scan key: the blogger file date", b(""), f("2025-03-03"), "扇形说"],
  ])("%s", (_, blogger, fan, text) => expect(headline(cols({ blogger: { ...EMPTY_COLUMN, doc: blogger }, fan: { ...EMPTY_COLUMN, doc: fan } }))).toBe(text));

  it("falls back to whichever one-liner exists", () => {
    expect(headline(cols({ fan: { ...EMPTY_COLUMN, doc: f("2025-03-02") } }))).toBe("扇形说");
    expect(headline(cols({ blogger: { ...EMPTY_COLUMN, doc: doc("x", "no line") }, fan: { ...EMPTY_COLUMN, doc: f("2") } }))).toBe("扇形说");
    expect(headline(cols())).toBeNull();
  });
});

describe("status lines", () => {
  const [blogger] = COLUMNS;
  it.each([
    [run("error", { note: "接口挂了", problems: ["抓取"] }), { text: "博主日报 2025-03-02 07:01 没跑成:接口挂了", tone: "error", title: "抓取" }],
    [run("error", { problems: ["抓取", "汇总"] }), { text: "博主日报 2025-03-02 07:01 没跑成:抓取", tone: "error", title: "抓取\n汇总" }],
    [run("error"), { text: "博主日报 2025-03-02 07:01 没跑成:原因没写", tone: "error", title: "" }],
    [run("partial", { problems: ["抓取", "汇总"] }), { text: "博主日报 2025-03-02 07:01 有 2 步没做成:抓取", tone: "warn", title: "抓取\n汇总" }],
    [run("skipped", { note: "周末" }), { text: "03-02 07:01 查过，没有新的：周末 · 下次 每天 07:00、14:30", tone: "muted" }],
  ])("a run record gives its line", (r, line) => {
    expect(statusLines(blogger, { ...EMPTY_COLUMN, run: r }, { quiet: true })).toEqual([line]);
  });

  it("leaves out a partial run without problems, and the skipped line where quiet lines are not wanted", () => {
    expect(statusLines(blogger, { ...EMPTY_COLUMN, run: run("partial") }, { quiet: true })).toEqual([]);
    expect(statusLines(blogger, { ...EMPTY_COLUMN, run: run("skipped") }, { quiet: false })).toEqual([]);
    expect(statusLines(blogger, { ...EMPTY_COLUMN, run: run("ok") }, { quiet: true })).toEqual([]);
  });

  it("puts the read errors first", () => {
    const s = { ...EMPTY_COLUMN, docError: "没目录", runError: "坏了", run: run("error", { note: "n" }) };
    expect(statusLines(blogger, s, { quiet: true }).map((l) => l.text)).toEqual([
      "博主日报读不到:没目录",
      "读不到博主日报的运行状态:坏了",
      "博主日报 2025-03-02 07:01 没跑成:n",
    ]);
    expect(statusLines(blogger, s, { quiet: true, withDocError: false })).toHaveLength(2);
  });
});

describe("recent issues on the card", () => {
  it("counts issues at most three days older than the document", () => {
    const now = new Date(2025, 2, 10, 9);
    const d = doc("2025-03-08", "issues: {甲: 2025-03-05, 乙: 2025-03-04, 丙: someday}");
    expect(recentIssues(d, now).map((i) => i.name)).toEqual(["甲"]);
  });
});
