import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { LibraryItem } from "../kit/commands";
import { builtins, custom } from "../taxonomy/testClusters";
import { installBridge, settle } from "../test/fakeBridge";
import { LibraryView } from "./LibraryView";

const row = (uuid: string, category: string, more: Partial<LibraryItem> = {}): LibraryItem => ({
  uuid,
  category,
  ts: "2026-06-01",
  caption: null,
  thumb_path: null,
  vault_file: null,
  obsidian_uri: null,
  ...more,
});

const TAXONOMY = [
  ...builtins({ media: { enabled: false } }),
  custom("plants", "植物", { emoji: "🌱", enabled: false }),
  custom("bare", "无图标", { emoji: "", enabled: false }),
];

async function renderLibrary(answer: () => unknown) {
  const fake = installBridge({ get_taxonomy: () => TAXONOMY, list_library: answer, "plugin:opener|open_url": () => null });
  const onBack = vi.fn();
  const r = render(<LibraryView onBack={onBack} />);
  await act(() => settle());
  return { fake, onBack, ...r };
}

const chips = () => [...screen.getByTestId("library-chips").querySelectorAll("button")].map((b) => b.textContent);
const tiles = () => screen.queryAllByTestId("library-tile");

describe("library view states", () => {
  it.each([
    ["loading", () => new Promise(() => {}), "读取中…", "全部 "],
    ["failed", () => Promise.reject("parse processed.json: expected value"), "读不到资料库:parse processed.json: expected value", "全部 0"],
    ["empty", () => [], "还没有整理过的截图", "全部 0"],
  ])("%s", async (_name, answer, message, all) => {
    await renderLibrary(answer);
    expect(screen.getByRole("status").textContent).toBe(message);
    expect(chips()).toEqual([all]);
    expect(tiles()).toHaveLength(0);
  });
});

describe("library view", () => {
  const ROWS = [
    row("u1", "gone", { caption: "一张旧图", thumb_path: "/home/u/vault/attachments/u1.png" }),
    row("u2", "reference", { caption: "说明文字" }),
    row("u3", "plants"),
    row("u4", "tool", {
      ts: "2026-05-30",
      caption: "试用 agent",
      thumb_path: "/x/u4.jpeg",
      vault_file: "wiki/Tools/待研究工具.md",
      obsidian_uri: "obsidian://open?vault=V&file=wiki%2FTools",
    }),
    row("u5", "reference"),
    row("u6", "media"),
    row("u7", "bare"),
  ];

  it("offers chips for the categories present: enabled in taxonomy order, then the others as they occur", async () => {
    await renderLibrary(() => ROWS);
    expect(chips()).toEqual(["全部 7", "🧪 想试的工具 1", "📚 知识沉淀 2", "🗂 gone 1", "🌱 植物 1", "🎬 想看想听 1", "🗂 无图标 1"]);
    expect(tiles()).toHaveLength(7);
    expect(screen.queryByRole("status")).toBeNull();

    fireEvent.click(screen.getByText("📚 知识沉淀 2"));
    expect(tiles().map((t) => t.textContent)).toEqual(["说明文字", "图找不到了"]);
    expect(screen.getByText("📚 知识沉淀 2").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("全部 7").getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(screen.getByText("全部 7"));
    expect(tiles()).toHaveLength(7);
  });

  it("a tile shows the lazy image, else the caption, else 图找不到了; its tooltip is the caption", async () => {
    await renderLibrary(() => ROWS.slice(0, 3));
    const [image, caption, none] = tiles();
    const img = image.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("asset://localhost/" + encodeURIComponent("/home/u/vault/attachments/u1.png"));
    expect(img.getAttribute("loading")).toBe("lazy");
    expect(image.getAttribute("title")).toBe("一张旧图");
    expect(caption.textContent).toBe("说明文字");
    expect(none.textContent).toBe("图找不到了");
    expect(none.hasAttribute("title")).toBe(false);
  });

  it("the detail overlay shows the row, opens the note in Obsidian, and closes by ✕, Escape and a click outside", async () => {
    const { fake } = await renderLibrary(() => ROWS);
    fireEvent.click(tiles()[3]);
    const panel = screen.getByTestId("library-panel");
    expect(panel.textContent).toContain("🧪 想试的工具 · 2026-05-30");
    expect(panel.textContent).toContain("试用 agent");
    expect(screen.getByTitle("wiki/Tools/待研究工具.md").className).toContain("font-mono");

    fireEvent.click(screen.getByText("在 Obsidian 打开"));
    await act(() => settle());
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([{ url: "obsidian://open?vault=V&file=wiki%2FTools" }]);
    fake.handlers["plugin:opener|open_url"] = () => {
      throw "no handler for obsidian";
    };
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    fireEvent.click(screen.getByText("在 Obsidian 打开"));
    await act(() => settle());
    expect(alert).toHaveBeenCalledWith("打不开 Obsidian:no handler for obsidian");

    // Clicks on the panel and the image keep it open.
    fireEvent.click(panel);
    fireEvent.click(screen.getByRole("dialog").querySelector("img")!);
    expect(screen.queryByRole("dialog")).not.toBeNull();

    const closers: [string, () => void][] = [
      ["✕", () => fireEvent.click(screen.getByRole("button", { name: "关闭" }))],
      ["Escape", () => fireEvent.keyDown(window, { key: "Escape" })],
      ["outside", () => fireEvent.click(screen.getByRole("dialog"))],
    ];
    for (const [name, close] of closers) {
      fireEvent.click(tiles()[3]);
      expect(screen.queryByRole("dialog"), name).not.toBeNull();
      close();
      expect(screen.queryByRole("dialog"), name).toBeNull();
    }
  });

  it("a row without image and caption shows 图找不到了 and 没有说明, and no Obsidian button", async () => {
    await renderLibrary(() => ROWS);
    fireEvent.click(tiles()[2]);
    const dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("图找不到了");
    expect(screen.getByTestId("library-panel").textContent).toBe("🌱 植物 · 2026-06-01✕没有说明");
  });

  it("the back button returns to the inbox home", async () => {
    const { onBack } = await renderLibrary(() => []);
    fireEvent.click(screen.getByTitle("返回首页"));
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});
