import { describe, expect, it } from "vitest";
import type { ClusterRecord } from "../shell/hosted";
import { pendingReason, progressFraction, restGrid, runningGrid, whenOf } from "./model";
import { cls, shot } from "./testSupport";

const clusters: (ClusterRecord & { enabled: boolean })[] = [
  { key: "tool", label: "工具", emoji: "", color: "", hint: "", enabled: true },
  { key: "book", label: "想读的书", emoji: "", color: "", hint: "", enabled: false },
  { key: "investing", label: "投研", emoji: "", color: "", hint: "", enabled: false },
];
const find = (k: string) => clusters.find((c) => c.key === k);
const resolve = (c: string | null | undefined) => (c === "tool" ? "tool" : undefined);
const noHint = (e: string) => e;

describe("pending reason", () => {
  it.each([
    ["no reason", [null], "分类失败或 iCloud 原图未下载 · 这些图不会自动落库"],
    [
      "archived clusters only, legacy names counted with theirs",
      ["book", "watchlist", "watchlist", "tool"],
      "2 张属于已归档的分类「投研」,在 设置 › 分类 › 已归档 里恢复就能看到 · 另有 1 种其他原因 · 这些图不会自动落库",
    ],
    ["errors win over archived clusters; the first met wins a tie", ["err:b", "book", "err:a", "err:a", "err:b"], "b · 另有 1 种其他原因 · 这些图不会自动落库"],
  ])("%s", (_n, rows, line) => {
    const items = rows.map((_, i) => shot(`u${i}`));
    const map = Object.fromEntries(
      rows.map((r, i) => {
        const uuid = `u${i}`;
        if (r?.startsWith("err:")) return [uuid, cls(uuid, null, { error: r.slice(4) })];
        return [uuid, cls(uuid, r)];
      }),
    );
    expect(pendingReason(items, map, find, resolve, noHint).line).toBe(line);
  });
});

describe("a tile's time", () => {
  const now = new Date(2026, 11, 19, 10, 30);
  it.each([
    ["today", "2026-12-19T09:26:00", "09:26"],
    ["earlier this year", "2026-05-01T09:41:00", "05-01 09:41"],
    ["another year", "2025-12-31T23:59:00", "2025-12-31 23:59"],
  ])("%s: %s reads %s", (_name, date, want) => expect(whenOf(date, now)).toBe(want));
});

describe("progress and layout", () => {
  it.each([
    ["7/20", 0, 10, 0.35],
    ["3/0", 0, 10, 3],
    ["", 2, 8, 0.25],
    ["abc", 0, 0, 0],
  ])("progress %s", (text, classified, total, want) => {
    expect(progressFraction(text, classified, total)).toBeCloseTo(want);
  });

  it("the running grid spreads rows over 68 %; the rest grid centres short last rows", () => {
    expect(runningGrid(["a", "b", "c", "d"])).toEqual({ a: { x: 0, y: 0 }, b: { x: 35, y: 0 }, c: { x: 69, y: 0 }, d: { x: 0, y: 68 } });
    expect(runningGrid(["a"])).toEqual({ a: { x: 0, y: 0 } });
    const rest = restGrid(["a", "b", "c", "d", "e"]);
    expect(rest.d.x).toBe(17.3);
    expect(rest.e.x).toBe(52);
    expect(rest.d.y).toBeCloseTo((265 / 560) * 100);
    expect(restGrid(["a", "b", "c", "d"]).d.x).toBe(34.6);
  });
});
