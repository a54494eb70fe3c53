// Cluster lists as the back end answers them, for the taxonomy tests.
import type { ClusterInfo } from "../kit/commands";

const TABLE: [string, string, string, string][] = [
  ["tool", "想试的工具", "🧪", "bg-sky"],
  ["media", "想看想听", "🎬", "bg-blush"],
  ["watch", "待看事件", "👀", "bg-lilac"],
  ["reference", "知识沉淀", "📚", "bg-mint"],
  ["investing", "投研关注", "📈", "bg-butter"],
  ["inspiration", "灵感", "🎨", "bg-peach"],
  ["portfolio", "我的作品", "🏗", "bg-lilac"],
  ["book", "想读的书", "📖", "bg-butter"],
  ["noise", "无关", "🗑", "bg-pebble"],
];

/** The nine built-ins, all enabled and unchanged, with `changes` applied by id. */
export function builtins(changes: Record<string, Partial<ClusterInfo>> = {}): ClusterInfo[] {
  return TABLE.map(([id, label, emoji, color]) => ({
    id,
    label,
    emoji,
    color,
    hint: `${id} hint`,
    drawer_file: id === "noise" ? null : `${id}.md`,
    default_label: label,
    renamed: false,
    builtin: true,
    enabled: true,
    deletable: id !== "noise",
    ...changes[id],
  }));
}

export function custom(id: string, label: string, more: Partial<ClusterInfo> = {}): ClusterInfo {
  return {
    id,
    label,
    emoji: "🗂",
    color: "bg-pebble",
    hint: "",
    drawer_file: `Custom/${label}.md`,
    default_label: label,
    renamed: false,
    builtin: false,
    enabled: true,
    deletable: true,
    ...more,
  };
}
