import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DesktopHome } from "../desktop/DesktopHome";
import type { SearchResult } from "../kit/commands";
import { hosted, resetHosted } from "../shell/hosted";
import { builtins } from "../taxonomy/testClusters";
import { installBridge, settle } from "../test/fakeBridge";
import { SearchPalette } from "./SearchPalette";

afterEach(() => resetHosted());

const HINT = "输入关键词搜索 · 例:键盘 / 陶瓷 / WWDC / agent";
const hit = (uuid: string, more: Partial<SearchResult> = {}): SearchResult => ({
  uuid,
  caption: `caption ${uuid}`,
  category: null,
  thumb_path: null,
  added_at: null,
  ...more,
});

function setup(search: (args: Record<string, unknown>) => unknown) {
  vi.useFakeTimers();
  const fake = installBridge({
    get_taxonomy: () => builtins({ media: { enabled: false } }),
    search_screenshots: search,
    open_app: () => null,
  });
  const onClose = vi.fn();
  render(<SearchPalette onClose={onClose} />);
  const input = screen.getByPlaceholderText("搜全部截图的 caption · 跨时间维度");
  const type = (text: string) => fireEvent.change(input, { target: { value: text } });
  return { fake, onClose, input, type };
}

async function wait(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await settle();
  });
}

const status = () => screen.queryByRole("status")?.textContent ?? null;
const rows = () => [...screen.queryAllByRole("listitem")].map((li) => li.textContent);

describe("search palette", () => {
  it("searches once, 200 ms after the last change, for the whole trimmed text", async () => {
    const { fake, input, type } = setup(() => [
      hit("a", { caption: "WWDC agent 演示", category: "reference", thumb_path: "/c/a.png", added_at: "2026-06-01" }),
      hit("b", { category: "media" }),
      hit("c", { category: "knowledge", added_at: "2026-05-02" }),
    ]);
    await act(() => settle());
    expect(document.activeElement).toBe(input);
    expect(status()).toBe(HINT);
    expect(screen.getByText("Esc 关闭")).toBeTruthy();

    type(" W");
    await wait(100);
    type(" WW");
    await wait(100);
    type(" WWDC\u3000");
    expect(status()).toBe("搜索中…");
    await wait(199);
    expect(fake.callsOf("search_screenshots")).toEqual([]);
    await wait(1);
    expect(fake.callsOf("search_screenshots")).toEqual([{ query: "WWDC", limit: 30 }]);
    expect(rows()).toEqual(["WWDC agent 演示📚 知识沉淀 · 2026-06-01", "caption bmedia", "caption cknowledge · 2026-05-02"]);
    const [withThumb, without] = screen.getAllByRole("listitem");
    expect(withThumb.querySelector("img")!.getAttribute("src")).toBe("asset://localhost/" + encodeURIComponent("/c/a.png"));
    expect(without.querySelector("img")).toBeNull();
    expect(without.querySelector('[data-testid="no-thumb"]')).not.toBeNull();
  });

  it("emptying the input clears the list at once and cancels a pending search", async () => {
    const { fake, type } = setup(() => [hit("a")]);
    type("键盘");
    await wait(200);
    expect(rows()).toHaveLength(1);
    type("陶");
    type("  ");
    expect(rows()).toEqual([]);
    expect(status()).toBe(HINT);
    await wait(1000);
    expect(fake.callsOf("search_screenshots")).toHaveLength(1);
  });

  it("shows 没找到 for no hits and logs a failure", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { fake, type } = setup(() => []);
    type("zzz");
    await wait(200);
    expect(status()).toBe("没找到");
    fake.handlers.search_screenshots = () => Promise.reject("boom");
    type("zzzz");
    await wait(200);
    expect(log).toHaveBeenCalledWith("[search]", "boom");
    expect(status()).toBe("没找到");
  });

  it("an answer to an older input never replaces the newer one", async () => {
    const pending: Record<string, (hits: SearchResult[]) => void> = {};
    const { type } = setup((a) => new Promise((resolve) => (pending[a.query as string] = resolve)));
    type("ag");
    await wait(200);
    type("agent");
    await wait(200);
    await act(async () => {
      pending.agent([hit("new")]);
      await settle();
      pending.ag([hit("old")]);
      await settle();
    });
    expect(rows()).toEqual(["caption new"]);
  });

  it.each([
    ["with a thumbnail opens it in the image viewer", hit("a", { thumb_path: "/c/a.png" }), null],
    [
      "whose viewer cannot open it shows it in the app's large view",
      hit("a", { thumb_path: "/c/a.png", category: "reference", added_at: "2026-06-01" }),
      "open -a Preview failed: Unable to find application named 'Preview'",
    ],
    ["without a thumbnail shows it in the app's large view", hit("b", { category: "reference" }), null],
  ])("a click on a result %s", async (_name, result, failure) => {
    const { fake, onClose, type } = setup(() => [result]);
    if (failure) fake.handlers.open_app = () => Promise.reject(failure);
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    type("x");
    await wait(200);
    fireEvent.click(screen.getByText(result.caption));
    await act(() => settle());
    expect(fake.callsOf("open_app")).toEqual(result.thumb_path ? [{ name: "Preview", path: result.thumb_path }] : []);
    expect(alert).not.toHaveBeenCalled();
    const large = screen.queryByRole("dialog", { name: result.caption });
    if (failure === null && result.thumb_path) {
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(large).toBeNull();
      return;
    }
    // The palette has given way to the large view, which closes it in turn.
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole("dialog", { name: "搜全部截图" })).toBeNull();
    expect(large!.textContent).toContain("📚 知识沉淀");
    expect(large!.querySelector("img")?.getAttribute("src") ?? null).toBe(
      result.thumb_path ? "asset://localhost/" + encodeURIComponent(result.thumb_path) : null,
    );
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a click on the backdrop closes, one inside the panel does not", async () => {
    const { onClose } = setup(() => []);
    fireEvent.click(screen.getByRole("dialog"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId("search-backdrop"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("search palette over the desktop home", () => {
  it("opens from the search button, toggles with ⌘K or Ctrl-K, closes with Escape and keeps no results", async () => {
    installBridge({
      get_app_config: () => ({ user_name: "Li", onboarded: true }),
      get_desktop_state: () => ({ schema: 1, apps: {}, desktop: [] }),
      get_taxonomy: () => builtins(),
      search_screenshots: () => [hit("a")],
    });
    hosted.SearchPalette = SearchPalette;
    render(<DesktopHome onEnterInbox={() => {}} today={null} refreshing={false} onRefreshToday={() => {}} />);
    await act(() => settle());
    const open = () => screen.queryByRole("dialog", { name: "搜全部截图" });

    fireEvent.click(screen.getByTitle("搜全部截图(Ctrl+K)"));
    expect(open()).not.toBeNull();
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "a" } });
    // The search starts after a pause of typing and answers when it answers.
    await waitFor(() => expect(rows()).toHaveLength(1));
    fireEvent.keyDown(screen.getByRole("textbox"), { key: "Escape" });
    expect(open()).toBeNull();

    fireEvent.keyDown(window, { key: "k", metaKey: true });
    expect(open()).not.toBeNull();
    expect(rows()).toEqual([]);
    expect(status()).toBe(HINT);
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    expect(open()).toBeNull();
  });
});
