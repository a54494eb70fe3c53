// Pure helpers of the research views: the model choice, plan texts and their
// follow-up turns, front matter, figures, the hand-off text, the category
// suggestion, and the lightbox's geometry.
import type { RegionView } from "../kit/commands";

export const MODEL_KEY = "veskshots-model";

/** The model sent with every research and chat call: the stored choice, or "haiku". */
export function researchModel(): string {
  try {
    return window.localStorage.getItem(MODEL_KEY) || "haiku";
  } catch {
    return "haiku";
  }
}

export const FOLLOW_UP_MARKER = "\n## 追问\n";
const TURN_HEAD = "### 问:";

export interface Turn {
  question: string;
  answer: string;
}

/** A plan's main part, and its follow-up turns in order. */
export function splitPlan(plan: string): { main: string; turns: Turn[] } {
  const at = plan.indexOf(FOLLOW_UP_MARKER);
  if (at < 0) return { main: plan, turns: [] };
  const rest = plan.slice(at + FOLLOW_UP_MARKER.length);
  const turns: Turn[] = [];
  let current: string[] | null = null;
  const flush = () => {
    if (!current) return;
    const piece = current.join("\n");
    const nl = piece.indexOf("\n");
    const first = nl < 0 ? piece : piece.slice(0, nl);
    turns.push({ question: first.slice(TURN_HEAD.length).trim(), answer: nl < 0 ? "" : piece.slice(nl + 1).trim() });
  };
  for (const line of rest.split("\n")) {
    if (line.startsWith(TURN_HEAD)) {
      flush();
      current = [line];
    } else if (current) {
      current.push(line);
    }
  }
  flush();
  return { main: plan.slice(0, at), turns };
}

/**
 * The text after its front matter, as the panel and the todo dialog show
 * plans and documents: an unclosed front matter loses only its opening line.
 */
export function withoutFrontMatter(text: string): string {
  if (!text.startsWith("---\n")) return text;
  const close = text.indexOf("\n---", 4);
  return (close < 0 ? text.slice(4) : text.slice(close + 5)).trimStart();
}

/** The document view's body: a document whose front matter is never closed is shown whole. */
export function documentBody(text: string): string {
  if (!text.startsWith("---\n")) return text;
  const close = text.indexOf("\n---", 4);
  return close < 0 ? text : text.slice(close + 5).trimStart();
}

export interface RunFigures {
  tokensIn: number;
  tokensOut: number;
  searches: number;
  model: string;
}

export function figuresOf(out: {
  tokens_in: number | null;
  tokens_out: number | null;
  searches: number | null;
  model: string | null;
}): RunFigures {
  return { tokensIn: out.tokens_in ?? 0, tokensOut: out.tokens_out ?? 0, searches: out.searches ?? 0, model: out.model ?? "" };
}

export function figuresLine(f: RunFigures): string {
  return (
    f.model + " · in " + f.tokensIn + " / out " + f.tokensOut + " tokens" + (f.searches !== 0 ? " · " + f.searches + " 次 web search" : "")
  );
}

export function obsidianPathUrl(path: string): string {
  return "obsidian://open?path=" + encodeURIComponent(path);
}

export const KEY_MISSING_RUN = "还缺一把 key,填好后点「重试」";
export const KEY_MISSING_CHAT = "还缺一把 key,填好后再问";

/** The text copied for an outside coding assistant by the lightbox's hand-off button. */
export function handoffText(p: {
  vaultDir: string;
  imagePath: string | null;
  category: string | null;
  caption: string | null;
  planPath: string | null;
}): string {
  const planLine = p.planPath
    ? "📝 研究助手已生成 plan(已在缓存,可直接 Read):\n`" + p.planPath + "`"
    : "📝 (研究助手 plan 还没生成 / 没缓存)";
  return (
    "我在 VeskShots 看了一张截图,想跟你深聊。请按 `" + p.vaultDir + "/wiki/CLAUDE.md` 的规则 ingest 进 wiki/。\n" +
    "\n" +
    "📷 图片(请用 Read 工具看):\n" +
    "`" + (p.imagePath || "(图片路径缺失)") + "`\n" +
    "\n" +
    "🤖 AI 初步判断:\n" +
    "- 簇: " + (p.category || "未分类") + "\n" +
    "- caption: " + (p.caption || "(AI 未给出 caption)") + "\n" +
    "\n" +
    planLine + "\n" +
    "\n" +
    "---\n" +
    "\n" +
    "我的关注点:\n"
  );
}

export interface Suggestion {
  category: string;
  reason: string;
  label: string;
}

const SUGGESTIONS: [RegExp, Suggestion][] = [
  [/(误操作|误截图|不是.{0,3}截图|可以删|没用|垃圾)/, { category: "noise", reason: "你说像是误截图", label: "🗑 删" }],
  [
    /(自己.{0,4}作品|我做的|自己做的|我的项目|自己的项目|个人项目|是我的)/,
    { category: "portfolio", reason: "你说这是自己的作品", label: "我的作品" },
  ],
  [
    /(已购买|已经买|买了|已经发生|已观看|已读完|看完了|读完了|去过了)/,
    { category: "watch", reason: "已经发生 / 完成", label: "事件" },
  ],
  [
    /(包装设计|设计.{0,4}讨论|审美|风格.{0,4}喜欢|参考.{0,4}设计|视觉.{0,4}储备|moodboard|配色|颜色好看|好看)/,
    { category: "inspiration", reason: "设计 / 审美储备", label: "灵感" },
  ],
  [/(兴趣|玄学|这种知识|是知识|算是.{0,4}知识|想了解|科普)/, { category: "reference", reason: "知识 / 兴趣库", label: "知识" }],
];

/** A better category for a todo shot, read from the user's note and the caption. */
export function suggestCategory(note: string, caption: string): Suggestion | null {
  const text = (note + " " + caption).toLowerCase();
  for (const [re, s] of SUGGESTIONS) if (re.test(text)) return s;
  return null;
}

export const MOVE_CHOICES: { key: string; label: string; hint: string }[] = [
  { key: "inspiration", label: "灵感", hint: "包装/设计/审美" },
  { key: "reference", label: "知识", hint: "概念 / 兴趣" },
  { key: "portfolio", label: "我的作品", hint: "自己做的项目" },
  { key: "watch", label: "事件", hint: "已发生 / 已购买" },
  { key: "media", label: "想看想听", hint: "影视 / 动漫 / 音乐" },
  { key: "book", label: "想读", hint: "推荐 / 书单" },
  { key: "noise", label: "🗑 删", hint: "误操作" },
];

// ---- lightbox geometry ------------------------------------------------------

export const MIN_REGION = 0.02;
export const TOO_SMALL_HINT_ABOVE = 0.005;

export interface Drag {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export function dragRect(d: Drag): { x: number; y: number; w: number; h: number } {
  return { x: Math.min(d.x0, d.x1), y: Math.min(d.y0, d.y1), w: Math.abs(d.x1 - d.x0), h: Math.abs(d.y1 - d.y0) };
}

export function clamp01(v: number): number {
  return Math.min(1, Math.max(0, v));
}

/** Pointer position as fractions of a rectangle on screen, each kept within 0..1. */
export function fractionsIn(rect: { left: number; top: number; width: number; height: number }, x: number, y: number) {
  return {
    fx: clamp01((x - rect.left) / (rect.width || 1)),
    fy: clamp01((y - rect.top) / (rect.height || 1)),
  };
}

export interface Zoom {
  s: number;
  x: number;
  y: number;
}
export const REST: Zoom = { s: 1, x: 0, y: 0 };

/** One wheel event over the image: pinch (Control) zooms, otherwise pans while zoomed. */
export function wheeled(z: Zoom, e: { ctrlKey: boolean; deltaX: number; deltaY: number }): Zoom {
  if (e.ctrlKey) {
    const s = Math.min(4, Math.max(1, z.s * (1 - 0.012 * e.deltaY)));
    return s <= 1.02 ? REST : { ...z, s };
  }
  if (z.s <= 1) return z;
  return { s: z.s, x: z.x - e.deltaX, y: z.y - e.deltaY };
}

/** The footer: position, count, date and size. */
export function footerText(
  index: number,
  count: number,
  date: string,
  item: { width: number; height: number },
  natural: { w: number; h: number } | null,
): string {
  let text = `${index + 1} / ${count} · ${date.slice(0, 16).replace("T", " ")}`;
  if (item.width && item.height) text += ` · ${item.width}×${item.height}`;
  else if (natural) text += ` · ${natural.w}×${natural.h}`;
  return text;
}

export function regionNumber(id: string): string {
  return id.startsWith("r") ? id.slice(1) : id;
}

/** The region's own part of the image, as a background box. */
export function regionPreview(r: Pick<RegionView, "x" | "y" | "w" | "h">, natural: { w: number; h: number }) {
  const ratio = (r.w * natural.w) / Math.max(1, r.h * natural.h);
  const pos = (u: number, f: number) => (f >= 0.9999 ? 0 : (u / (1 - f)) * 100);
  return {
    aspectRatio: ratio,
    maxWidth: `${11 * ratio}rem`,
    backgroundSize: `${100 / r.w}% ${100 / r.h}%`,
    backgroundPosition: `${pos(r.x, r.w)}% ${pos(r.y, r.h)}%`,
  };
}
