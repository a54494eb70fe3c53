// What the board card and the board manager window compute from a board:
// open counts, project columns, the topic list under a selection, the
// first-look item of a topic, and the matrix and mini-map cells.
import type { VeskBoard, VeskItem, VeskTopic } from "../kit/commands";

export const NO_PROJECT = "不挂项目";

const GROUP_COLORS: Record<string, string> = {
  "金融投资": "sky",
  "AI / Agent 工程": "mint",
  "动效 / skill / GitHub": "peach",
  "设计": "lilac",
  "审美参考": "pebble",
  "绘画": "blush",
  "AI 知识库": "butter",
  "做饭": "sky",
  "其他": "pebble",
  "新来的": "butter",
};

/** The palette colour of a group (its CSS variable). */
export function groupColor(name: string): string {
  return `var(--color-${GROUP_COLORS[name] ?? "pebble"})`;
}

export const KIND_LABELS: Record<string, string> = { shot: "截图", video: "视频", todo: "待办" };

export const openCount = (items: VeskItem[]) => items.filter((i) => !i.done).length;

export function boardColumns(board: VeskBoard): string[] {
  return [...board.projects, NO_PROJECT];
}

export function belongs(item: VeskItem, column: string): boolean {
  return column === NO_PROJECT ? item.projects.length === 0 : item.projects.includes(column);
}

export interface Selection {
  row?: number;
  col?: number;
}

export function sameSelection(a: Selection | null, b: Selection | null): boolean {
  return (a?.row ?? null) === (b?.row ?? null) && (a?.col ?? null) === (b?.col ?? null);
}

export interface TopicEntry {
  group: string;
  groupIndex: number;
  topic: VeskTopic;
}

/** The topics under the selection, each with only the items of the selected column. */
export function topicList(board: VeskBoard, sel: Selection | null): TopicEntry[] {
  const columns = boardColumns(board);
  const column = sel?.col !== undefined ? columns[sel.col] : undefined;
  const out: TopicEntry[] = [];
  board.groups.forEach((g, gi) => {
    if (sel?.row !== undefined && sel.row !== gi) return;
    for (const t of g.topics) {
      const items = column === undefined ? t.items : t.items.filter((i) => belongs(i, column));
      if (items.length > 0) out.push({ group: g.name, groupIndex: gi, topic: { ...t, items } });
    }
  });
  return out;
}

export function scopeLabel(board: VeskBoard, sel: Selection | null): string {
  const row = sel?.row !== undefined ? board.groups[sel.row]?.name : undefined;
  const col = sel?.col !== undefined ? boardColumns(board)[sel.col] : undefined;
  if (row !== undefined && col !== undefined) return `${row} × ${col}`;
  return row ?? col ?? "全部";
}

/** The item a topic's reason asks to look at first: "先看…「text」". */
export function firstLook(topic: VeskTopic): string | null {
  const m = /先看[^「]*「([^」]+)」/.exec(topic.why);
  if (!m) return null;
  const want = Array.from(m[1].replace(/\s/g, "")).slice(0, 8).join("");
  const hit = topic.items.find((i) => (i.title + i.note).replace(/\s/g, "").includes(want));
  return hit ? hit.id : null;
}

/** The items in display order: the first-look item first, the rest as the board has them. */
export function firstLookFirst(items: VeskItem[], first: string | null): VeskItem[] {
  const at = first === null ? -1 : items.findIndex((i) => i.id === first);
  if (at <= 0) return items;
  return [items[at], ...items.slice(0, at), ...items.slice(at + 1)];
}

/** Cell (group, column): the items of all the group's topics in that column. */
export function cellItems(board: VeskBoard, row: number, col: number): VeskItem[] {
  const column = boardColumns(board)[col];
  return board.groups[row].topics.flatMap((t) => t.items.filter((i) => belongs(i, column)));
}

export function cellAlpha(open: number, max: number): number {
  return 0.1 + 0.9 * Math.sqrt(open / max);
}

export function miniAlpha(open: number): number {
  return Math.min(1, 0.18 + 0.82 * Math.sqrt(open / 40));
}

export function inSelection(sel: Selection | null, row: number, col: number): boolean {
  if (!sel) return true;
  return (sel.row === undefined || sel.row === row) && (sel.col === undefined || sel.col === col);
}

export interface RunInfo {
  at: string;
  status: string;
  problems: string[];
  note: string;
}

function runInfo(run: unknown): RunInfo | null {
  if (!run || typeof run !== "object" || Array.isArray(run)) return null;
  const r = run as Record<string, unknown>;
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  const problems = Array.isArray(r.problems) ? r.problems.filter((p): p is string => typeof p === "string") : [];
  return { at: str(r.at), status: str(r.status), problems, note: str(r.note) };
}

/** The last run when it had a problem: it failed or it listed failed steps. */
export function runProblem(board: VeskBoard): RunInfo | null {
  const r = runInfo(board.run);
  return r && (r.status === "error" || r.problems.length > 0) ? r : null;
}

export function problemLine(r: RunInfo): string {
  return `上次整理(${r.at.slice(5)})${r.status === "error" ? "失败" : "有问题"}:${r.problems.join(";") || r.note}`;
}

/** "正在整理…", or when the last run was and how many items are new. */
export function statusText(board: VeskBoard, freshWhileRunning: boolean): string {
  let text = board.running
    ? "正在整理…"
    : board.updated_at !== null
      ? `上次整理 ${board.updated_at.slice(5)}`
      : "还没整理过";
  if (board.fresh > 0 && (freshWhileRunning || !board.running)) text += ` · 新来 ${board.fresh} 条`;
  return text;
}

export function allTopics(board: VeskBoard): { group: string; topic: VeskTopic }[] {
  return board.groups.flatMap((g) => g.topics.map((topic) => ({ group: g.name, topic })));
}

/** The board with the item's done state changed wherever the board holds it. */
export function withDone(board: VeskBoard, id: string, done: boolean): VeskBoard {
  return {
    ...board,
    groups: board.groups.map((g) => ({
      ...g,
      topics: g.topics.map((t) => ({ ...t, items: t.items.map((i) => (i.id === id ? { ...i, done } : i)) })),
    })),
  };
}

export function videoSeedText(refId: string): string {
  return `深聊这条视频:先读 "${refId}"(规则见同目录 AGENTS.md)。我的关注点:`;
}
