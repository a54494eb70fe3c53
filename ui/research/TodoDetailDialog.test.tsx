import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ResearchContent, TodoItem } from "../kit/commands";
import { onPageEvent, type NeedKeyDetail } from "../kit/events";
import { deferred, installBridge, settle } from "../test/fakeBridge";
import { todo } from "../todos/testSupport";
import { PATHS, useResearchPage } from "./testSupport";
import { TodoDetailDialog } from "./TodoDetailDialog";

const item = (more: Partial<TodoItem> = {}): TodoItem =>
  todo("u1234567890", { caption: "一个命令行工具\n第二行", thumb_path: "/s/u1.png", ...more });

const content = (more: Partial<ResearchContent> = {}): ResearchContent => ({
  basics: null,
  deep_file_path: null,
  deep_title: null,
  deep_content: null,
  ...more,
});

const page = useResearchPage();

async function open(handlers: Record<string, (a: Record<string, unknown>) => unknown>, it: TodoItem = item()) {
  const fake = installBridge({ get_paths: () => PATHS, save_user_note: () => null, ...handlers });
  const props = { onClose: vi.fn(), onSaved: vi.fn(), onReclassified: vi.fn() };
  render(<TodoDetailDialog item={it} source="VeskShots" {...props} />);
  await act(() => settle());
  return { fake, ...props };
}

describe("todo detail dialog", () => {
  it("shows loading, then the empty state, and runs the basic research", async () => {
    const answer = deferred<ResearchContent>();
    const run = deferred<unknown>();
    localStorage.setItem("veskshots-model", "sonnet");
    const { fake } = await open({ get_research_content: () => answer.promise, research_one: () => run.promise });
    expect(screen.getByText("查本地缓存…")).toBeTruthy();
    await act(async () => {
      answer.resolve(content());
      await settle();
    });
    expect(screen.getByText("这条 todo 还没跑研究助手")).toBeTruthy();
    const button = screen.getByText("🔍 跑基础研究");
    expect(button.getAttribute("title")).toBe("调 Haiku + WebSearch · ~30 秒 · 结果存 .plans/");
    fireEvent.click(button);
    expect(screen.getByText("正在研究…").hasAttribute("disabled")).toBe(true);
    expect(fake.callsOf("research_one")).toEqual([{ uuid: "u1234567890", path: "/s/u1.png", model: "sonnet", force: false }]);
    await act(async () => {
      run.resolve({ ok: true, markdown: "---\nuuid: u\n---\n\n## 是什么\n一个工具", error: null, cached: false });
      await settle();
    });
    const body = screen.getByTestId("todo-research-body");
    expect(body.querySelector("h2")?.textContent).toBe("是什么");
    expect(body.textContent).not.toContain("uuid");
    expect(screen.getByText("成文").hasAttribute("disabled")).toBe(true);
  });

  it("without an image the research cannot run", async () => {
    await open({ get_research_content: () => content() }, item({ thumb_path: null }));
    const button = screen.getByText("🔍 跑基础研究");
    expect(button.hasAttribute("disabled")).toBe(true);
    expect(button.getAttribute("title")).toBe("原图缺失,无法跑研究助手");
  });

  it("turns a missing key into the key dialog and other failures into an alert", async () => {
    const seen: NeedKeyDetail[] = [];
    const stop = onPageEvent("veskos:need-key", (d) => seen.push(d));
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    let answer: unknown = { ok: false, markdown: null, error: "NEED_SEARCH_KEY:要搜索 key", cached: false };
    await open({ get_research_content: () => content(), research_one: () => answer });
    fireEvent.click(screen.getByText("🔍 跑基础研究"));
    await act(() => settle());
    expect(seen).toEqual([{ kind: "search", engine: "", message: "要搜索 key" }]);
    expect(alert).not.toHaveBeenCalled();
    answer = Promise.reject("net: timed out");
    vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(screen.getByText("🔍 跑基础研究"));
    await act(() => settle());
    expect(alert).toHaveBeenCalledWith("研究失败:net: timed out");
    stop();
  });

  it("opens on the deep document when there is one", async () => {
    const fake = (
      await open(
        {
          get_research_content: () =>
            content({ basics: "## 基础\nb", deep_content: "---\nx: 1\n---\n# 深度\n\n| a | b |\n|--|--|\n| 1 | 2 |", deep_title: "深聊", deep_file_path: "/V/wiki/Research/d.md" }),
          "plugin:opener|open_url": () => null,
        },
        item({ added_at: new Date().toISOString().slice(0, 10) }),
      )
    ).fake;
    expect(screen.getByText("· 添加于 今天")).toBeTruthy();
    const body = screen.getByTestId("todo-research-body");
    expect(body.querySelector("h2")?.textContent).toBe("深聊");
    expect(body.querySelectorAll("td")).toHaveLength(2);
    fireEvent.click(screen.getByText("在 Obsidian 里打开 ↗"));
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([{ url: "obsidian://open?path=%2FV%2Fwiki%2FResearch%2Fd.md" }]);
    fireEvent.click(screen.getByText("基础"));
    expect(screen.getByTestId("todo-research-body").querySelector("h2")?.textContent).toBe("基础");
  });

  it("saves the note, suggests a better place and moves the shot there", async () => {
    const { fake, onSaved, onReclassified, onClose } = await open({
      get_research_content: () => content(),
      set_classify_category: () => null,
    });
    expect(screen.queryByTestId("suggestion")).toBeNull();
    fireEvent.click(screen.getByText("写一句"));
    fireEvent.change(screen.getByPlaceholderText(/例:这个不是要研究的工具/), { target: { value: "已经买了" } });
    expect(screen.getByText("撤销")).toBeTruthy();
    fireEvent.click(screen.getByText("保存"));
    await act(() => settle());
    expect(fake.callsOf("save_user_note")).toEqual([{ uuid: "u1234567890", note: "已经买了" }]);
    expect(onSaved).toHaveBeenCalledWith("u1234567890", "已经买了");
    expect(screen.getByTestId("suggestion").textContent).toContain("建议挪到「事件」 · 已经发生 / 完成");
    fireEvent.click(screen.getByText("接受"));
    await act(() => settle());
    expect(fake.callsOf("set_classify_category")).toEqual([{ uuid: "u1234567890", category: "watch" }]);
    expect(onReclassified).toHaveBeenCalledWith("u1234567890", "watch");
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    ["MacIntel", "⌘V"],
    ["Linux x86_64", "Ctrl+Shift+V"],
  ])("on %s copies the seed after saving an unsaved note, and shows the terminal line with %s", async (platform, paste) => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue(platform);
    const { fake } = await open({ get_research_content: () => content(), start_research: () => "SEED" });
    expect(screen.getByText(`你在 /V 里开一个 Claude Code session,${paste} 粘贴即可开聊。`, { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByText("写一句"));
    fireEvent.change(screen.getByPlaceholderText(/例:/), { target: { value: "新想法" } });
    fireEvent.click(screen.getByText("📋 拷贝深聊种子到剪贴板"));
    await act(() => settle(10));
    expect(fake.calls.map((c) => c.cmd).filter((c) => c === "save_user_note" || c === "start_research")).toEqual([
      "save_user_note",
      "start_research",
    ]);
    expect(page.clipboard()).toHaveBeenCalledWith("SEED");
    expect(screen.getByText("📋 已拷贝 · 再拷一次")).toBeTruthy();
    expect(screen.getByText('cd "/V" && claude')).toBeTruthy();
    expect(screen.getByText('cd "/V" && claude').parentElement!.textContent).toBe(`→ 在终端跑 cd "/V" && claude,${paste} 粘贴开始`);
  });

  it("alerts failed copies and moves", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    await open({
      get_research_content: () => content(),
      start_research: () => Promise.reject("uuid u1 不在 classify cache 里"),
      set_classify_category: () => Promise.reject("locked"),
    });
    fireEvent.click(screen.getByText("📋 拷贝深聊种子到剪贴板"));
    await act(() => settle());
    expect(alert).toHaveBeenCalledWith("拷贝失败:uuid u1 不在 classify cache 里");
    fireEvent.click(screen.getByText("想读"));
    await act(() => settle());
    expect(alert).toHaveBeenCalledWith("改簇失败:locked");
    expect(screen.getByText("来源:")).toBeTruthy();
    expect(screen.getByText("u1234567")).toBeTruthy();
  });
});
