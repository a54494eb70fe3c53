// The first-run wizard's fixed tables and the pure rules behind its steps.
import type { AppConfig, HealthItem, ProviderCfg, ScanSummary } from "../kit/commands";
import { isApplePlatform } from "../kit/keys";
import { systemName } from "../desktop/DesktopHome";
import { domesticKeys, overseasVendors } from "../engines/vendors";

export const STEPS: { label: string; heading: string }[] = [
  { label: "截图来源", heading: "截图从哪来?" },
  { label: "落库位置", heading: "消化好的知识放哪?" },
  { label: "分类", heading: "VeskShots 截图分类" },
  { label: "AI 引擎", heading: "选你的 AI 引擎" },
  { label: "检查", heading: "看看链路通不通" },
];

export const CLUSTER_STEP = 2;
export const ENGINE_STEP = 3;
export const CHECK_STEP = 4;

/** Leaving the cluster step forward needs at least one cluster; every other move is free. */
export function gateBlocks(from: number, to: number, clusterCount: number | null): boolean {
  return from === CLUSTER_STEP && to > CLUSTER_STEP && clusterCount === 0;
}

/**
 * The vault a new user starts with: "<name>OS Vault" beside the configured
 * folder. A folder without any slash keeps its whole text as the parent; one
 * that is a single name under the root has no parent and stays as it is.
 */
export function defaultVault(config: AppConfig): string {
  const parent = config.vault_dir.replace(/\/[^/]*$/, "");
  if (parent === "") return config.vault_dir;
  return parent + "/" + systemName(config) + " Vault";
}

/** A picked vault folder without its trailing slash; the root stays the root. */
export function pickedVault(path: string): string {
  return path.length > 1 && path.endsWith("/") ? path.slice(0, -1) : path;
}

/** The screenshot folder as shown to the user: the home part written "~". */
export function homeTilde(path: string): string {
  return path.replace(/^\/(Users|home)\/[^/]+/, "~");
}

export const OLD_FILES_NOTE = "被动扫描只看最近 90 天的文件 —— 想导入更早的,把它们复制/改动一下再扫";

export interface ScanMessage {
  text: string;
  warn: boolean;
}

/** What the user does about a folder that cannot be read: the Mac's privacy settings, elsewhere its permissions. */
function unreadableFix(): string {
  return isApplePlatform()
    ? "到 系统设置 › 隐私与安全性 › 文件与文件夹 里允许 VeskOS 访问"
    : "检查文件夹还在不在,以及你的账户有没有读它的权限";
}

/** What "⚡ 试扫一下" tells about one scan. */
export function scanMessage(s: ScanSummary): ScanMessage {
  if (s.unreadable.length > 0) {
    return {
      text: "读不到:" + s.unreadable.join(";") + " —— " + unreadableFix(),
      warn: true,
    };
  }
  const parts = ["发现 " + s.scanned + " 张图", "新导入 " + s.imported + " 张"];
  if (s.skipped_dup !== 0) parts.push(s.skipped_dup + " 张已见过");
  if (s.skipped_old !== 0) parts.push(s.skipped_old + " 张超过 90 天没看");
  return { text: parts.join(" · "), warn: s.imported === 0 && s.skipped_old !== 0 };
}

export function scanFailure(error: string): ScanMessage {
  return { text: "扫描失败:" + error, warn: true };
}

export type Region = "overseas" | "domestic";

/** The engine choice of the AI step; the Anthropic key lives in the working copy itself. */
export interface EngineChoice {
  region: Region;
  vendor: string;
  overseasKeys: Record<string, string>;
  domesticKeys: Record<string, string>;
}

export const INITIAL_ENGINE: EngineChoice = {
  region: "overseas",
  vendor: "anthropic",
  overseasKeys: { openai: "", gemini: "" },
  domesticKeys: { deepseek: "", qwen: "" },
};

const withKey = (p: ProviderCfg, api_key: string): ProviderCfg => ({ ...p, api_key });

function domestic(id: string) {
  return domesticKeys.find((d) => d.id === id)!;
}

/** The settings the final save stores: the working copy, onboarded, with the chosen engine's providers. */
export function finalConfig(work: AppConfig, choice: EngineChoice): AppConfig {
  const next: AppConfig = { ...work, onboarded: true };
  if (choice.region === "domestic") {
    const deepseek = withKey(domestic("deepseek").settings, choice.domesticKeys.deepseek ?? "");
    const qwenKey = choice.domesticKeys.qwen ?? "";
    next.classify_provider = qwenKey !== "" ? withKey(domestic("qwen").settings, qwenKey) : deepseek;
    next.research_provider = deepseek;
    return next;
  }
  const vendor = overseasVendors.find((v) => v.id === choice.vendor);
  if (vendor?.classify && vendor.research) {
    const key = choice.overseasKeys[vendor.id] ?? "";
    next.classify_provider = withKey(vendor.classify, key);
    next.research_provider = withKey(vendor.research, key);
  }
  return next;
}

export interface FixRow {
  sources: boolean;
  vault: boolean;
}

const SOURCE_KEYS = new Set(["photos", "folders", "sources"]);

/** The "想改的话:" row after a check, or null when everything passed (or it still runs). */
export function fixRow(items: HealthItem[], running: boolean, error: string | null): FixRow | null {
  if (running) return null;
  if (error === null && items.every((i) => i.status === "ok" || i.status === "info")) return null;
  return {
    sources: items.some((i) => SOURCE_KEYS.has(i.key)),
    vault: items.some((i) => i.key === "vault" && i.status !== "ok"),
  };
}

export function enterLabel(config: AppConfig): string {
  return "进入 " + systemName(config) + " →";
}
