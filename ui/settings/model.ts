// The settings dialog's fixed tables and the pure rules behind its controls.
import type { ProviderCfg } from "../kit/commands";
import type { CardSpec } from "../desktop/registry";

export type PageId = "general" | "sources" | "desktop" | "apps" | "taxonomy" | "engines" | "about";

export const PAGES: { id: PageId; title: string; icon: string }[] = [
  { id: "general", title: "通用", icon: "◍" },
  { id: "sources", title: "数据源", icon: "◫" },
  { id: "desktop", title: "桌面卡片", icon: "▦" },
  { id: "apps", title: "应用管理", icon: "◰" },
  { id: "taxonomy", title: "分类", icon: "◈" },
  { id: "engines", title: "AI 引擎", icon: "◇" },
  { id: "about", title: "关于", icon: "◌" },
];

export function pageOrDefault(id: string | undefined): PageId {
  return PAGES.find((p) => p.id === id)?.id ?? "general";
}

export const EMPTY_PROVIDER: ProviderCfg = { kind: "", base_url: "", api_key: "", model: "" };

/** The OS name the interface shows: an empty name reads "Xx"; blanks stay blank. */
export function osNamePreview(userName: string): string {
  return "界面显示为「" + (userName === "" ? "Xx" : userName.trim()) + "OS」";
}

/** The folder list after adding a picked path, or null when nothing changes. */
export function withFolder(folders: string[], picked: string | null): string[] | null {
  if (picked === null || folders.includes(picked)) return null;
  return [...folders, picked];
}

/** Topics typed as one text: split at "、", "," and "，", trimmed, blanks dropped. */
export function splitTopics(text: string): string[] {
  return text
    .split(/[、,，]/)
    .map((t) => t.trim())
    .filter((t) => t !== "");
}

export const TOPICS_SEPARATOR = "、";

const APP_NAMES: Record<string, string> = {
  core: "系统",
  veskshots: "VeskShots(截图消化)",
  "video-inbox": "视频收件箱",
  subscriptions: "订阅管理",
  "research-board": "投研看板",
  kitra: "Vesk厨",
  "vesk-manager": "Vesk总管",
};

export interface AppLine {
  appId: string;
  name: string;
  note: string;
}

/** One line per app of the registry, in order of first appearance, with its first non-empty note. */
export function appLines(registry: CardSpec[]): AppLine[] {
  const lines: AppLine[] = [];
  for (const card of registry) {
    let line = lines.find((l) => l.appId === card.appId);
    if (!line) {
      line = { appId: card.appId, name: APP_NAMES[card.appId] ?? card.appId, note: "" };
      lines.push(line);
    }
    if (line.note === "" && card.note) line.note = card.note;
  }
  return lines;
}
