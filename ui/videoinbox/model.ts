// What the video inbox card derives from the back end's answers: the to-talk
// list and its groups, how a seed and a failed link are labelled, and the
// opening line the deep-chat button copies.
import type { VideoProgress, VideoSeed } from "../kit/commands";

export const UNGROUPED = "未归类";

export function isReady(seed: VideoSeed): boolean {
  return seed.status === "ready";
}

/** The seed's group: its first project, or "未归类" without one. */
export function seedGroup(seed: VideoSeed): string {
  return seed.projects.length > 0 ? seed.projects[0].name : UNGROUPED;
}

export interface Group {
  name: string;
  count: number;
}

/** The groups of the ready seeds, largest first; ties in order of first appearance. */
export function groupsOf(ready: VideoSeed[]): Group[] {
  const groups: Group[] = [];
  for (const seed of ready) {
    const name = seedGroup(seed);
    const g = groups.find((x) => x.name === name);
    if (g) g.count += 1;
    else groups.push({ name, count: 1 });
  }
  return groups.map((g, i) => ({ g, i })).sort((a, b) => b.g.count - a.g.count || a.i - b.i).map((x) => x.g);
}

const MACHINE_TITLE = /^(?:\d{8,}|无标题)(?:-\d+)?$/;

/** A title the run made up (digits, or untitled) gives way to the caption. */
export function displayTitle(seed: VideoSeed): string {
  return MACHINE_TITLE.test(seed.title) && seed.caption !== "" ? seed.caption : seed.title;
}

/** The platform a link belongs to, for the failed list and the detail's meta line. */
export function platformLabel(url: string): string {
  const u = url.toLowerCase();
  if (u.includes("douyin")) return "抖音";
  if (u.includes("xhslink") || u.includes("xiaohongshu")) return "小红书";
  if (u.includes("bilibili") || u.includes("b23.tv")) return "B站";
  return "";
}

/** The link without its leading web scheme and "://". */
export function withoutScheme(url: string): string {
  return url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
}

/** The failure without the tags the run and the service put before it. */
export function failureText(error: string): string {
  return error.replace(/^(?:\[失败\]\s*|转译失败:)+/, "");
}

export function progressLine(p: VideoProgress): string {
  const at = `${p.done + 1}/${p.total}`;
  if (p.stage === "transcribe") return "转译中 " + at;
  return "分类中 " + at + (p.title ? " · " + p.title : "");
}

/** The date on a row: the saved-at stamp (else the creation date) without its year. */
export function rowDate(seed: VideoSeed): string {
  return [...(seed.saved_at || seed.created)].slice(5).join("");
}

/** The folder a chat about the card is opened in: its folder's parent (the vault for Videos/). */
export function workingFolder(filePath: string): string {
  const dir = filePath.slice(0, Math.max(0, filePath.lastIndexOf("/")));
  return dir.slice(0, Math.max(0, dir.lastIndexOf("/")));
}

export function deepChatLine(filePath: string): string {
  return '深聊这条视频:先读 "' + filePath + '"(规则见同目录 AGENTS.md)。我的关注点:';
}

export function charCount(text: string): number {
  return [...text].length;
}
