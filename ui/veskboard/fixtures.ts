// A small board for the view tests: three groups, projects, a done todo, a fresh item.
import type { VeskBoard, VeskItem } from "../kit/commands";

export function item(id: string, over: Partial<VeskItem> = {}): VeskItem {
  return { id, kind: "shot", src: "灵感截图", title: id, note: "", thumb_path: null, ref_id: id, projects: [], done: false, ...over };
}

export const BOARD: VeskBoard = {
  updated_at: "2025-06-01 08:00",
  projects: ["Vesk", "做饭"],
  fresh: 1,
  run: null,
  running: false,
  error: null,
  groups: [
    {
      name: "AI 知识库",
      topics: [
        { id: "a", name: "检索", why: "先看 第二张「RAG 评测 表」再看别的", items: [item("S:1", { projects: ["Vesk"] }), item("S:2", { title: "RAG评测", note: "表格", done: false }), item("T:3", { kind: "todo", done: true })] },
        { id: "b", name: "做完的", why: "", items: [item("S:4", { done: true, projects: ["做饭"] })] },
      ],
    },
    { name: "做饭", topics: [{ id: "c", name: "菜谱", why: "", items: [item("V:5", { kind: "video", projects: ["做饭", "Vesk"] })] }] },
    { name: "新来的", topics: [{ id: "fresh", name: "还没归类的", why: "", items: [item("T:6", { kind: "todo" })] }] },
  ],
};
