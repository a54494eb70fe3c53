// The two engine slots (classification and research) of the settings' working
// copy: which vendor each one uses, which key it shares, which preset chip it
// shows, and what choosing a chip writes.
import type { AppConfig, ProviderCfg } from "../kit/commands";
import type { ProviderPreset } from "../shell/hosted";
import { CUSTOM_PRESET, EMPTY_PROVIDER, VENDOR_NAMES, VENDOR_URLS, type Vendor } from "./vendors";

export const SLOTS = [
  { field: "classify_provider", label: "分类" },
  { field: "research_provider", label: "研究" },
] as const;

export type SlotField = (typeof SLOTS)[number]["field"];

/** A slot's setting in the working copy; a missing one is the official engine. */
export function slotOf(config: AppConfig, field: SlotField): ProviderCfg {
  return config[field] ?? EMPTY_PROVIDER;
}

export function vendorOf(p: ProviderCfg): Vendor {
  if (p.kind === "" || p.kind === "anthropic") return "anthropic";
  if (p.kind === "gemini") return "gemini";
  // Host names are case-insensitive; a pasted upper-case address is still the same vendor.
  const url = p.base_url.toLowerCase();
  if (url.includes(VENDOR_URLS.deepseekDomain)) return "deepseek";
  if (url.includes("dashscope")) return "qwen";
  return "custom";
}

/** Two slots with the same identity share one key. */
export function keyIdentity(p: ProviderCfg): string {
  const v = vendorOf(p);
  return v === "custom" ? "custom:" + p.base_url : v;
}

/** The id of the chip a slot shows. */
export function selectedPresetId(value: ProviderCfg, presets: ProviderPreset[]): string {
  if (value.kind === "") return presets[0]?.id ?? CUSTOM_PRESET;
  const hit = presets.find(
    (p) => p.settings.kind === value.kind && (p.settings.model === "" || p.settings.model === value.model),
  );
  return hit?.id ?? CUSTOM_PRESET;
}

/** The slot's new setting when the user picks `preset`; the key follows the key identity. */
export function choosePreset(
  preset: ProviderPreset,
  presets: ProviderPreset[],
  value: ProviderCfg,
  other: ProviderCfg,
): ProviderCfg {
  if (preset.id === presets[0]?.id) return { ...EMPTY_PROVIDER };
  const next: ProviderCfg = { ...EMPTY_PROVIDER, ...preset.settings, api_key: "" };
  const identity = keyIdentity(next);
  if (keyIdentity(value) === identity) next.api_key = value.api_key;
  else if (keyIdentity(other) === identity && vendorOf(next) !== "anthropic") next.api_key = other.api_key;
  return next;
}

export type KeyState = "ok" | "missing" | "idle";

/** One key row for the slots that share a key other than Anthropic's. */
export interface VendorKeyRow {
  identity: string;
  name: string;
  vendor: Vendor;
  key: string;
  state: KeyState;
  source: string;
  slots: SlotField[];
  labels: string[];
}

/** The address's host, the way the custom row names its source. */
export function customSource(baseUrl: string): string {
  return baseUrl.replace(/^https?:\/\//i, "").split("/")[0] || "未填地址";
}

/** One row per distinct key identity among the non-Anthropic slots, classification first. */
export function vendorKeyRows(config: AppConfig): VendorKeyRow[] {
  const rows: VendorKeyRow[] = [];
  for (const { field, label } of SLOTS) {
    const p = slotOf(config, field);
    const vendor = vendorOf(p);
    if (vendor === "anthropic") continue;
    const identity = keyIdentity(p);
    let row = rows.find((r) => r.identity === identity);
    if (!row) {
      row = {
        identity,
        vendor,
        name: VENDOR_NAMES[vendor],
        key: "",
        state: "missing",
        source: vendor === "custom" ? customSource(p.base_url) : "设置里填的",
        slots: [],
        labels: [],
      };
      rows.push(row);
    }
    row.slots.push(field);
    row.labels.push(label);
    if (row.key === "" && p.api_key !== "") {
      row.key = p.api_key;
      row.state = "ok";
    }
  }
  return rows;
}

/** The patch that writes one key into every slot of a row, keeping their other fields. */
export function rowKeyPatch(config: AppConfig, row: VendorKeyRow, key: string): Partial<AppConfig> {
  const patch: Partial<AppConfig> = {};
  for (const field of row.slots) patch[field] = { ...slotOf(config, field), api_key: key };
  return patch;
}

/** Labels of the slots that run on the official Anthropic engine. */
export function anthropicLabels(config: AppConfig): string[] {
  return SLOTS.filter(({ field }) => vendorOf(slotOf(config, field)) === "anthropic").map((s) => s.label);
}

/** The last four characters of a key, as the key status reports its tail. */
export function keyTail(key: string): string {
  return Array.from(key).slice(-4).join("");
}
