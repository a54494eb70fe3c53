import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import type { AppConfig, ProviderCfg } from "../kit/commands";
import { installBridge, settle } from "../test/fakeBridge";
import { KeyList } from "./KeyList";
import { ProviderPicker } from "./ProviderPicker";
import { EMPTY_PROVIDER, classifyPresets, researchPresets, VENDOR_URLS } from "./vendors";

const DEEPSEEK: ProviderCfg = { kind: "anthropic_compat", base_url: VENDOR_URLS.deepseekAnthropic, api_key: "", model: "deepseek-flash" };
const CUSTOM: ProviderCfg = { kind: "openai_compat", base_url: "https://llm.example.org/v1", api_key: "", model: "m1" };

const base = {
  anthropic_api_key: "",
  classify_provider: EMPTY_PROVIDER,
  research_provider: EMPTY_PROVIDER,
  bocha_api_key: "",
  tavily_api_key: "",
};

let latest: AppConfig;

const PICKERS = [
  ["分类", "classify_provider", "research_provider", classifyPresets],
  ["研究", "research_provider", "classify_provider", researchPresets],
] as const;

// The engines page as the settings dialog lays it out: two pickers over the
// working copy and the key list, every change merged into the working copy.
function Page({ initial, saved = true }: { initial: Partial<AppConfig>; saved?: boolean }) {
  const [config, setConfig] = useState({ ...base, ...initial } as AppConfig);
  latest = config;
  const patch = (p: Partial<AppConfig>) => setConfig((c) => ({ ...c, ...p }));
  return (
    <>
      {PICKERS.map(([label, field, other, presets]) => (
        <ProviderPicker
          key={field}
          label={label}
          value={config[field]}
          other={config[other]}
          presets={presets}
          onChange={(p) => patch({ [field]: p })}
        />
      ))}
      <KeyList config={config} saved={saved} patch={patch} />
    </>
  );
}

function bridge(status = { found: false, source: "", tail: "" }) {
  return installBridge({
    anthropic_key_status: () => status,
    validate_provider: ({ apiKey }) => {
      if (apiKey === "sk-good") return "DeepSeek key 可用";
      throw "net: Could not resolve host: api.deepseek.com";
    },
    validate_search_key: () => "博查 key 可用",
  });
}

const row = (name: string) => screen.getByTestId(`key-row-${name}`);
const chip = (slot: string, name: string) => within(screen.getByRole("group", { name: slot })).getByText(name);

describe("engines page", () => {
  it("switching chips carries the shared key and the two DeepSeek slots share one row", async () => {
    bridge();
    render(<Page initial={{ research_provider: { ...DEEPSEEK, api_key: "sk-shared" } }} />);
    expect(chip("分类", "Anthropic Haiku").getAttribute("aria-pressed")).toBe("true");
    expect(chip("研究", "DeepSeek 看图 + 联网").getAttribute("title")).toBe(
      "国产默认 · 一把 key · 看真图 · 空闲时段每次 ≈ ¥0.02",
    );

    fireEvent.click(chip("分类", "DeepSeek 看图"));
    expect(latest.classify_provider).toEqual({ ...DEEPSEEK, api_key: "sk-shared" });
    expect(screen.getAllByTestId(/^key-row-/).map((r) => r.dataset.testid)).toEqual([
      "key-row-Anthropic",
      "key-row-DeepSeek",
    ]);
    expect(within(row("DeepSeek")).getByText("分类 · 研究")).toBeTruthy();

    fireEvent.click(within(row("DeepSeek")).getByText("更换"));
    fireEvent.change(within(row("DeepSeek")).getByPlaceholderText("sk-…"), { target: { value: "  sk-new \n" } });
    expect(latest.classify_provider.api_key).toBe("sk-new");
    expect(latest.research_provider.api_key).toBe("sk-new");
    fireEvent.click(within(row("DeepSeek")).getByText("取消"));
    expect([latest.classify_provider.api_key, latest.research_provider.api_key]).toEqual(["sk-shared", "sk-shared"]);

    fireEvent.click(chip("分类", "Anthropic Haiku"));
    expect(latest.classify_provider).toEqual(EMPTY_PROVIDER);
    await waitFor(() => expect(within(row("Anthropic")).getByText("没填 · 分类用不了")).toBeTruthy());
  });

  it("the custom chip edits address and model trimmed, and its row is named by the host", async () => {
    bridge();
    render(<Page initial={{}} />);
    fireEvent.click(chip("研究", "自定义"));
    fireEvent.change(screen.getByPlaceholderText("base_url(…/v1)"), { target: { value: " https://llm.example.org/v1 " } });
    fireEvent.change(screen.getByPlaceholderText("model"), { target: { value: "m1 " } });
    expect(latest.research_provider).toEqual(CUSTOM);
    expect(within(row("自定义")).getByText("没填 · 研究用不了")).toBeTruthy();
    // An OpenAI-compatible research engine searches through Bocha or Tavily.
    expect(within(row("博查")).getByText("没填 · 研究搜索用不了")).toBeTruthy();
    expect(within(row("Tavily")).getByText("没填 · 研究搜索用不了")).toBeTruthy();
    await settle();
  });

  it.each([
    ["sk-good", "✓ DeepSeek key 可用", "text-ok"],
    ["sk-bad", "✕ net: Could not resolve host: api.deepseek.com(网络连不上这家服务 —— 检查网络或代理)", "text-danger"],
  ])("testing key %s shows %s", async (key, text, colour) => {
    const fake = bridge();
    render(<Page initial={{ classify_provider: DEEPSEEK }} />);
    const r = row("DeepSeek");
    fireEvent.click(within(r).getByText("填写"));
    const test = within(r).getByText("测一下") as HTMLButtonElement;
    expect(test.disabled).toBe(true);
    fireEvent.change(within(r).getByPlaceholderText("sk-…"), { target: { value: key } });
    fireEvent.click(test);
    await waitFor(() => expect(within(r).getByText(text).className).toContain(colour));
    expect(fake.callsOf("validate_provider")).toEqual([
      { kind: "anthropic_compat", baseUrl: VENDOR_URLS.deepseekAnthropic, apiKey: key, model: "deepseek-flash" },
    ]);
    // Typing again clears the result of the last test.
    fireEvent.change(within(r).getByPlaceholderText("sk-…"), { target: { value: key + "x" } });
    expect(within(r).queryByText(text)).toBeNull();
  });

  it("search rows follow each other's state and test through the search command", async () => {
    const fake = bridge();
    render(<Page initial={{ research_provider: CUSTOM, bocha_api_key: "bocha-1234" }} />);
    expect(within(row("博查")).getByText("…1234")).toBeTruthy();
    expect(within(row("博查")).getByText("中文主题")).toBeTruthy();
    expect(row("Tavily").querySelector("[data-state]")!.getAttribute("data-state")).toBe("idle");
    expect(within(row("Tavily")).getByText("没填 · 研究搜索没填")).toBeTruthy();
    fireEvent.click(within(row("博查")).getByText("更换"));
    fireEvent.click(within(row("博查")).getByText("测一下"));
    await waitFor(() => expect(within(row("博查")).getByText("✓ 博查 key 可用")).toBeTruthy());
    expect(fake.callsOf("validate_search_key")).toEqual([{ kind: "bocha", apiKey: "bocha-1234" }]);
  });

  it("the Anthropic row reads the key status on showing and after each save", async () => {
    const fake = bridge({ found: true, source: "dotenv", tail: "9f3c" });
    const { rerender } = render(<Page initial={{ anthropic_api_key: "sk-ant-wxyz" }} saved={false} />);
    expect(within(row("Anthropic")).getByText("查 Anthropic key…")).toBeTruthy();
    await waitFor(() => expect(within(row("Anthropic")).getByText("旧版截图系统的 .env")).toBeTruthy());
    expect(within(row("Anthropic")).getByText("…9f3c")).toBeTruthy();
    expect(within(row("Anthropic")).getByText("分类 · 研究")).toBeTruthy();
    expect(within(row("Anthropic")).getByText("将改用尾号 wxyz 的 key · 点右下「保存并生效」后生效")).toBeTruthy();

    fake.handlers.anthropic_key_status = () => ({ found: true, source: "settings", tail: "wxyz" });
    rerender(<Page initial={{}} saved={true} />);
    await waitFor(() => expect(within(row("Anthropic")).getByText("设置里填的")).toBeTruthy());
    expect(within(row("Anthropic")).queryByText(/将改用尾号/)).toBeNull();
    expect(fake.callsOf("anthropic_key_status")).toHaveLength(2);

    fake.handlers.anthropic_key_status = () => {
      throw "config locked";
    };
    rerender(<Page initial={{}} saved={false} />);
    rerender(<Page initial={{}} saved={true} />);
    await waitFor(() =>
      expect(within(row("Anthropic")).getByText("读不出 Anthropic key 的状态:config locked")).toBeTruthy(),
    );

    // Editing that starts before the answer arrives does not lose it.
    let answer!: (s: { found: boolean; source: string; tail: string }) => void;
    fake.handlers.anthropic_key_status = () => new Promise((resolve) => (answer = resolve));
    rerender(<Page initial={{}} saved={false} />);
    rerender(<Page initial={{}} saved={true} />);
    rerender(<Page initial={{}} saved={false} />);
    await act(async () => answer({ found: true, source: "env", tail: "e5e5" }));
    expect(within(row("Anthropic")).getByText("环境变量 ANTHROPIC_API_KEY")).toBeTruthy();
    expect(
      within(row("Anthropic")).getByText("⚠ 现在生效的是环境变量里的 key,这里填的要等去掉环境变量后才会用上"),
    ).toBeTruthy();
  });
});
