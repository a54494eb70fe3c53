// Fixed tables of the taxonomy views and the pure helpers built on them.
import type { ClusterRecord } from "../shell/hosted";

/** Colours handed to new clusters in turn. */
export const COLOR_ROTATION = ["bg-sky", "bg-mint", "bg-blush", "bg-butter", "bg-peach", "bg-lilac", "bg-pebble"];

/** The colour of a cluster added to a list of `loaded` clusters (archived ones counted). */
export function rotationColor(loaded: number): string {
  return COLOR_ROTATION[loaded % COLOR_ROTATION.length];
}

const TAGS = new Map([
  ["tool", "Tools"],
  ["media", "Media"],
  ["watch", "Watch"],
  ["reference", "Reference"],
  ["investing", "Investing"],
  ["inspiration", "Inspiration"],
  ["portfolio", "Portfolio"],
  ["book", "Books"],
  ["noise", "Noise"],
]);

/** The English tag shown beside a built-in cluster; custom clusters have none. */
export function builtinTag(c: { id: string; builtin: boolean }): string | undefined {
  return c.builtin ? TAGS.get(c.id) : undefined;
}

/** What every view shows until the back end has answered, or when it enables nothing. */
export const FALLBACK_CLUSTERS: readonly ClusterRecord[] = Object.freeze([
  { key: "tool", label: "待研究工具", emoji: "🧪", color: "bg-sky", hint: "想试一试 / 想深挖的 app·网页·书" },
  { key: "media", label: "想看想听", emoji: "🎬", color: "bg-blush", hint: "影视·动漫·音乐·演出" },
  { key: "watch", label: "待看 / 关注", emoji: "👀", color: "bg-lilac", hint: "事件·新闻·活动的提醒" },
  { key: "reference", label: "参考资料", emoji: "📚", color: "bg-mint", hint: "想沉淀的知识·方法论·教程" },
  { key: "investing", label: "投研 / 股票", emoji: "📈", color: "bg-butter", hint: "个股·研报·行情·投研主题" },
  { key: "inspiration", label: "灵感", emoji: "🎨", color: "bg-peach", hint: "纯视觉灵感·美学·配色" },
  { key: "portfolio", label: "我的作品", emoji: "🏗", color: "bg-lilac", hint: "自己做的项目·作品记录·上线截图" },
  { key: "book", label: "想读的书", emoji: "📖", color: "bg-butter", hint: "推荐·书单·封面·想读" },
  { key: "noise", label: "无关", emoji: "🗑", color: "bg-pebble", hint: "无关·广告·游戏帧" },
]);

/** Older category names still found in classifications, and the cluster each stands for. */
export const LEGACY_CATEGORIES = new Map([
  ["knowledge", "reference"],
  ["watchlist", "investing"],
  ["kitra", "portfolio"],
]);

export const DEFAULT_EMOJI = "🗂";

const EMOJI_RULES: [string[], string][] = [
  [["游戏", "game", "steam", "switch", "主机"], "🎮"],
  [["健身", "运动", "跑步", "fitness", "gym", "瑜伽"], "💪"],
  [["菜", "食谱", "做饭", "美食", "cook", "recipe", "餐"], "🍳"],
  [["旅行", "旅游", "travel", "出行", "机票", "酒店"], "✈️"],
  [["音乐", "歌", "music"], "🎵"],
  [["房", "家居", "装修", "home", "house"], "🏠"],
  [["钱", "理财", "记账", "财务", "money", "budget", "消费"], "💰"],
  [["宠物", "猫", "狗", "pet"], "🐾"],
  [["植物", "种植", "种花", "养花", "园艺", "花草", "多肉", "plant", "garden"], "🌱"],
  [["论文", "学术", "paper", "研究", "文献"], "📄"],
  [["电影", "剧", "番", "anime", "movie"], "🎬"],
  [["车", "汽车", "car"], "🚗"],
  [["穿搭", "衣", "时尚", "fashion", "outfit", "婚纱", "礼服", "裙", "服装", "dress"], "👗"],
  [["健康", "医", "药", "health"], "🩺"],
  [["工作", "job", "简历", "面试", "career"], "💼"],
  [["摄影", "相机", "photo", "camera"], "📷"],
  [["设计", "design", "ui", "ux"], "🎨"],
  [["代码", "编程", "code", "dev", "开发"], "💻"],
  [["孩子", "育儿", "baby", "亲子"], "🧸"],
  [["文具", "手帐", "手账", "钢笔", "stationery", "journal"], "📒"],
  [["学习", "课程", "course", "learn", "笔记"], "📚"],
];

/** The emoji preselected for a new cluster of this name. */
export function guessEmoji(name: string): string {
  const lower = name.toLowerCase();
  for (const [words, emoji] of EMOJI_RULES) if (words.some((w) => lower.includes(w))) return emoji;
  return DEFAULT_EMOJI;
}

const EMOJI_PALETTE = [
  "🗂", "👗", "📒", "🎨", "📷", "🎮", "🎬", "🎵", "📚", "💪", "🍳",
  "✈️", "🏠", "💰", "🐾", "🌱", "💻", "💼", "🩺", "🧸", "🚗", "📄",
];

/** The options of an emoji selector: the current emoji, the guess for the label, then the palette. */
export function emojiChoices(current: string, label?: string): string[] {
  const all = [current, ...(label ? [guessEmoji(label)] : []), ...EMOJI_PALETTE];
  return [...new Set(all)];
}

const EDGE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

/** Unicode white space (the ideographic space included) cut from both ends, as the back end trims. */
export function trimSpace(text: string): string {
  return text.replace(EDGE_SPACE, "");
}
