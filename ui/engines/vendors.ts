// The AI vendors the engines page and the first-run wizard offer: their
// public addresses, names and key forms, and the preset tables built on them.
// Every vendor address of the UI lives in this module.
import type { ProviderCfg } from "../kit/commands";
import type { DomesticKey, OverseasVendor, ProviderPreset } from "../shell/hosted";

export const VENDOR_URLS = {
  deepseekDomain: "deepseek.com",
  deepseekAnthropic: "https://api.deepseek.com/anthropic",
  dashscopeOpenAI: "https://dashscope.aliyuncs.com/compatible-mode/v1",
  openaiApi: "https://api.openai.com/v1",
  geminiOpenAI: "https://generativelanguage.googleapis.com/v1beta/openai",
  anthropicKeys: "https://console.anthropic.com/settings/keys",
  openaiKeys: "https://platform.openai.com/api-keys",
  geminiKeys: "https://aistudio.google.com/apikey",
  deepseekKeys: "https://platform.deepseek.com/api_keys",
  dashscopeKeys: "https://bailian.console.aliyun.com/?apiKey=1",
  bochaSite: "open.bochaai.com",
  tavilySite: "tavily.com",
} as const;

export type Vendor = "anthropic" | "deepseek" | "qwen" | "gemini" | "custom";

export const VENDOR_NAMES: Record<Vendor, string> = {
  anthropic: "Anthropic",
  deepseek: "DeepSeek",
  qwen: "千问",
  gemini: "Gemini",
  custom: "自定义",
};

export const KEY_PLACEHOLDERS: Record<Vendor, string> = {
  anthropic: "sk-ant-…",
  deepseek: "sk-…",
  qwen: "sk-…",
  gemini: "AIza…",
  custom: "API key",
};

export const EMPTY_PROVIDER: ProviderCfg = { kind: "", base_url: "", api_key: "", model: "" };

function provider(kind: string, base_url = "", model = ""): ProviderCfg {
  return { kind, base_url, api_key: "", model };
}

const DEEPSEEK = provider("anthropic_compat", VENDOR_URLS.deepseekAnthropic, "deepseek-flash");
const QWEN = provider("openai_compat", VENDOR_URLS.dashscopeOpenAI, "qwen-vl-max");
const CUSTOM = provider("openai_compat");

function preset(id: string, name: string, tooltip: string, settings: ProviderCfg): ProviderPreset {
  return { id, name, tooltip, settings };
}

export const CUSTOM_PRESET = "custom";

export const classifyPresets: ProviderPreset[] = [
  preset("anthropic", "Anthropic Haiku", "现任 · 基线 70%", EMPTY_PROVIDER),
  preset("deepseek", "DeepSeek 看图", "国内默认 · 66.8% · ¥0.0035/张 · 和研究共用一把 key", DEEPSEEK),
  preset("qwen", "千问 VL-Max", "66.1% · ¥0.013/张 · tool 簇最强", QWEN),
  preset(CUSTOM_PRESET, "自定义", "任意 OpenAI 兼容端点", CUSTOM),
];

export const researchPresets: ProviderPreset[] = [
  preset("anthropic", "Sonnet + 搜索", "现任 · 搜索最深", EMPTY_PROVIDER),
  preset("gemini", "Gemini 3.6 Flash", "盲测 31:1 · 成本 1/12", provider("gemini", "", "gemini-3.6-flash")),
  preset("deepseek", "DeepSeek 看图 + 联网", "国产默认 · 一把 key · 看真图 · 空闲时段每次 ≈ ¥0.02", DEEPSEEK),
  preset(CUSTOM_PRESET, "自定义", "OpenAI 兼容 + 搜索编排", CUSTOM),
];

const OPENAI = provider("openai_compat", VENDOR_URLS.openaiApi, "gpt-5.6-luna");

export const overseasVendors: OverseasVendor[] = [
  {
    id: "anthropic",
    name: "Anthropic",
    keyPage: VENDOR_URLS.anthropicKeys,
    keyForm: KEY_PLACEHOLDERS.anthropic,
    cost: "每天 50 张 ≈ ¥1.6",
    classify: null,
    research: null,
  },
  {
    id: "openai",
    name: "ChatGPT",
    keyPage: VENDOR_URLS.openaiKeys,
    keyForm: "sk-…",
    cost: "每天 50 张 ≈ ¥0.75",
    classify: OPENAI,
    research: OPENAI,
  },
  {
    id: "gemini",
    name: "Gemini",
    keyPage: VENDOR_URLS.geminiKeys,
    keyForm: KEY_PLACEHOLDERS.gemini,
    cost: "每天 50 张 ≈ ¥0.5",
    classify: provider("openai_compat", VENDOR_URLS.geminiOpenAI, "gemini-3.6-flash"),
    research: provider("gemini", "", "gemini-3.6-flash"),
  },
];

export const domesticKeys: DomesticKey[] = [
  {
    id: "deepseek",
    placeholder: "DeepSeek key · 分类和研究都用它",
    keyPage: VENDOR_URLS.deepseekKeys,
    settings: DEEPSEEK,
    success: "key 可用 · 每天 50 张 ≈ ¥0.18,每次研究 ≈ ¥0.02",
  },
  {
    id: "qwen",
    placeholder: "千问 key · 选填(填了就用千问分类)",
    keyPage: VENDOR_URLS.dashscopeKeys,
    settings: QWEN,
    success: "key 可用 · 每天 50 张 ≈ ¥0.65",
  },
];

export const SEARCH_SERVICES = [
  {
    kind: "bocha",
    name: "博查",
    field: "bocha_api_key",
    source: "中文主题",
    placeholder: `博查 key · ${VENDOR_URLS.bochaSite}`,
  },
  {
    kind: "tavily",
    name: "Tavily",
    field: "tavily_api_key",
    source: "海外主题",
    placeholder: `Tavily key · ${VENDOR_URLS.tavilySite} · 免费 1000 次/月`,
  },
] as const;
