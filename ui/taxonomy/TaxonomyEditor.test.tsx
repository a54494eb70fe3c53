import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ClusterInfo } from "../kit/commands";
import { onPageEvent } from "../kit/events";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { EDITOR_FOOTNOTE, EDITOR_INTRO, TaxonomyEditor } from "./TaxonomyEditor";
import { builtins, custom } from "./testClusters";

let fake: FakeBridge;
let answer: ClusterInfo[];
let events: number;
let stop: () => void;
let alert: ReturnType<typeof vi.spyOn>;
let confirm: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  answer = [...builtins({ book: { label: "书单", renamed: true } }), custom("custom-a", "旅行", { hint: "出门" })];
  fake = installBridge({
    get_taxonomy: () => structuredClone(answer),
    set_cluster_label: () => null,
    add_cluster: () => "custom-new",
    disable_cluster: () => 0,
    enable_cluster: () => null,
    remove_cluster: () => 0,
    reset_cluster_labels: () => null,
  });
  events = 0;
  stop = onPageEvent("veskos:taxonomy-changed", () => events++);
  alert = vi.spyOn(window, "alert").mockImplementation(() => {});
  confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
});

afterEach(() => stop());

async function renderEditor() {
  const view = render(<TaxonomyEditor />);
  await act(() => settle());
  return view;
}

const row = (id: string) => within(screen.getByTestId(`cluster-row-${id}`));
const loads = () => fake.callsOf("get_taxonomy").length;
const edits = () => fake.callsOf("set_cluster_label");
const failWith = (cmd: string, text: string) => {
  fake.handlers[cmd] = () => {
    throw text;
  };
};

// Enter leaves the field, which saves it.
async function typeAndLeave(input: HTMLElement, text: string) {
  act(() => input.focus());
  fireEvent.change(input, { target: { value: text } });
  fireEvent.keyDown(input, { key: "Enter" });
  await act(() => settle());
}

describe("taxonomy editor", () => {
  it("lays out the enabled clusters, their controls, the reset, the pool and the notes", async () => {
    answer[1].enabled = false; // media archived
    render(<TaxonomyEditor />);
    expect(screen.getByText("载入中…")).toBeTruthy();
    await act(() => settle());

    expect(screen.getByText(EDITOR_INTRO).textContent).toContain("只改**显示名**。");
    expect(screen.getByText(EDITOR_FOOTNOTE).textContent).toContain("但**不会**像");
    const rows = screen.getAllByTestId(/^cluster-row-/).map((r) => r.dataset.testid);
    expect(rows).toEqual(["tool", "watch", "reference", "investing", "inspiration", "portfolio", "book", "noise", "custom-a"].map((id) => `cluster-row-${id}`));
    expect(row("tool").getByDisplayValue("想试的工具")).toBeTruthy();
    expect(row("tool").getByText("Tools")).toBeTruthy();
    expect(row("tool").getByTitle("换图标")).toBeTruthy();
    expect(row("tool").queryByText("还原")).toBeNull();
    expect(row("book").getByText("还原").getAttribute("title")).toBe("恢复为「想读的书」");
    expect(row("noise").queryByTitle("归档(整理过的图留着,随时恢复)")).toBeNull();
    expect(row("custom-a").getByTitle("归档(整理过的图留着,随时恢复)")).toBeTruthy();
    expect(row("custom-a").getByPlaceholderText("什么截图归这里(AI 只靠这句认图)")).toHaveProperty("value", "出门");
    expect(row("custom-a").queryByText(/^[A-Z][a-z]+$/)).toBeNull();
    expect(row("tool").queryByPlaceholderText(/什么截图/)).toBeNull();
    expect(screen.getByText("全部恢复默认名")).toBeTruthy();
    expect(screen.getByText("已归档 · 点一下恢复")).toBeTruthy();
    expect(within(screen.getByTestId("archived-media")).getByText("Media")).toBeTruthy();
    expect(within(screen.getByTestId("archived-media")).queryByTitle("彻底删除")).toBeNull();
    expect(screen.queryByText("没有分类了,AI 会把所有截图归为无关")).toBeNull();
    expect(screen.getByText("+ 新建分类")).toBeTruthy();
  });

  it("warns when only noise is left, hides the reset without new names, and shows a failed load as empty", async () => {
    answer = builtins().map((c) => ({ ...c, enabled: c.id === "noise" }));
    const first = await renderEditor();
    expect(screen.getByText("没有分类了,AI 会把所有截图归为无关")).toBeTruthy();
    expect(screen.queryByText("全部恢复默认名")).toBeNull();
    first.unmount();

    failWith("get_taxonomy", "bridge down");
    await renderEditor();
    expect(screen.queryByText("载入中…")).toBeNull();
    expect(screen.queryAllByTestId(/^cluster-row-/)).toHaveLength(0);
  });

  it("relabels on leaving the field: trimmed, null when blank, nothing when unchanged", async () => {
    const cases: [string, string, Record<string, unknown> | null][] = [
      ["tool", "  想试的工具\u3000", null],
      ["tool", " 工具箱 ", { id: "tool", label: "工具箱" }],
      ["book", "", { id: "book", label: null }],
      ["custom-a", "  ", { id: "custom-a", label: null }],
    ];
    for (const [id, text, sent] of cases) {
      const view = await renderEditor();
      const before = loads();
      const label = answer.find((c) => c.id === id)!.label;
      const input = row(id).getByDisplayValue(label);
      await typeAndLeave(input, text);
      expect([id, text, edits()]).toEqual([id, text, sent ? [sent] : []]);
      expect(events).toBe(sent ? 1 : 0);
      expect(loads()).toBe(before + (sent ? 1 : 0));
      // The reload rebuilds the field from the stored label.
      if (sent) expect(row(id).getByDisplayValue(label)).toBeTruthy();
      view.unmount();
      fake.calls.length = 0;
      events = 0;
    }
  });

  it("emoji, hint and default-name changes keep the label they must keep", async () => {
    await renderEditor();
    const pick = (id: string, emoji: string) => fireEvent.change(row(id).getByTitle("换图标"), { target: { value: emoji } });
    pick("media", "🎮");
    pick("book", "🎮");
    pick("custom-a", "🎮");
    await act(() => settle());
    const hint = row("custom-a").getByPlaceholderText(/AI 只靠这句认图/);
    await typeAndLeave(hint, "  出门 ");
    await typeAndLeave(hint, " 出门旅行 ");
    fireEvent.click(row("book").getByText("还原"));
    await act(() => settle());
    expect(edits()).toEqual([
      { id: "media", emoji: "🎮", label: null },
      { id: "book", emoji: "🎮", label: "书单" },
      { id: "custom-a", emoji: "🎮", label: "旅行" },
      { id: "custom-a", hint: " 出门旅行 ", label: "旅行" },
      { id: "book", label: null },
    ]);
    expect(events).toBe(5);
    expect(alert).not.toHaveBeenCalled();
  });

  it("a failed edit alerts its prefix and raises nothing", async () => {
    await renderEditor();
    failWith("set_cluster_label", "rename: denied");
    await typeAndLeave(row("tool").getByDisplayValue("想试的工具"), "新");
    fireEvent.change(row("tool").getByTitle("换图标"), { target: { value: "🎮" } });
    await act(() => settle());
    expect(alert.mock.calls).toEqual([["改名失败:rename: denied"], ["保存失败:rename: denied"]]);
    expect(events).toBe(0);
  });

  it("archives: asks only for tool, reports released screenshots, shows failures in the error line", async () => {
    await renderEditor();
    const archive = (id: string) => fireEvent.click(row(id).getByTitle("归档(整理过的图留着,随时恢复)"));

    confirm.mockReturnValueOnce(false);
    archive("tool");
    await act(() => settle());
    expect(confirm.mock.calls[0][0]).toBe(
      "归档「想试的工具」?\n\n归档后「全部研究」和待研究清单不再收新图;已有的研究和清单不受影响。\n随时可以从「已归档」恢复。",
    );
    expect(fake.callsOf("disable_cluster")).toEqual([]);

    fake.handlers.disable_cluster = () => 3;
    archive("media");
    await act(() => settle());
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(fake.callsOf("disable_cluster")).toEqual([{ id: "media" }]);
    expect(alert).toHaveBeenCalledWith("已归档。3 张还没整理的截图回到了待分类,下次整理时会按剩下的分类重新分。");
    expect(events).toBe(1);

    fake.handlers.disable_cluster = () => 0;
    archive("tool");
    await act(() => settle());
    expect(fake.callsOf("disable_cluster")).toEqual([{ id: "media" }, { id: "tool" }]);
    expect(alert).toHaveBeenCalledTimes(1);

    failWith("disable_cluster", "这个分类已经删掉了:watch");
    archive("watch");
    await act(() => settle());
    expect(screen.getByText("这个分类已经删掉了:watch")).toBeTruthy();
    expect(events).toBe(2);
  });

  it("the archived pool restores, and deletes custom clusters after confirmation", async () => {
    answer.find((c) => c.id === "custom-a")!.enabled = false;
    answer.find((c) => c.id === "investing")!.enabled = false;
    await renderEditor();
    const pill = (id: string) => within(screen.getByTestId(`archived-${id}`));

    failWith("enable_cluster", "未知分类:investing");
    fireEvent.click(pill("investing").getByTitle("恢复"));
    await act(() => settle());
    expect(screen.getByText("未知分类:investing")).toBeTruthy();
    expect(events).toBe(0);

    fake.handlers.enable_cluster = () => null;
    fireEvent.click(pill("investing").getByTitle("恢复"));
    await act(() => settle());
    expect(fake.callsOf("enable_cluster")).toEqual([{ id: "investing" }, { id: "investing" }]);
    expect(screen.queryByText("未知分类:investing")).toBeNull();
    expect(events).toBe(1);

    confirm.mockReturnValueOnce(false);
    fireEvent.click(pill("custom-a").getByTitle("彻底删除"));
    expect(confirm.mock.calls[0][0]).toBe(
      "删掉「旅行」?\n\n已经分到这个类里的截图**不会被删** —— 它们会回到待分类,写进知识库的笔记也原样留着。这一步是可逆的。",
    );
    expect(fake.callsOf("remove_cluster")).toEqual([]);

    fake.handlers.remove_cluster = () => 4;
    const before = loads();
    fireEvent.click(pill("custom-a").getByTitle("彻底删除"));
    await act(() => settle());
    expect(fake.callsOf("remove_cluster")).toEqual([{ id: "custom-a" }]);
    expect(loads()).toBe(before + 1);
    expect(events).toBe(2);
    expect(alert).toHaveBeenCalledWith("已删除。4 张截图回到了待分类。");

    failWith("remove_cluster", "没有这个分类:custom-a");
    fireEvent.click(pill("custom-a").getByTitle("彻底删除"));
    await act(() => settle());
    expect(alert).toHaveBeenLastCalledWith("没有这个分类:custom-a");
    expect(events).toBe(2);
  });

  it("adds with the guessed or picked emoji and the rotation colour; a failure keeps the form", async () => {
    answer = builtins();
    fake.handlers.add_cluster = (a) => {
      answer.push(custom("custom-new", a.label as string));
      return "custom-new";
    };
    await renderEditor();
    fireEvent.click(screen.getByText("+ 新建分类"));
    const form = () => within(screen.getByTestId("add-form"));
    const name = form().getByPlaceholderText("新分类");
    expect(document.activeElement).toBe(name);
    expect((form().getByText("建") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(name, { target: { value: "  " } });
    fireEvent.keyDown(name, { key: "Enter" });
    fireEvent.change(name, { target: { value: " 健身房 " } });
    expect(form().getByRole("combobox")).toHaveProperty("value", "💪");
    fireEvent.change(form().getByPlaceholderText("什么截图归这里(选填)"), { target: { value: " \u3000" } });
    fireEvent.click(form().getByText("建"));
    await act(() => settle());
    // Nine loaded clusters: the third colour.
    expect(fake.callsOf("add_cluster")).toEqual([{ label: "健身房", emoji: "💪", hint: null, color: "bg-blush" }]);
    expect(screen.queryByTestId("add-form")).toBeNull();
    expect(events).toBe(1);

    fireEvent.click(screen.getByText("+ 新建分类"));
    expect(form().getByRole("combobox")).toHaveProperty("value", "🗂");
    fireEvent.change(form().getByPlaceholderText("新分类"), { target: { value: "猫" } });
    fireEvent.change(form().getByRole("combobox"), { target: { value: "📷" } });
    fireEvent.change(form().getByPlaceholderText("新分类"), { target: { value: "猫咪游戏" } });
    fireEvent.change(form().getByPlaceholderText("什么截图归这里(选填)"), { target: { value: " 猫的照片 " } });
    failWith("add_cluster", "自定义分类最多 12 个");
    fireEvent.keyDown(form().getByPlaceholderText("什么截图归这里(选填)"), { key: "Enter" });
    await act(() => settle());
    expect(fake.callsOf("add_cluster")[1]).toEqual({ label: "猫咪游戏", emoji: "📷", hint: "猫的照片", color: "bg-butter" });
    expect(alert).toHaveBeenCalledWith("自定义分类最多 12 个");
    expect(events).toBe(1);
    fireEvent.keyDown(form().getByPlaceholderText("新分类"), { key: "Escape" });
    expect(screen.queryByTestId("add-form")).toBeNull();
  });

  it("resetting all names reloads and tells the other views", async () => {
    await renderEditor();
    answer = builtins();
    fireEvent.click(screen.getByText("全部恢复默认名"));
    await act(() => settle());
    expect(fake.callsOf("reset_cluster_labels")).toHaveLength(1);
    expect(events).toBe(1);
    expect(screen.queryByText("全部恢复默认名")).toBeNull();
    expect(screen.queryByTestId("cluster-row-custom-a")).toBeNull();
  });
});
