import { act, fireEvent, render, renderHook, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppConfig, ProviderCfg } from "../kit/commands";
import { emitPageEvent } from "../kit/events";
import { forgetPaths, usePaths } from "../kit/usePaths";
import { CARD_CATALOGUE, type CardSpec } from "../desktop/registry";
import { hosted, resetHosted, type KeyListProps, type ProviderPickerProps } from "../shell/hosted";
import { App } from "../shell/App";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { appLines, splitTopics, EMPTY_PROVIDER } from "./model";
import { SettingsDialog } from "./SettingsDialog";

const provider = (kind = ""): ProviderCfg => ({ kind, base_url: "", api_key: "", model: "" });

function baseConfig(): AppConfig {
  return {
    schema_version: 2,
    user_name: "Vesk",
    sources: [{ id: "dc79dbe5", kind: "photos" } as AppConfig["sources"][number]],
    photos_enabled: true,
    watch_folders: ["/a", "/a/"],
    digest_root: "/h/digest",
    vault_dir: "/h/vault",
    scripts_dir: "/h/scripts",
    py_bin: "/usr/bin/python3",
    onboarded: true,
    anthropic_api_key: "",
    engine: "native",
    weread_api_key: "",
    veskchef_api_base: "https://veskchef.veskos.app",
    veskchef_api_token: "",
    classify_provider: provider(),
    research_provider: provider(),
    classify_concurrency: 4,
    vault_dialect: "obsidian",
    fingerprints_enabled: false,
    fingerprints: [],
    chat_topics: [],
    bocha_api_key: "",
    tavily_api_key: "",
    anytocopy_api_key: "",
    anytocopy_api_secret: "",
    video_links_file: "/h/links.txt",
  };
}

let fake: FakeBridge;
let stored: AppConfig;

beforeEach(() => {
  forgetPaths();
  stored = baseConfig();
  fake = installBridge({
    get_app_config: () => stored,
    get_config_error: () => null,
    get_paths: () => ({ data_dir: "/h/.veskshots" }),
    // Like the store: a changed folder list rebuilds the sources.
    save_app_config: ({ config }) => {
      const c = config as AppConfig;
      const folders = c.watch_folders.map((p) => ({ id: "folder:" + p }) as AppConfig["sources"][number]);
      stored = { ...c, sources: JSON.stringify(c.watch_folders) === JSON.stringify(stored.watch_folders) ? c.sources : folders };
      return null;
    },
    get_desktop_state: () => ({ schema: 1, apps: {}, desktop: [] }),
    "plugin:app|version": () => "1.2.3",
    "plugin:opener|reveal_item_in_dir": () => null,
  });
});

afterEach(() => {
  resetHosted();
});

async function open(initialPage?: string) {
  const onClose = vi.fn();
  const r = render(<SettingsDialog initialPage={initialPage} onClose={onClose} />);
  await act(() => settle());
  return { ...r, onClose };
}

const nav = (title: string) => within(screen.getByRole("navigation")).getByRole("button", { name: title });
const goTo = (title: string) => fireEvent.click(nav(title));
const footerSave = () => screen.getByRole("button", { name: /保存并生效|保存中…/ });
const saves = () => fake.callsOf("save_app_config").map((a) => a.config as AppConfig);
const type = (el: HTMLElement, value: string) => fireEvent.change(el, { target: { value } });
const input = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;

async function clickSave() {
  fireEvent.click(footerSave());
  await act(() => settle(10));
}

describe("opening", () => {
  it.each([
    [undefined, "通用"],
    ["engines", "AI 引擎"],
    ["nonsense", "通用"],
  ])("initial page %s shows %s", async (initial, title) => {
    await open(initial);
    expect(nav(title).getAttribute("aria-current")).toBe("page");
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe(title);
  });

  it("shows only 载入中… until the settings arrive, and nothing but closing works if they never do", async () => {
    fake.handlers.get_app_config = () => {
      throw "boom";
    };
    const { onClose } = await open();
    expect(screen.getByTestId("settings-content").textContent).toBe("载入中…");
    expect(screen.queryByPlaceholderText("你的名字")).toBeNull();
    expect((footerSave() as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("关闭"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a load error", () => "/h/.veskshots/config.json 解析失败:EOF at line 1 column 2", true],
    ["no load error", () => null, false],
    ["a failed ask", () => Promise.reject("x"), false],
  ])("banner with %s", async (_, answer, shown) => {
    fake.handlers.get_config_error = answer;
    await open();
    const banner = screen.queryByRole("alert");
    expect(banner !== null).toBe(shown);
    if (banner) {
      expect(banner.textContent).toBe(
        "⚠ 配置文件读不出来,当前以默认值运行(磁盘上的文件没有被覆盖)。/h/.veskshots/config.json 解析失败:EOF at line 1 column 2",
      );
    }
  });
});

describe("editing and saving", () => {
  it("a good save sends the whole copy, shows 已生效 and keeps the copy as edited", async () => {
    await open();
    expect(screen.getByText("已是最新")).toBeTruthy();
    type(input("你的名字"), " Li ");
    expect(screen.getByText("有未保存的改动")).toBeTruthy();
    // Whatever the store answers afterwards, the fields stay as the user left them.
    fake.handlers.get_app_config = () => ({ ...stored, user_name: "other" });
    await clickSave();
    expect(saves()).toEqual([{ ...baseConfig(), user_name: " Li " }]);
    expect(screen.getByRole("status").textContent).toBe("已生效");
    expect(screen.getByRole("status").getAttribute("data-kind")).toBe("accept");
    expect(screen.getByText("已是最新")).toBeTruthy();
    expect(input("你的名字").value).toBe(" Li ");
    expect((footerSave() as HTMLButtonElement).disabled).toBe(true);
    // The vault may have changed: views shown from now on ask for the paths again.
    renderHook(() => usePaths());
    await act(() => settle());
    expect(fake.callsOf("get_paths")).toHaveLength(2);
  });

  it("a failed save alerts and keeps the copy and the unsaved state", async () => {
    fake.handlers.save_app_config = () => Promise.reject("rename → /h/.veskshots/config.json: denied");
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    await open();
    type(input("你的名字"), "Li");
    await clickSave();
    expect(alert).toHaveBeenCalledWith("保存失败:rename → /h/.veskshots/config.json: denied");
    expect(screen.getByText("有未保存的改动")).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
    expect((footerSave() as HTMLButtonElement).disabled).toBe(false);
  });

  it("a second save sends the sources the store rebuilt after the first", async () => {
    fake.handlers.pick_folder = () => "/b";
    await open("sources");
    fireEvent.click(screen.getByText("+ 添加文件夹"));
    await act(() => settle());
    await clickSave();
    goTo("通用");
    type(input("你的名字"), "Li");
    await clickSave();
    expect(saves()[1].sources.map((s) => s.id)).toEqual(["folder:/a", "folder:/a/", "folder:/b"]);
  });

  it("an edit made while the save runs stays unsaved", async () => {
    let finish!: () => void;
    fake.handlers.save_app_config = () => new Promise<null>((res) => (finish = () => res(null)));
    await open();
    type(input("你的名字"), "A");
    fireEvent.click(footerSave());
    expect(footerSave().textContent).toBe("保存中…");
    type(input("你的名字"), "AB");
    await act(async () => {
      finish();
      await settle(10);
    });
    expect(screen.getByText("有未保存的改动")).toBeTruthy();
  });

  it.each([
    ["你的名字", "  Li  ", "user_name", "  Li  "],
    ["~/Documents/VeskShots/links.txt", " /x/links.txt ", "video_links_file", " /x/links.txt "],
    ["Secret 只在创建时完整显示一次", "  s3 ", "anytocopy_api_secret", "s3"],
    ["https://veskchef.veskos.app", " https://x.test/ ", "veskchef_api_base", "https://x.test/"],
    ["与Vesk厨 Vercel 环境变量 VESKOS_API_TOKEN 一致", "\tt0k ", "veskchef_api_token", "t0k"],
  ] as const)("field %s stores %j as %s = %j", async (placeholder, typed, key, want) => {
    await open(placeholder === "你的名字" ? "general" : "apps");
    type(input(placeholder), typed);
    await clickSave();
    expect(saves()[0][key]).toBe(want);
  });

  it.each([
    [
      "MacIntel",
      "~/Library/Mobile Documents/com~apple~CloudDocs/VeskShots/links.txt",
      "手机快捷指令往这个文件追加链接。放在 iCloud 里,手机写、Mac 读。",
      "手机分享视频链接到 iCloud 文件,Mac 上转译成种子卡。需要自己的 anytocopy 专业版账号。",
      "这些文件夹里出现的新截图会被自动导入。各家网盘的同步目录也行 —— 它们在 macOS 上最终都只是文件系统里的一个目录。",
    ],
    [
      "Linux x86_64",
      "~/Documents/VeskShots/links.txt",
      "手机快捷指令往这个文件追加链接。放在手机和这台电脑都同步的文件夹里,手机写、这台电脑读。",
      "手机分享视频链接到一个同步文件,这台电脑上转译成种子卡。需要自己的 anytocopy 专业版账号。",
      "这些文件夹里出现的新截图会被自动导入。各家网盘的同步目录也行 —— 它们在这台电脑上最终都只是文件系统里的一个目录。",
    ],
  ])("on %s the links file, the video app and the watched folders name that system", async (platform, placeholder, hint, app, watch) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    await open("apps");
    expect(input(placeholder)).toBeTruthy();
    expect(screen.getByText(hint)).toBeTruthy();
    expect(screen.getByTestId("app-video-inbox").textContent).toContain(app);
    fireEvent.click(nav("数据源"));
    expect(screen.getByText(watch)).toBeTruthy();
  });

  it("the anytocopy key is trimmed and its cost note shows only while the key is blank", async () => {
    await open("apps");
    const key = screen.getByText("anytocopy API Key").parentElement!.querySelector("input")!;
    const note = () => screen.queryByText("这项要花钱,先看清楚再填。");
    const tokenNote = () => screen.queryByText("空着也没关系。");
    expect(note()).toBeTruthy();
    expect(note()!.parentElement!.textContent).toBe(
      "这项要花钱,先看清楚再填。anytocopy 的 API 只对它的专业版会员开放(¥129/月起,按 API 用量另算),没有免费额度 —— 也就是说你无法先试一条再决定。 不填也完全不影响 VeskOS 的其他功能:这张卡默认就是关的。",
    );
    type(key, "   ");
    expect(note()).toBeTruthy();
    type(key, "  k1 ");
    expect(note()).toBeNull();
    expect(key.value).toBe("k1");
    expect(tokenNote()).toBeTruthy();
    type(input("与Vesk厨 Vercel 环境变量 VESKOS_API_TOKEN 一致"), "t");
    expect(tokenNote()).toBeNull();
  });

  it.each([
    ["", "界面显示为「XxOS」"],
    ["   ", "界面显示为「OS」"],
    [" Li ", "界面显示为「LiOS」"],
  ])("the name %j previews as %s", async (name, preview) => {
    stored.user_name = name;
    await open();
    expect(screen.getByTestId("os-name-preview").textContent).toBe(preview);
  });

  it("switching the toast style shows the sample at once, without dirty and without saving", async () => {
    await open();
    fireEvent.click(screen.getByRole("button", { name: "彩色" }));
    expect(window.localStorage.getItem("veskos.toastStyle")).toBe("vivid");
    const toast = screen.getByRole("status");
    expect(toast.textContent).toBe("已移到「灵感」");
    expect([toast.getAttribute("data-kind"), toast.getAttribute("data-style")]).toEqual(["change", "vivid"]);
    expect(screen.getByRole("button", { name: "彩色" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("已是最新")).toBeTruthy();
    expect(saves()).toHaveLength(0);
  });
});

describe("closing", () => {
  it.each([
    ["✕", () => fireEvent.click(screen.getByLabelText("关闭"))],
    ["backdrop", () => fireEvent.click(screen.getByTestId("settings-backdrop"))],
  ])("without changes %s closes at once", async (_, close) => {
    const { onClose } = await open();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    close();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  async function askAfterEdit() {
    const r = await open();
    // Changed and changed back still counts.
    type(input("你的名字"), "x");
    type(input("你的名字"), "Vesk");
    fireEvent.click(screen.getByLabelText("关闭"));
    const question = screen.getByRole("alertdialog", { name: "有未保存的改动" });
    return { ...r, question };
  }

  it("asks after any edit, with 保存并关闭 focused", async () => {
    const { question, onClose } = await askAfterEdit();
    expect(question.textContent).toContain("关掉前要保存吗?不保存的话,这次改的设置会丢掉。");
    const buttons = within(question).getAllByRole("button").map((b) => b.textContent);
    expect(buttons).toEqual(["不保存", "取消", "保存并关闭"]);
    expect(document.activeElement?.textContent).toBe("保存并关闭");
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ["取消", false],
    ["不保存", true],
  ])("%s hides the question (closes: %s)", async (label, closes) => {
    const { question, onClose } = await askAfterEdit();
    fireEvent.click(within(question).getByText(label));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(closes ? 1 : 0);
    expect(saves()).toHaveLength(0);
  });

  it.each([
    ["a click beside its box", () => fireEvent.click(screen.getByTestId("confirm-backdrop"))],
    ["a click on the outer backdrop", () => fireEvent.click(screen.getByTestId("settings-backdrop"))],
  ])("%s hides the question", async (_, click) => {
    const { onClose } = await askAfterEdit();
    click();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("takes Escape before the rest of the page while asking, and only then", async () => {
    const other = vi.fn();
    window.addEventListener("keydown", other);
    try {
      await askAfterEdit();
      fireEvent.keyDown(document.body, { key: "Escape" });
      expect(screen.queryByRole("alertdialog")).toBeNull();
      expect(other).not.toHaveBeenCalled();
      fireEvent.keyDown(document.body, { key: "Escape" });
      expect(other).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener("keydown", other);
    }
  });

  it("保存并关闭 closes half a second after a good save", async () => {
    vi.useFakeTimers();
    let finish!: () => void;
    fake.handlers.save_app_config = () => new Promise<null>((res) => (finish = () => res(null)));
    const { question, onClose } = await askAfterEdit();
    fireEvent.click(within(question).getByText("保存并关闭"));
    const busy = within(question).getByText("保存中…") as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await act(async () => {
      finish();
      await settle(10);
    });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("已生效");
    act(() => vi.advanceTimersByTime(499));
    expect(onClose).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("保存并关闭 with a failing save alerts and keeps asking", async () => {
    vi.useFakeTimers();
    fake.handlers.save_app_config = () => Promise.reject("create data dir: denied");
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const { question, onClose } = await askAfterEdit();
    fireEvent.click(within(question).getByText("保存并关闭"));
    await act(() => settle(10));
    act(() => vi.advanceTimersByTime(2000));
    expect(alert).toHaveBeenCalledWith("保存失败:create data dir: denied");
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe("watch folders", () => {
  const rows = () => screen.getAllByTestId("watch-folder").map((r) => r.textContent!.replace("✕", ""));

  it.each([
    ["a new folder is appended", () => "/c", ["/a", "/a/", "/c"], true, []],
    ["a listed folder changes nothing", () => "/a/", ["/a", "/a/"], false, []],
    ["a cancelled picker changes nothing", () => null, ["/a", "/a/"], false, []],
    ["a failed picker is logged", () => Promise.reject("dialog: closed"), ["/a", "/a/"], false, [["[pick_folder]", "dialog: closed"]]],
  ])("%s", async (_, answer, want, dirty, logged) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handlers.pick_folder = answer;
    await open("sources");
    fireEvent.click(screen.getByText("+ 添加文件夹"));
    await act(() => settle());
    expect(fake.callsOf("pick_folder")).toEqual([{ prompt: "选择要监听的截图文件夹" }]);
    expect(rows()).toEqual(want);
    expect(screen.getByText(`监听文件夹(${want.length})`)).toBeTruthy();
    expect(screen.queryByText("有未保存的改动") !== null).toBe(dirty);
    expect(log.mock.calls).toEqual(logged);
  });

  it("✕ removes exactly that path", async () => {
    await open("sources");
    fireEvent.click(screen.getByLabelText("移除 /a"));
    expect(rows()).toEqual(["/a/"]);
    await clickSave();
    expect(saves()[0].watch_folders).toEqual(["/a/"]);
  });
});

describe("chat topics", () => {
  it.each([
    ["投研,知识库体系， AI", ["投研", "知识库体系", "AI"]],
    [" 投研 、、知识库体系、", ["投研", "知识库体系"]],
    ["、, ，", []],
    ["", []],
  ])("%j is stored as %j", (text, topics) => {
    expect(splitTopics(text)).toEqual(topics);
  });

  it("the field shows the list joined by 、, stores the split list and hides its note once filled", async () => {
    stored.chat_topics = ["投研", "AI"];
    await open("taxonomy");
    const field = input("投研、知识库体系");
    expect(field.value).toBe("投研、AI");
    expect(screen.queryByText("为什么不直接写进指纹?")).toBeNull();
    type(field, "");
    expect(screen.getByText("为什么不直接写进指纹?")).toBeTruthy();
    type(field, "投研,知识库体系， AI,");
    // The text stays as typed while the stored list follows the split rule.
    expect(field.value).toBe("投研,知识库体系， AI,");
    await clickSave();
    expect(saves()[0].chat_topics).toEqual(["投研", "知识库体系", "AI"]);
  });
});

describe("views of other subsystems", () => {
  it("are left out while they do not exist", async () => {
    await open("sources");
    expect(screen.queryByText("我的知识库")).toBeNull();
    expect(screen.getByText("截图从哪来")).toBeTruthy();
    goTo("分类");
    expect(screen.queryByText("分类的名字")).toBeNull();
    expect(screen.queryByText("我的指纹")).toBeNull();
    expect(screen.getByText("开聊话题")).toBeTruthy();
    goTo("AI 引擎");
    expect(screen.getByTestId("settings-content").textContent).toBe("");
    goTo("关于");
    expect(screen.queryByText("链路诊断")).toBeNull();
    expect(screen.queryByText("把我的数据导出来")).toBeNull();
    expect(screen.getByText("桌面卡片状态")).toBeTruthy();
  });

  it("get what they need and patch the working copy", async () => {
    const pickers: ProviderPickerProps[] = [];
    const keyLists: KeyListProps[] = [];
    hosted.settings.PhotosSource = ({ enabled, onChange }) => (
      <button onClick={() => onChange(!enabled)}>photos:{String(enabled)}</button>
    );
    hosted.settings.FingerprintsEditor = ({ enabled, onChange }) => (
      <button onClick={() => onChange({ fingerprints_enabled: !enabled, fingerprints: [{ name: "X", aliases: [], domains: [] }] })}>
        fp:{String(enabled)}
      </button>
    );
    hosted.settings.TaxonomyEditor = () => <span>clusters</span>;
    hosted.settings.Diagnostics = () => <span>diag</span>;
    hosted.settings.ExportData = () => <span>export</span>;
    hosted.settings.engines = {
      ProviderPicker: (p) => {
        pickers.push(p);
        return (
          <>
            <span>{p.label}</span>
            <button onClick={() => p.onChange(provider("gemini"))}>pick-{p.label}</button>
          </>
        );
      },
      KeyList: (p) => {
        keyLists.push(p);
        return <span>keys</span>;
      },
      classifyPresets: [{ id: "c", name: "C", tooltip: "", settings: provider() }],
      researchPresets: [{ id: "r", name: "R", tooltip: "", settings: provider() }],
    };
    const missing = { ...baseConfig() } as Partial<AppConfig>;
    delete missing.classify_provider;
    delete missing.research_provider;
    delete missing.vault_dialect;
    stored = missing as AppConfig;
    await open("engines");
    const last = () => pickers.slice(-2);
    expect(last().map((p) => [p.label, p.value, p.other, p.presets[0].id])).toEqual([
      ["分类", EMPTY_PROVIDER, EMPTY_PROVIDER, "c"],
      ["研究", EMPTY_PROVIDER, EMPTY_PROVIDER, "r"],
    ]);
    expect(keyLists.at(-1)!.saved).toBe(true);
    fireEvent.click(screen.getByText("pick-研究"));
    expect(last()[0].other).toEqual(provider("gemini"));
    expect(keyLists.at(-1)!.saved).toBe(false);
    act(() => keyLists.at(-1)!.patch({ bocha_api_key: "b" }));

    goTo("数据源");
    expect(screen.getByRole("button", { name: "Obsidian 风格" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByText("photos:true"));
    fireEvent.click(screen.getByRole("button", { name: "通用 Markdown" }));
    goTo("分类");
    expect(screen.getByText("clusters")).toBeTruthy();
    fireEvent.click(screen.getByText("fp:false"));
    goTo("关于");
    expect(screen.getByText("diag")).toBeTruthy();
    expect(screen.getByText("export")).toBeTruthy();

    await clickSave();
    const sent = saves()[0];
    expect(sent.research_provider).toEqual(provider("gemini"));
    expect(sent.classify_provider).toBeUndefined();
    expect([sent.bocha_api_key, sent.photos_enabled, sent.vault_dialect, sent.fingerprints_enabled]).toEqual([
      "b",
      false,
      "plain",
      true,
    ]);
    expect(sent.fingerprints).toEqual([{ name: "X", aliases: [], domains: [] }]);
  });

  it.each([
    ["with no other change the dialog stays clean", false],
    ["edits made before it stay unsaved", true],
  ])("a vault switch updates the vault; %s", async (_, editFirst) => {
    let switched!: (dir: string) => void;
    hosted.settings.VaultSwitcher = ({ vaultDir, onSwitched }) => {
      switched = onSwitched;
      return <span>vault:{vaultDir}</span>;
    };
    await open("sources");
    if (editFirst) fireEvent.click(screen.getByRole("button", { name: "通用 Markdown" }));
    act(() => switched("/new"));
    expect(screen.getByText("vault:/new")).toBeTruthy();
    expect(screen.queryByText("有未保存的改动") !== null).toBe(editFirst);
  });
});

describe("about page and paths", () => {
  it("shows the data directory once known and reveals the folders", async () => {
    await open("about");
    expect(screen.getByTitle("/h/.veskshots/config.json")).toBeTruthy();
    expect(screen.getByTitle("/h/.veskshots/desktop.json")).toBeTruthy();
    const buttons = screen.getAllByRole("button", { name: "打开目录" });
    buttons.forEach((b) => fireEvent.click(b));
    expect(fake.callsOf("plugin:opener|reveal_item_in_dir").map((a) => a.path)).toEqual([
      "/h/.veskshots",
      "/h/vault",
      "/h/.veskshots",
    ]);
  });

  it("without the paths shows ~/.veskshots and its buttons do nothing", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handlers.get_paths = () => Promise.reject("no");
    await open("about");
    expect(screen.getByTitle("~/.veskshots/config.json")).toBeTruthy();
    expect(screen.getByTitle("~/.veskshots/desktop.json")).toBeTruthy();
    screen.getAllByRole("button", { name: "打开目录" }).forEach((b) => fireEvent.click(b));
    expect(fake.callsOf("plugin:opener|reveal_item_in_dir").map((a) => a.path)).toEqual(["/h/vault"]);
  });
});

describe("apps page", () => {
  it("lists each app once in order of first appearance, named, with its first note", () => {
    const card = (appId: string, note?: string) => ({ appId, note }) as CardSpec;
    expect(
      appLines([card("core"), card("veskshots"), card("core", "first"), card("voice-brief"), card("core", "second"), card("kitra", "")]),
    ).toEqual([
      { appId: "core", name: "系统", note: "first" },
      { appId: "veskshots", name: "VeskShots(截图消化)", note: "" },
      { appId: "voice-brief", name: "voice-brief", note: "" },
      { appId: "kitra", name: "Vesk厨", note: "" },
    ]);
  });

  it("shows the apps whose cards exist", async () => {
    const board = CARD_CATALOGUE.find((c) => c.id === "research-board.snapshot")!;
    const hadView = board.render;
    board.render = () => null;
    try {
      await open("apps");
      const apps = screen.getAllByTestId(/^app-/).map((r) => r.getAttribute("data-testid"));
      expect(apps).toContain("app-research-board");
      expect(apps.indexOf("app-core")).toBe(0);
      expect(within(screen.getByTestId("app-research-board")).getByText("投研看板")).toBeTruthy();
      expect(within(screen.getByTestId("app-research-board")).getByText(board.note!)).toBeTruthy();
    } finally {
      board.render = hadView;
    }
  });
});

describe("in the main window", () => {
  it("the gear opens the dialog on its first page and 去填 key on the engines page", async () => {
    fake.handlers.list_recent_screenshots = () => ({ count: 0, total: 0, items: [], processed_in_range: [] });
    fake.handlers.get_processed_map = () => ({});
    await import("./register");
    hosted.SettingsDialog = SettingsDialog;
    render(<App />);
    await act(() => settle());
    fireEvent.click(screen.getByTitle("设置"));
    await act(() => settle());
    expect(screen.getByRole("dialog", { name: "设置" })).toBeTruthy();
    expect(nav("通用").getAttribute("aria-current")).toBe("page");
    fireEvent.click(screen.getByLabelText("关闭"));
    expect(screen.queryByRole("dialog", { name: "设置" })).toBeNull();

    act(() => emitPageEvent("veskos:need-key", { kind: "search", engine: "", message: "" }));
    fireEvent.click(screen.getByText("去填 key"));
    await act(() => settle());
    expect(nav("AI 引擎").getAttribute("aria-current")).toBe("page");
  });

  it("a saved name shows at once on the home, typing alone does not; the sidebar names the product", async () => {
    fake.handlers.list_recent_screenshots = () => ({ count: 0, total: 0, items: [], processed_in_range: [] });
    fake.handlers.get_processed_map = () => ({});
    hosted.SettingsDialog = SettingsDialog;
    render(<App />);
    await act(() => settle());
    const shown = () => [
      screen.getAllByRole("img").find((e) => /OS$/.test(e.getAttribute("aria-label") ?? ""))?.getAttribute("aria-label"),
      screen.getByTestId("settings-footer").textContent,
    ];
    fireEvent.click(screen.getByTitle("设置"));
    await act(() => settle());
    expect(shown()).toEqual(["VeskOS", "VeskOS · 个人 AI 操作系统"]);
    type(input("你的名字"), "Ada");
    expect(shown()).toEqual(["VeskOS", "VeskOS · 个人 AI 操作系统"]);
    await clickSave();
    expect(shown()).toEqual(["AdaOS", "VeskOS · 个人 AI 操作系统"]);
  });
});
