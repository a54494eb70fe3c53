import { describe, expect, it } from "vitest";
import type { AppConfig, ProviderCfg } from "../kit/commands";
import { keyErrorHint } from "./keyErrorHint";
import { anthropicNote, keySourceLabel } from "./KeyList";
import { choosePreset, keyIdentity, rowKeyPatch, selectedPresetId, vendorKeyRows, vendorOf } from "./slots";
import { classifyPresets, domesticKeys, overseasVendors, researchPresets, VENDOR_URLS } from "./vendors";

const cfg = (kind: string, base_url = "", model = "", api_key = ""): ProviderCfg => ({ kind, base_url, api_key, model });
const DEEPSEEK = (key = "") => cfg("anthropic_compat", VENDOR_URLS.deepseekAnthropic, "deepseek-flash", key);
const QWEN = (key = "") => cfg("openai_compat", VENDOR_URLS.dashscopeOpenAI, "qwen-vl-max", key);
const config = (classify?: ProviderCfg, research?: ProviderCfg) =>
  ({ classify_provider: classify, research_provider: research }) as unknown as AppConfig;
const preset = (list: typeof classifyPresets, id: string) => list.find((p) => p.id === id)!;

describe("engine slots", () => {
  it.each([
    [cfg(""), "anthropic", "anthropic"],
    [cfg("anthropic", "https://x", "m"), "anthropic", "anthropic"],
    [cfg("gemini", "", "gemini-3.6-flash"), "gemini", "gemini"],
    [cfg("openai_compat", "https://API.DeepSeek.com/v1"), "deepseek", "deepseek"],
    [cfg("openai_compat", "https://dashscope-intl.aliyuncs.com/compatible-mode/v1"), "qwen", "qwen"],
    [cfg("openai_compat", "https://llm.example.org/v1"), "custom", "custom:https://llm.example.org/v1"],
    [cfg("anthropic_compat", ""), "custom", "custom:"],
  ])("%o is vendor %s with key identity %s", (p, vendor, identity) => {
    expect(vendorOf(p)).toBe(vendor);
    expect(keyIdentity(p)).toBe(identity);
  });

  it.each([
    [cfg("", "", "gpt-x"), "anthropic", "anthropic"],
    [DEEPSEEK(), "deepseek", "deepseek"],
    [QWEN(), "qwen", "custom"],
    [cfg("openai_compat", "https://x/v1", "gpt-5.6-luna"), "custom", "custom"],
    [cfg("gemini", "", "gemini-3.6-flash"), "custom", "gemini"],
    [cfg("gemini", "", "gemini-other"), "custom", "custom"],
    [cfg("anthropic"), "custom", "custom"],
  ])("%o shows chip %s among classification and %s among research presets", (p, c, r) => {
    expect(selectedPresetId(p, classifyPresets)).toBe(c);
    expect(selectedPresetId(p, researchPresets)).toBe(r);
  });

  it.each([
    ["the official chip empties the slot and drops its key", DEEPSEEK("sk-a"), DEEPSEEK("sk-a"), "anthropic", cfg("")],
    ["DeepSeek takes the research slot's DeepSeek key", cfg(""), DEEPSEEK("sk-r"), "deepseek", DEEPSEEK("sk-r")],
    ["the slot's own key wins when it has the same identity", DEEPSEEK("sk-own"), DEEPSEEK("sk-r"), "deepseek", DEEPSEEK("sk-own")],
    ["another vendor starts without a key", DEEPSEEK("sk-a"), DEEPSEEK("sk-r"), "qwen", QWEN()],
    ["custom shares only with a custom slot of the same address", QWEN("sk-q"), cfg("openai_compat", "", "", "sk-c"), "custom", cfg("openai_compat", "", "", "sk-c")],
    ["custom does not take the key of a custom slot elsewhere", QWEN("sk-q"), cfg("openai_compat", "https://x/v1", "", "sk-c"), "custom", cfg("openai_compat")],
  ])("choosing a classification chip: %s", (_, value, other, id, expected) => {
    expect(choosePreset(preset(classifyPresets, id), classifyPresets, value, other)).toEqual(expected);
  });

  it("a Gemini research chip keeps the model of the preset and shares no key with DeepSeek", () => {
    const next = choosePreset(preset(researchPresets, "gemini"), researchPresets, DEEPSEEK("sk-r"), DEEPSEEK("sk-c"));
    expect(next).toEqual(cfg("gemini", "", "gemini-3.6-flash"));
  });

  it("two slots with one identity make one row whose edit writes both slots", () => {
    const c = config(DEEPSEEK(""), DEEPSEEK("sk-research"));
    const rows = vendorKeyRows(c);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ name: "DeepSeek", key: "sk-research", state: "ok", source: "设置里填的", labels: ["分类", "研究"] });
    expect(rowKeyPatch(c, rows[0], "sk-new")).toEqual({
      classify_provider: DEEPSEEK("sk-new"),
      research_provider: DEEPSEEK("sk-new"),
    });
  });

  it("distinct identities make one row each, in slot order, with a custom row named by its host", () => {
    const rows = vendorKeyRows(config(QWEN(), cfg("openai_compat", "https://llm.example.org/v1", "m", "k")));
    expect(rows.map((r) => [r.name, r.state, r.source, r.labels])).toEqual([
      ["千问", "missing", "设置里填的", ["分类"]],
      ["自定义", "ok", "llm.example.org", ["研究"]],
    ]);
    expect(vendorKeyRows(config(cfg("openai_compat"), undefined)).map((r) => r.source)).toEqual(["未填地址"]);
    expect(vendorKeyRows(config(undefined, cfg("")))).toEqual([]);
  });

  it("the wizard's tables carry the fixed paths of each vendor's endpoint", () => {
    const paths = [...overseasVendors.flatMap((v) => [v.classify, v.research]), ...domesticKeys.map((d) => d.settings)]
      .filter((p): p is ProviderCfg => p !== null && p.base_url !== "")
      .map((p) => new URL(p.base_url).pathname);
    expect(paths).toEqual(["/v1", "/v1", "/v1beta/openai", "/anthropic", "/compatible-mode/v1"]);
    expect(vendorOf(domesticKeys[0].settings)).toBe("deepseek");
    expect(vendorOf(domesticKeys[1].settings)).toBe("qwen");
  });
});

describe("key error hints", () => {
  it.each([
    ["API invalid_request_error: Your credit balance is too low", "账户余额不足 —— 去对应平台的控制台充值后再测"],
    ["API error: Arrearage", "账户余额不足 —— 去对应平台的控制台充值后再测"],
    ["API authentication_error: invalid x-api-key", "这个 key 不对 —— 检查是否复制完整、有没有多余空格,或是不是填了别家平台的 key"],
    ["HTTP 401 from server", "这个 key 不对 —— 检查是否复制完整、有没有多余空格,或是不是填了别家平台的 key"],
    ["API error: Too Many Requests", "请求太频繁 —— 等一分钟再试"],
    ["API error: The model `x` does not exist", "模型名不对,或这个 key 没有该模型的权限"],
    ["API error: model\nnot found", "模型名不对,或这个 key 没有该模型的权限"],
    ["net: Could not resolve host: api.example.org", "网络连不上这家服务 —— 检查网络或代理"],
    ["request timed out", "网络连不上这家服务 —— 检查网络或代理"],
  ])("%s", (error, hint) => {
    expect(keyErrorHint(error)).toBe(`${error}(${hint})`);
  });

  it.each(["code 4010", "API error: bad request", "the internet: down"])("%s stays as it is", (error) => {
    expect(keyErrorHint(error)).toBe(error);
  });
});

describe("Anthropic key status", () => {
  it.each([
    ["settings", "设置里填的"],
    ["dotenv", "旧版截图系统的 .env"],
    ["env", "环境变量 ANTHROPIC_API_KEY"],
    ["keychain", "keychain"],
  ])("source %s reads %s", (source, label) => {
    expect(keySourceLabel(source)).toBe(label);
  });

  const found = (source: string, tail: string) => ({ found: true, source, tail });
  it.each([
    ["", found("settings", "abcd"), null],
    ["sk-ant-abcd", found("settings", "abcd"), null],
    ["sk-ant-wxyz", found("settings", "abcd"), "将改用尾号 wxyz 的 key · 点右下「保存并生效」后生效"],
    ["sk-ant-abcd", found("dotenv", "abcd"), "将改用尾号 abcd 的 key · 点右下「保存并生效」后生效"],
    ["sk-ant-abcd", { found: false, source: "", tail: "" }, "将改用尾号 abcd 的 key · 点右下「保存并生效」后生效"],
    ["sk-ant-abcd", found("env", "zzzz"), "⚠ 现在生效的是环境变量里的 key,这里填的要等去掉环境变量后才会用上"],
  ])("typed %o with status %o gives note %o", (typed, status, note) => {
    expect(anthropicNote(typed, status)).toBe(note);
  });
});
