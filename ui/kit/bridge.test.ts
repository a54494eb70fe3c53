import { describe, expect, it, vi } from "vitest";
import { installBridge } from "../test/fakeBridge";
import { convertFileSrc, errorText, invoke } from "./bridge";
import type { AppConfig } from "./commands";
import { filePathOfUrl, openExternal } from "./opener";
import { saveAppConfig } from "./settings";

describe("invoke", () => {
  it("sends the command with its argument object and resolves with the answer", async () => {
    const fake = installBridge({ save_desktop_state: () => null, get_desktop_state: () => ({ schema: 2 }) });
    await invoke("save_desktop_state", { state: { schema: 1, apps: {}, desktop: [] } });
    expect(await invoke("get_desktop_state")).toEqual({ schema: 2 });
    expect(fake.calls).toEqual([
      { cmd: "save_desktop_state", args: { state: { schema: 1, apps: {}, desktop: [] } } },
      { cmd: "get_desktop_state", args: {} },
    ]);
  });

  it("rejects with the back end's error text", async () => {
    installBridge({
      get_app_config: () => {
        throw "rename → /x: denied";
      },
    });
    await expect(invoke("get_app_config")).rejects.toBe("rename → /x: denied");
  });

  it("rejects with a clear text when the page runs outside the host", async () => {
    await expect(invoke("get_paths")).rejects.toMatch(/bridge unavailable \(get_paths\)/);
  });
});

describe("errorText", () => {
  it.each([
    ["plain text", "plain text"],
    [new Error("boom"), "boom"],
    [{ message: "obj" }, "obj"],
    [42, "42"],
  ])("%o -> %s", (value, text) => expect(errorText(value)).toBe(text));
});

describe("convertFileSrc", () => {
  it("percent-encodes the whole absolute path under the asset protocol", () => {
    expect(convertFileSrc("/home/me/Screenshots Vault/a#1.png")).toBe(
      "asset://localhost/%2Fhome%2Fme%2FScreenshots%20Vault%2Fa%231.png",
    );
    expect(convertFileSrc("/tmp/截图.png")).toBe("asset://localhost/%2Ftmp%2F%E6%88%AA%E5%9B%BE.png");
  });
});

describe("openExternal", () => {
  it.each([
    ["https://example.com/a?b=1", "plugin:opener|open_url", { url: "https://example.com/a?b=1" }],
    ["obsidian://open?vault=v", "plugin:opener|open_url", { url: "obsidian://open?vault=v" }],
    ["file:///home/me/My%20Vault", "plugin:opener|reveal_item_in_dir", { path: "/home/me/My Vault" }],
    ["FILE:///tmp/x", "plugin:opener|reveal_item_in_dir", { path: "/tmp/x" }],
  ])("%s goes to %s", async (url, cmd, args) => {
    const fake = installBridge({ "plugin:opener|open_url": () => null, "plugin:opener|reveal_item_in_dir": () => null });
    await openExternal(url);
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it("reads no path from other schemes", () => {
    expect(filePathOfUrl("https://x/y")).toBeNull();
  });
});

describe("saveAppConfig", () => {
  // A back end that, like the settings store, rebuilds `sources` from the folder list on save.
  function settingsBackend() {
    let stored = { watch_folders: [] as string[], sources: [] as { id: string }[] } as unknown as AppConfig;
    return installBridge({
      save_app_config: ({ config }) => {
        const c = config as AppConfig;
        const fromMirror = c.watch_folders.map((p) => ({ id: "folder:" + p }));
        const changed = JSON.stringify(c.sources.map((s) => s.id)) !== JSON.stringify(fromMirror.map((s) => s.id));
        stored = { ...c, sources: changed ? (fromMirror as AppConfig["sources"]) : c.sources };
        return null;
      },
      get_app_config: () => stored,
    });
  }

  it("a second save sends the sources the first save stored", async () => {
    const fake = settingsBackend();
    let working = { watch_folders: [], sources: [] } as unknown as AppConfig;
    working = await saveAppConfig({ ...working, watch_folders: ["/a"] });
    await saveAppConfig({ ...working, user_name: "Li" });
    const second = fake.callsOf("save_app_config")[1].config as AppConfig;
    expect(second.sources).toEqual([{ id: "folder:/a" }]);
  });

  it("rejects with the save's error and does not read back", async () => {
    const fake = installBridge({
      save_app_config: () => {
        throw "create data dir: denied";
      },
      get_app_config: () => ({}),
    });
    await expect(saveAppConfig({} as AppConfig)).rejects.toBe("create data dir: denied");
    expect(fake.callsOf("get_app_config")).toHaveLength(0);
  });
});

describe("outside services the page calls itself", () => {
  // Each module reads the host's table when it loads, so the address the
  // host's content policy allows (VESKOS_ENDPOINT_<NAME>) is the one called.
  const cases: [string, () => Promise<string>][] = [
    ["OPEN_METEO", async () => (await import("../desktop/weather")).weatherEndpoints.forecast],
    ["OPEN_METEO_GEOCODING", async () => (await import("../desktop/weather")).weatherEndpoints.geocoding],
    ["IP_LOCATION", async () => (await import("../desktop/weather")).weatherEndpoints.ipLocation],
    ["ITUNES_SEARCH", async () => (await import("../harvest/lookups")).HOSTS.itunes],
    ["JIKAN", async () => (await import("../harvest/lookups")).HOSTS.jikan],
    ["EASTMONEY_QUOTE", async () => (await import("../harvest/lookups")).HOSTS.eastmoney],
    ["GOOGLE_BOOKS", async () => (await import("../books/covers")).GOOGLE_BOOKS_BASE],
    ["OPEN_LIBRARY", async () => (await import("../books/covers")).OPEN_LIBRARY_BASE],
    ["EXCHANGE_RATES", async () => (await import("../subs/model")).fxEndpoints.rates],
  ];

  it.each(cases)("%s comes from the host's table", async (name, read) => {
    vi.resetModules();
    installBridge({});
    window.__VESKOS__ = { ...window.__VESKOS__!, endpoints: { [name]: "http://127.0.0.1:4321" } };
    expect(await read()).toBe("http://127.0.0.1:4321");
  });

  it.each(cases)("%s keeps its public address outside the host", async (_name, read) => {
    vi.resetModules();
    expect(await read()).toMatch(/^https:\/\//);
  });
});
