import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { AppConfig, HealthItem, ProviderCfg, ScanSummary } from "../kit/commands";
import { onPageEvent } from "../kit/events";
import { builtins } from "../taxonomy/testClusters";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { defaultVault } from "./model";
import { GATE_WARNING_MS, OnboardingWizard } from "./OnboardingWizard";

const LOADED_PROVIDER: ProviderCfg = { kind: "openai_compat", base_url: "http://mine/v1", api_key: "mine", model: "m" };

function loaded(more: Partial<AppConfig> = {}): AppConfig {
  return {
    user_name: "Vesk",
    sources: [],
    photos_enabled: false,
    watch_folders: [],
    vault_dir: "/home/u/Screenshots Vault",
    onboarded: false,
    anthropic_api_key: "",
    classify_provider: LOADED_PROVIDER,
    research_provider: { ...LOADED_PROVIDER, model: "r" },
    ...more,
  } as AppConfig;
}

let fake: FakeBridge;
let stored: AppConfig | null;
let health: HealthItem[];
const OK_ITEMS: HealthItem[] = [{ key: "vault", status: "ok", title: "知识库", detail: "可写" }];

beforeEach(() => {
  stored = null;
  health = OK_ITEMS;
  fake = installBridge({
    init_default_taxonomy_if_fresh: () => false,
    mac_screenshot_dir: () => null,
    get_taxonomy: () => builtins(),
    photos_auth_status: () => ({ status: "authorized" }),
    // Like the store: the folder list is read back as sources.
    save_app_config: ({ config }) => {
      const c = config as AppConfig;
      stored = { ...c, sources: c.watch_folders.map((p) => ({ id: "folder:" + p }) as AppConfig["sources"][number]) };
      return null;
    },
    get_app_config: () => stored,
    health_check: () => health,
    validate_provider: () => "ok 可用",
    "plugin:opener|open_url": () => null,
  });
});

async function openWizard(settings = loaded()) {
  const onDone = vi.fn();
  render(<OnboardingWizard settings={settings} onDone={onDone} />);
  await act(() => settle());
  return onDone;
}

const current = () => screen.getByRole("navigation").querySelector('[aria-current="step"]')!.getAttribute("aria-label");
const button = (name: string | RegExp) => screen.getByRole("button", { name });
async function click(name: string | RegExp) {
  fireEvent.click(button(name));
  await act(() => settle(10));
}
const indicator = (label: string) => within(screen.getByRole("navigation")).getByRole("button", { name: label });
async function jump(label: string) {
  fireEvent.click(indicator(label));
  await act(() => settle(10));
}
const type = (placeholder: string, value: string) =>
  fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });
const saves = () => fake.callsOf("save_app_config").map((a) => a.config as AppConfig);

describe("default vault", () => {
  it.each([
    ["the default settings", "/home/u/Screenshots Vault", "Vesk", "/home/u/VeskOS Vault"],
    ["a name, trimmed", "/home/u/Screenshots Vault", " Li ", "/home/u/LiOS Vault"],
    ["an empty name", "/data/v", "", "/data/VeskOS Vault"],
    ["no slash", "Vault", "Vesk", "Vault/VeskOS Vault"],
    ["one slash and one name", "/Vault", "Li", "/Vault"],
  ])("%s", (_, vault_dir, user_name, want) => {
    expect(defaultVault(loaded({ vault_dir, user_name }))).toBe(want);
  });

  it("step 1 shows it, and a picked folder (one trailing slash cut) is what gets saved", async () => {
    fake.handlers.pick_folder = () => "/picked/vault/";
    await openWizard();
    await jump("落库位置");
    expect(screen.getByTitle("/home/u/VeskOS Vault")).toBeTruthy();
    await click("选目录…");
    expect(fake.callsOf("pick_folder")).toEqual([{ prompt: "选择你的知识库目录(笔记与截图落库于此)" }]);
    await jump("截图来源");
    await jump("AI 引擎");
    await click("下一步 →");
    expect(saves()[0].vault_dir).toBe("/picked/vault");
  });
});

describe("the cluster gate", () => {
  it("with no cluster left, forward moves from step 2 stay and warn for 3 s; jumps from 0 or 1 are free", async () => {
    fake.handlers.get_taxonomy = () => builtins(Object.fromEntries(builtins().map((c) => [c.id, { enabled: c.id === "noise" }])));
    await openWizard();
    await click("下一步 →");
    await click("下一步 →");
    expect(current()).toBe("分类");
    vi.useFakeTimers();
    for (const move of [() => fireEvent.click(button("下一步 →")), () => fireEvent.click(indicator("AI 引擎"))]) {
      move();
      expect(current()).toBe("分类");
      expect(screen.getByRole("alert").textContent).toBe("至少添加一个分类");
    }
    act(() => vi.advanceTimersByTime(GATE_WARNING_MS - 1));
    expect(screen.queryByRole("alert")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByRole("alert")).toBeNull();
    vi.useRealTimers();

    fireEvent.click(indicator("落库位置"));
    expect(current()).toBe("落库位置");
    for (const from of ["截图来源", "落库位置"]) {
      fireEvent.click(indicator(from));
      fireEvent.click(indicator("AI 引擎"));
      expect(current()).toBe("AI 引擎");
    }
    // Step 4 is reachable only by saving.
    expect((indicator("检查") as HTMLButtonElement).disabled).toBe(true);
  });

  it("one cluster is enough to go on", async () => {
    await openWizard();
    await jump("分类");
    await click("下一步 →");
    expect(current()).toBe("AI 引擎");
  });
});

const DEEPSEEK = (api_key: string) => ({
  kind: "anthropic_compat",
  base_url: "https://api.deepseek.com/anthropic",
  api_key,
  model: "deepseek-flash",
});
const QWEN = (api_key: string) => ({
  kind: "openai_compat",
  base_url: "https://dashscope.aliyuncs.com/compatible-mode/v1",
  api_key,
  model: "qwen-vl-max",
});
const OPENAI = (api_key: string) => ({ kind: "openai_compat", base_url: "https://api.openai.com/v1", api_key, model: "gpt-5.6-luna" });

describe("final save", () => {
  const domestic = () => fireEvent.click(button(/国内版/));
  const vendor = (name: string) => () => fireEvent.click(button(name));

  it.each<[string, (() => void)[], Pick<AppConfig, "classify_provider" | "research_provider" | "anthropic_api_key">]>([
    [
      "domestic, DeepSeek only",
      [domestic, () => type("DeepSeek key · 分类和研究都用它", " ds-1 ")],
      { classify_provider: DEEPSEEK("ds-1"), research_provider: DEEPSEEK("ds-1"), anthropic_api_key: "" },
    ],
    [
      "domestic with Qwen",
      [domestic, () => type("DeepSeek key · 分类和研究都用它", "ds-1"), () => type("千问 key · 选填(填了就用千问分类)", "qw-2")],
      { classify_provider: QWEN("qw-2"), research_provider: DEEPSEEK("ds-1"), anthropic_api_key: "" },
    ],
    [
      "domestic, no keys",
      [domestic],
      { classify_provider: DEEPSEEK(""), research_provider: DEEPSEEK(""), anthropic_api_key: "" },
    ],
    [
      "overseas Anthropic",
      [() => type("Anthropic key · sk-ant-…", " sk-ant-9 ")],
      { classify_provider: LOADED_PROVIDER, research_provider: { ...LOADED_PROVIDER, model: "r" }, anthropic_api_key: "sk-ant-9" },
    ],
    [
      "overseas ChatGPT",
      [vendor("ChatGPT"), () => type("ChatGPT key · sk-…", "sk-o")],
      { classify_provider: OPENAI("sk-o"), research_provider: OPENAI("sk-o"), anthropic_api_key: "" },
    ],
    [
      "overseas Gemini without a key",
      [vendor("Gemini")],
      {
        classify_provider: {
          kind: "openai_compat",
          base_url: "https://generativelanguage.googleapis.com/v1beta/openai",
          api_key: "",
          model: "gemini-3.6-flash",
        },
        research_provider: { kind: "gemini", base_url: "", api_key: "", model: "gemini-3.6-flash" },
        anthropic_api_key: "",
      },
    ],
  ])("%s: 稍后再配 and 下一步 → save the same", async (_, actions, want) => {
    await openWizard();
    await jump("AI 引擎");
    actions.forEach((a) => a());
    await click("稍后再配");
    expect(current()).toBe("检查");
    await jump("AI 引擎");
    await click("下一步 →");
    const [later, next] = saves();
    expect(later).toEqual(next);
    expect(later).toMatchObject({ ...want, onboarded: true, vault_dir: "/home/u/VeskOS Vault" });
    expect(fake.callsOf("health_check")).toHaveLength(2);
  });

  it("a failed save alerts and stays on step 3 with nothing onboarded", async () => {
    fake.handlers.save_app_config = () => {
      throw "write config: disk full";
    };
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const onDone = await openWizard();
    await jump("AI 引擎");
    await click("下一步 →");
    expect(alert).toHaveBeenCalledWith("保存配置失败:write config: disk full");
    expect(current()).toBe("AI 引擎");
    expect((button("下一步 →") as HTMLButtonElement).disabled).toBe(false);
    expect(fake.callsOf("health_check")).toHaveLength(0);
    expect(onDone).not.toHaveBeenCalled();
  });

  it("the overseas test uses the vendor's record and shows the hinted error", async () => {
    fake.handlers.validate_provider = ({ apiKey }) => {
      if (apiKey === "bad") throw "API error: invalid api key";
      return "gpt 可用";
    };
    await openWizard();
    await jump("AI 引擎");
    expect((button("测一下") as HTMLButtonElement).disabled).toBe(true);
    type("Anthropic key · sk-ant-…", "good");
    await click("测一下");
    expect(screen.getByText("✓ key 可用 · 每天 50 张 ≈ ¥1.6")).toBeTruthy();
    fireEvent.click(button("ChatGPT"));
    expect(screen.queryByText(/key 可用/)).toBeNull();
    type("ChatGPT key · sk-…", "bad");
    await click("测一下");
    expect(screen.getByText((t) => t.startsWith("✕ API error: invalid api key(这个 key 不对"))).toBeTruthy();
    expect(fake.callsOf("validate_provider")).toEqual([
      { kind: "anthropic", baseUrl: "", apiKey: "good", model: "" },
      { kind: "openai_compat", baseUrl: "https://api.openai.com/v1", apiKey: "bad", model: "gpt-5.6-luna" },
    ]);
    expect(fake.callsOf("save_app_config")).toHaveLength(0);
  });
});

describe("test scan", () => {
  const summary = (s: Partial<ScanSummary>): ScanSummary => ({
    scanned: 0,
    imported: 0,
    skipped_dup: 0,
    skipped_unstable: 0,
    skipped_old: 0,
    skipped_tiny: 0,
    unreadable: [],
    ...s,
  });
  const NOTE = "被动扫描只看最近 90 天的文件 —— 想导入更早的,把它们复制/改动一下再扫";

  it.each<[string, () => unknown, string, boolean]>([
    ["all too old", () => summary({ scanned: 5, skipped_old: 5 }), "发现 5 张图 · 新导入 0 张 · 5 张超过 90 天没看", true],
    ["all new", () => summary({ scanned: 2, imported: 2 }), "发现 2 张图 · 新导入 2 张", false],
    ["all seen before", () => summary({ scanned: 3, skipped_dup: 3 }), "发现 3 张图 · 新导入 0 张 · 3 张已见过", false],
    [
      "some new, some seen, some old",
      () => summary({ scanned: 4, imported: 1, skipped_dup: 2, skipped_old: 1, skipped_tiny: 3 }),
      "发现 4 张图 · 新导入 1 张 · 2 张已见过 · 1 张超过 90 天没看",
      false,
    ],
    [
      "unreadable folders on a Mac",
      () => summary({ scanned: 3, imported: 3, unreadable: ["/a:Permission denied", "/b:No such file"] }),
      "读不到:/a:Permission denied;/b:No such file —— 到 系统设置 › 隐私与安全性 › 文件与文件夹 里允许 VeskOS 访问",
      true,
    ],
    [
      "unreadable folders elsewhere",
      () => summary({ scanned: 3, imported: 3, unreadable: ["/a:Permission denied"] }),
      "读不到:/a:Permission denied —— 检查文件夹还在不在,以及你的账户有没有读它的权限",
      true,
    ],
    [
      "a failed scan",
      () => {
        throw "boom";
      },
      "扫描失败:boom",
      true,
    ],
  ])("%s", async (name, answer, text, warn) => {
    if (name.endsWith("on a Mac")) vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    fake.handlers.scan_folders_now = answer;
    await openWizard(loaded({ watch_folders: ["/shots", "/more"] }));
    await click("⚡ 试扫一下");
    expect(fake.callsOf("scan_folders_now")).toEqual([{ folders: ["/shots", "/more"] }]);
    const message = screen.getByTestId("scan-message");
    expect(message.firstElementChild!.textContent).toBe(text);
    expect(message.className).toContain(warn ? "text-warn" : "text-ok");
    expect(message.textContent).toBe(text + (warn && text.includes("超过 90 天") ? NOTE : ""));
  });
});

describe("first show and the folders card", () => {
  it.each<[string, () => unknown, number, string | null]>([
    ["fresh defaults", () => true, 1, null],
    ["an existing file", () => false, 0, null],
    [
      "a failed write",
      () => {
        throw "write taxonomy.json: denied";
      },
      0,
      "写入默认分类失败:write taxonomy.json: denied",
    ],
  ])("init with %s", async (_, answer, events, alertText) => {
    fake.handlers.init_default_taxonomy_if_fresh = answer;
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    let seen = 0;
    const stop = onPageEvent("veskos:taxonomy-changed", () => seen++);
    await openWizard();
    stop();
    expect(seen).toBe(events);
    expect(alert.mock.calls).toEqual(alertText === null ? [] : [[alertText]]);
  });

  it.each([
    [
      "MacIntel",
      "/Users/li/Desktop/Shots",
      "Mac 截图文件夹",
      "Mac 上 ⌘⇧3 / ⌘⇧4 截的图不进「照片」,存在 ~/Desktop/Shots。 添加后,里面最近 90 天的图片都会被读进来;首次读取时系统会问一次是否允许。",
    ],
    [
      "Linux x86_64",
      "/home/li/Pictures/Screenshots",
      "截图文件夹",
      "这台电脑上按 PrtSc 截的图不进「照片」,存在 ~/Pictures/Screenshots。 添加后,里面最近 90 天的图片都会被读进来。",
    ],
  ])("on %s offers the desktop's screenshot folder until it is listed; the picker adds new paths only", async (platform, dir, name, help) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    fake.handlers.mac_screenshot_dir = () => dir;
    const picks = ["/cloud", "/cloud", null];
    fake.handlers.pick_folder = () => picks.shift();
    await openWizard();
    fireEvent.click(button(name + "是什么"));
    expect(screen.getByRole("note").textContent).toBe(help);
    for (let i = 0; i < 3; i++) await click("+ 其他文件夹");
    expect(fake.callsOf("pick_folder")[0]).toEqual({ prompt: "选择要监听的截图文件夹(云盘同步目录也行)" });
    await click("+ " + name);
    const rows = () => screen.getAllByTestId("watch-folder").map((r) => r.textContent);
    expect(rows()).toEqual(["/cloud✕", dir + "✕"]);
    expect(screen.queryByRole("button", { name: "+ " + name })).toBeNull();
    expect(button("+ 添加文件夹")).toBeTruthy();
    fireEvent.click(button("移除 " + dir));
    expect(rows()).toEqual(["/cloud✕"]);
    expect(button("+ " + name)).toBeTruthy();
  });
});

describe("the Photos option", () => {
  // Away from Apple systems a new user's machine has no photo library (only
  // the stand-in, which is set up by hand): the option starts switched off
  // there, unless the library already grants access.
  it.each([
    ["MacIntel", "not-determined", true, "iPhone 截图经 iCloud"],
    ["Linux x86_64", "not-determined", false, "这台电脑上没有「照片」图库"],
    ["Linux x86_64", "unavailable", false, "这台电脑上没有「照片」图库"],
    ["Linux x86_64", "authorized", true, "这台电脑上没有「照片」图库"],
  ])("on %s with the library %s: on %s, noted %s", async (platform, status, on, note) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    fake.handlers.photos_auth_status = () => {
      if (status === "unavailable") throw "no photo bridge";
      return { status };
    };
    await openWizard(loaded({ photos_enabled: true }));
    const card = screen.getByTestId("photos-card");
    expect((within(card).getByRole("checkbox") as HTMLInputElement).checked).toBe(on);
    expect(card.textContent).toContain(note);
    await jump("AI 引擎");
    await click("稍后再配");
    expect(saves()[0].photos_enabled).toBe(on);
  });

  it("a choice made before the library answers stands", async () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("Linux x86_64");
    const answers: ((r: { status: string }) => void)[] = [];
    fake.handlers.photos_auth_status = () => new Promise((r) => answers.push(r));
    await openWizard(loaded({ photos_enabled: false }));
    const box = () => within(screen.getByTestId("photos-card")).getByRole("checkbox") as HTMLInputElement;
    fireEvent.click(box());
    await act(async () => answers.forEach((answer) => answer({ status: "not-determined" })));
    expect(box().checked).toBe(true);
  });
});

describe("the check step", () => {
  const item = (key: string, status: string): HealthItem => ({ key, status, title: key, detail: status });

  it.each<[string, () => unknown, string[] | null]>([
    ["all ok or info", () => [item("photos", "ok"), item("vault", "ok"), item("engine", "info")], null],
    ["a Photos warning", () => [item("photos", "warn"), item("vault", "ok")], ["改截图来源", "配 AI 引擎"]],
    ["a vault failure", () => [item("vault", "fail")], ["换知识库位置", "配 AI 引擎"]],
    ["an engine failure beside sound sources", () => [item("sources", "ok"), item("engine", "fail")], ["改截图来源", "配 AI 引擎"]],
    ["a skipped vault", () => [item("folders", "ok"), item("vault", "skip")], ["改截图来源", "换知识库位置", "配 AI 引擎"]],
    [
      "a failed check",
      () => {
        throw "no vault";
      },
      ["配 AI 引擎"],
    ],
  ])("%s", async (_, answer, buttons) => {
    fake.handlers.health_check = answer;
    await openWizard();
    await jump("AI 引擎");
    await click("下一步 →");
    expect(current()).toBe("检查");
    const row = screen.queryByTestId("fix-row");
    if (buttons === null) {
      expect(row).toBeNull();
      return;
    }
    expect(within(row!).getAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
    expect(row!.textContent).toContain("没通也可以先进去逛 —— 设置里随时能改,改完在「关于 › 链路诊断」重新检查。");
    fireEvent.click(within(row!).getByRole("button", { name: "配 AI 引擎" }));
    expect(current()).toBe("AI 引擎");
  });

  it("shows the running check, then enters with the saved settings; the step-4 indicator saves and checks again", async () => {
    let finish: (items: HealthItem[]) => void = () => {};
    fake.handlers.health_check = () => new Promise<HealthItem[]>((resolve) => (finish = resolve));
    const onDone = await openWizard(loaded({ user_name: " Li ", watch_folders: ["/shots"] }));
    await jump("AI 引擎");
    await click("下一步 →");
    expect(screen.getByText("正在检查链路…")).toBeTruthy();
    // The emphasis shows as bold, not as asterisks.
    const bold = screen.getByText("真做了一次");
    expect(bold.tagName).toBe("B");
    expect(bold.parentElement!.textContent).toBe(
      "下面每一项都是真做了一次才给的结论 —— 真去取了一次图、真往你的知识库写了一个文件。",
    );
    expect(screen.queryByTestId("fix-row")).toBeNull();
    await act(async () => finish([item("vault", "fail")]));
    expect(screen.getByTestId("fix-row")).toBeTruthy();

    fake.handlers.health_check = () => OK_ITEMS;
    await jump("检查");
    // The second save carries the sources the store rebuilt at the first.
    expect(saves().map((c) => c.sources)).toEqual([[], [{ id: "folder:/shots" }]]);
    expect(screen.queryByTestId("fix-row")).toBeNull();

    await click("进入 LiOS →");
    expect(onDone).toHaveBeenCalledTimes(1);
    const saved = onDone.mock.calls[0][0] as AppConfig;
    expect(saved).toEqual(stored);
    expect(saved).toMatchObject({ onboarded: true, sources: [{ id: "folder:/shots" }] });
  });
});
