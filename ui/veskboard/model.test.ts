import { describe, expect, it } from "vitest";
import type { VeskBoard } from "../kit/commands";
import { BOARD, item } from "./fixtures";
import {
  cellAlpha,
  cellItems,
  firstLook,
  firstLookFirst,
  groupColor,
  miniAlpha,
  problemLine,
  runProblem,
  scopeLabel,
  statusText,
  topicList,
  withDone,
} from "./model";

describe("board model", () => {
  it("lists topics under a selection, each with the column's items only", () => {
    const names = (sel: Parameters<typeof topicList>[1]) =>
      topicList(BOARD, sel).map((e) => `${e.group}/${e.topic.name}:${e.topic.items.map((i) => i.id).join(",")}`);
    expect(names(null)).toEqual(["AI 知识库/检索:S:1,S:2,T:3", "AI 知识库/做完的:S:4", "做饭/菜谱:V:5", "新来的/还没归类的:T:6"]);
    expect(names({ row: 1 })).toEqual(["做饭/菜谱:V:5"]);
    expect(names({ col: 0 })).toEqual(["AI 知识库/检索:S:1", "做饭/菜谱:V:5"]);
    // "不挂项目": the items without projects, every fresh item among them.
    expect(names({ col: 2 })).toEqual(["AI 知识库/检索:S:2,T:3", "新来的/还没归类的:T:6"]);
    expect(names({ row: 0, col: 1 })).toEqual(["AI 知识库/做完的:S:4"]);
  });

  it("names the scope", () => {
    expect(scopeLabel(BOARD, null)).toBe("全部");
    expect(scopeLabel(BOARD, { row: 1 })).toBe("做饭");
    expect(scopeLabel(BOARD, { col: 2 })).toBe("不挂项目");
    expect(scopeLabel(BOARD, { row: 0, col: 0 })).toBe("AI 知识库 × Vesk");
  });

  it("finds the first-look item from the reason, white space ignored, cut to eight characters", () => {
    const t = BOARD.groups[0].topics[0];
    expect(firstLook(t)).toBe("S:2");
    expect(firstLookFirst(t.items, "S:2").map((i) => i.id)).toEqual(["S:2", "S:1", "T:3"]);
    expect(firstLook({ ...t, why: "先看「没有这个」" })).toBeNull();
    expect(firstLook({ ...t, why: "没有先看的格式" })).toBeNull();
    expect(firstLook({ ...t, why: "先看「RAG 评测表格以及更多文字」", items: [item("x", { title: "RAG评测表格以及" })] })).toBe("x");
  });

  it("matrix and mini-map cells", () => {
    expect(cellItems(BOARD, 0, 0).map((i) => i.id)).toEqual(["S:1"]);
    expect(cellItems(BOARD, 1, 0).map((i) => i.id)).toEqual(["V:5"]);
    expect(cellAlpha(4, 4)).toBe(1);
    expect(cellAlpha(1, 4).toFixed(2)).toBe("0.55");
    expect(miniAlpha(40)).toBe(1);
    expect(miniAlpha(1)).toBeCloseTo(0.18 + 0.82 * Math.sqrt(1 / 40));
  });

  it("status texts and run problems", () => {
    expect(statusText(BOARD, true)).toBe("上次整理 06-01 08:00 · 新来 1 条");
    expect(statusText({ ...BOARD, running: true }, true)).toBe("正在整理… · 新来 1 条");
    expect(statusText({ ...BOARD, running: true }, false)).toBe("正在整理…");
    expect(statusText({ ...BOARD, updated_at: null, fresh: 0 }, false)).toBe("还没整理过");
    expect(runProblem(BOARD)).toBeNull();
    expect(runProblem({ ...BOARD, run: { at: "2025-06-01 08:00", status: "ok", problems: [] } })).toBeNull();
    const failed = runProblem({ ...BOARD, run: { at: "2025-06-01 08:00", status: "error", problems: [], note: "没装 claude" } });
    expect(problemLine(failed!)).toBe("上次整理(06-01 08:00)失败:没装 claude");
    const partial = runProblem({ ...BOARD, run: { at: "2025-06-01 08:00", status: "ok", problems: ["视频", "截图"] } });
    expect(problemLine(partial!)).toBe("上次整理(06-01 08:00)有问题:视频;截图");
  });

  it("ticks an item wherever the board holds it; group colours come from the palette", () => {
    const twice: VeskBoard = { ...BOARD, groups: [...BOARD.groups, { name: "x", topics: [{ id: "y", name: "y", why: "", items: [item("S:1")] }] }] };
    const done = withDone(twice, "S:1", true);
    expect(done.groups[0].topics[0].items[0].done).toBe(true);
    expect(done.groups[3].topics[0].items[0].done).toBe(true);
    expect(twice.groups[0].topics[0].items[0].done).toBe(false);
    expect(groupColor("AI 知识库")).toBe("var(--color-butter)");
    expect(groupColor("别的")).toBe("var(--color-pebble)");
  });
});
