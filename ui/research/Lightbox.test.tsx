import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";
import type { ProcessedRecord, RegionView } from "../kit/commands";
import { onPageEvent, type NeedKeyDetail } from "../kit/events";
import type { Classification } from "../shell/appState";
import type { LightboxProps } from "../shell/hosted";
import { deferred, installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { cls, shot } from "../board/testSupport";
import { deleteRegionQuestion, Lightbox } from "./Lightbox";
import { NO_CONTENT, PATHS, useResearchPage } from "./testSupport";

const reading = (more: Partial<Classification> = {}) => cls("u1", "tool", { caption: "一个工具", ...more });

const region = (id: string, plan: string | null = null, more: Partial<RegionView> = {}): RegionView => ({
  id,
  x: 0.1,
  y: 0.2,
  w: 0.5,
  h: 0.25,
  created_at: "2026-05-01",
  plan,
  ...more,
});

const page = useResearchPage();

interface Opened {
  fake: FakeBridge;
  props: LightboxProps;
  rerender: (more: Partial<LightboxProps>) => void;
}

const lightboxProps = (more: Partial<LightboxProps> = {}): LightboxProps => ({
  items: [shot("u1"), shot("u2")],
  index: 0,
  decision: undefined,
  processed: undefined,
  classification: reading(),
  clusterKey: "tool",
  onClose: vi.fn(),
  onNavigate: vi.fn(),
  onDelete: vi.fn(),
  onPick: vi.fn(),
  ...more,
});

async function open(handlers: FakeBridge["handlers"], more: Partial<LightboxProps> = {}): Promise<Opened> {
  const fake = installBridge({ get_paths: () => PATHS, list_regions: () => [], ...handlers });
  const props = lightboxProps(more);
  const view = render(<Lightbox {...props} />);
  await act(() => settle());
  return { fake, props, rerender: (m) => view.rerender(<Lightbox {...props} {...m} />) };
}

// The region layer sits on a 200 x 400 image at (0, 0).
function placeLayer() {
  const layer = screen.getByTestId("region-layer");
  vi.spyOn(layer, "getBoundingClientRect").mockReturnValue({
    left: 0, top: 0, width: 200, height: 400, right: 200, bottom: 400, x: 0, y: 0, toJSON: () => ({}),
  } as DOMRect);
  return layer;
}

function dragOn(layer: HTMLElement, from: [number, number], to: [number, number]) {
  fireEvent.pointerDown(layer, { button: 0, pointerId: 1, clientX: from[0], clientY: from[1] });
  fireEvent.pointerMove(layer, { pointerId: 1, clientX: to[0], clientY: to[1] });
  fireEvent.pointerUp(layer, { pointerId: 1, clientX: to[0], clientY: to[1] });
}

const badge = () => screen.queryByTestId("lightbox-badge")?.textContent ?? null;

describe("lightbox regions", () => {
  it("draws a region, saves it, researches it and asks a follow-up", async () => {
    const research = deferred<unknown>();
    const plan = "---\nuuid: \"u1\"\nregion: \"r1\"\n---\n\n## 是什么\n框里的东西";
    const { fake } = await open({
      add_region: (a) => region("r1", null, { x: a.x as number, y: a.y as number, w: a.w as number, h: a.h as number }),
      research_region: () => research.promise,
      research_chat: () => ({ markdown: plan + "\n\n## 追问\n\n### 问:多少钱?\n\n**199 元**\n", tokens_in: 9, tokens_out: 3, searches: 1, model: "m" }),
      get_research_content: () => NO_CONTENT,
    });
    fireEvent.click(screen.getByText("✂️ 框选研究"));
    expect(badge()).toBe("拖动鼠标,框出想研究的那部分 · Esc 退出");
    const layer = placeLayer();

    // Too small: a hint, nothing saved; a plain click shows nothing.
    dragOn(layer, [20, 40], [22, 160]);
    expect(badge()).toBe("框太小了,拖大一点");
    dragOn(layer, [20, 40], [20, 40]);
    expect(badge()).toBe("拖动鼠标,框出想研究的那部分 · Esc 退出");
    // A drag past the image's edge is clamped to it.
    dragOn(layer, [120, 100], [260, 20]);
    await act(() => settle());
    expect(fake.callsOf("add_region")).toEqual([{ uuid: "u1", x: 0.6, y: 0.05, w: 0.4, h: 0.2 }]);
    expect(screen.getByTestId("research-panel").textContent).toContain("研究助手 · 框 1");
    expect(fake.callsOf("research_region")).toEqual([{ uuid: "u1", id: "r1", path: "/shots/u1.png", model: "haiku", force: false }]);
    expect(screen.getByTestId("research-panel-body").textContent).toContain("正在看这块 + 搜索网络…(10-60 秒)");
    await act(async () => {
      research.resolve({ ok: true, markdown: plan, error: null, cached: false, tokens_in: 20, tokens_out: 5, searches: 2, model: "claude-haiku-4-5-20251001" });
      await settle();
    });
    const body = screen.getByTestId("research-panel-body");
    expect(body.querySelector("h2")?.textContent).toBe("是什么");
    expect(screen.getByTestId("figures").textContent).toBe("claude-haiku-4-5-20251001 · in 20 / out 5 tokens · 2 次 web search");
    expect(screen.queryByText("缓存")).toBeNull();
    expect(screen.getByTestId("region-r1").getAttribute("title")).toBe("框 1 · 点开看研究");

    const input = screen.getByPlaceholderText("追问框 1 里这块…");
    fireEvent.change(input, { target: { value: "  多少钱?  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    await act(() => settle());
    expect(fake.callsOf("research_chat")).toEqual([{ uuid: "u1", region: "r1", path: "/shots/u1.png", question: "多少钱?", model: "haiku" }]);
    const turns = screen.getAllByTestId("chat-turn");
    expect(turns).toHaveLength(1);
    expect(turns[0].textContent).toBe("多少钱?199 元");
    expect((input as HTMLTextAreaElement).value).toBe("");
  });

  it("a region list that cannot be read disables drawing", async () => {
    await open({ list_regions: () => Promise.reject("框选记录损坏(/V/.plans/regions/u1.json):missing field `regions`") });
    expect(badge()).toBe("⚠ 框选记录读不出来:框选记录损坏(/V/.plans/regions/u1.json):missing field `regions`");
    const draw = screen.getByText("✂️ 框选研究");
    expect(draw.hasAttribute("disabled")).toBe(true);
    expect(draw.getAttribute("title")).toBe("框选记录读不出来,先解决上面的报错");
  });

  it("a failed region research shows the error, a missing key the key prompt", async () => {
    const seen: NeedKeyDetail[] = [];
    const stop = onPageEvent("veskos:need-key", (d) => seen.push(d));
    let answer: unknown = { ok: false, markdown: null, error: "NEED_RESEARCH_KEY:Gemini:研究引擎是 Gemini", cached: false };
    await open({ list_regions: () => [region("r2")], research_region: () => answer, get_research_content: () => NO_CONTENT });
    fireEvent.click(screen.getByTestId("region-r2"));
    expect(screen.getByText("这个框还没研究过")).toBeTruthy();
    fireEvent.click(screen.getByText("🔍 研究这块"));
    await act(() => settle());
    expect(screen.getByTestId("research-error").textContent).toContain("⚠ 这个框研究失败还缺一把 key,填好后点「重试」");
    expect(seen).toEqual([{ kind: "research", engine: "Gemini", message: "研究引擎是 Gemini" }]);
    answer = { ok: true, markdown: "", error: null, cached: false };
    fireEvent.click(screen.getByText("重试"));
    await act(() => settle());
    expect(screen.getByTestId("research-error").textContent).toContain("研究没有返回内容(引擎返回为空)");
    stop();
  });

  it("deletes a planned region only after the question; a plain one at once", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    const { fake } = await open({ list_regions: () => [region("r1", "## plan"), region("r3")], delete_region: () => null });
    fireEvent.click(screen.getByTitle("删除框 1"));
    expect(confirm).toHaveBeenCalledWith(deleteRegionQuestion("r1"));
    expect(deleteRegionQuestion("r1")).toBe("删除框 1?\n\n它的研究(含追问)也会一起从知识库(.plans/regions/)里删掉。");
    expect(fake.callsOf("delete_region")).toEqual([]);
    fireEvent.click(screen.getByTitle("删除框 3"));
    await act(() => settle());
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(fake.callsOf("delete_region")).toEqual([{ uuid: "u1", id: "r3" }]);
    expect(screen.queryByTestId("region-r3")).toBeNull();
    expect(screen.getByTestId("region-r1").getAttribute("title")).toBe("框 1 · 点开看研究");
  });
});

describe("lightbox research panel", () => {
  it("loads the stored research, runs it, and shows a cached plan with its badge", async () => {
    const run = deferred<unknown>();
    const { fake } = await open({ get_research_content: () => NO_CONTENT, research_one: () => run.promise });
    fireEvent.click(screen.getByText("🔬 研究助手"));
    expect(screen.getByTestId("research-panel-body").textContent?.trim()).toBe("查本地缓存…");
    await act(() => settle());
    expect(screen.getByText("这张图还没研究过")).toBeTruthy();
    fireEvent.click(screen.getByText("🔍 开始研究"));
    expect(screen.getByTestId("research-panel-body").textContent?.trim()).toBe("正在看图 + 搜索网络…(10-30 秒)");
    expect(fake.callsOf("research_one")).toEqual([{ uuid: "u1", path: "/shots/u1.png", model: "haiku", force: false }]);
    await act(async () => {
      run.resolve({ ok: false, markdown: null, error: "API overloaded_error: busy", cached: false, tokens_in: null, tokens_out: null, searches: null, model: null });
      await settle();
    });
    expect(screen.getByTestId("research-error").textContent).toContain("⚠ 研究失败API overloaded_error: busy");
    fake.handlers.research_one = () => ({ ok: true, markdown: "## 是什么\n工具\n\n## 追问\n\n### 问:q\n\na", error: null, cached: true, tokens_in: null, tokens_out: null, searches: null, model: null });
    fireEvent.click(screen.getByText("重试"));
    await act(() => settle());
    expect(fake.callsOf("research_one").at(-1)).toMatchObject({ force: true });
    expect(screen.getByText("缓存")).toBeTruthy();
    expect(screen.queryByTestId("figures")).toBeNull();
    expect(screen.getAllByTestId("chat-turn")).toHaveLength(1);

    // The hand-off text now names the plan.
    fireEvent.click(screen.getByText("✕", { selector: "[data-testid=research-panel] button" }));
    fireEvent.click(screen.getByText("💬 深聊到 Claude"));
    await act(() => settle());
    expect(page.clipboard().mock.calls[0][0]).toContain("📝 研究助手已生成 plan(已在缓存,可直接 Read):\n`/V/.plans/u1.md`");
    expect(screen.getByText("✓ 已复制 · 去 Claude Code Ctrl+Shift+V")).toBeTruthy();
  });

  it("opens on the deep document and offers both tabs", async () => {
    await open({
      get_research_content: () => ({ basics: "## 基础\nb", deep_content: "---\nt: 1\n---\n# 深度\n\n| a |\n|---|\n| 1 |", deep_title: "深聊", deep_file_path: "/V/wiki/Research/d.md" }),
    });
    fireEvent.click(screen.getByText("🔬 研究助手"));
    await act(() => settle());
    const body = screen.getByTestId("research-panel-body");
    expect(body.querySelector("h2")?.textContent).toBe("深聊");
    expect(body.querySelectorAll("td")).toHaveLength(1);
    expect(screen.getByText("Obsidian ↗")).toBeTruthy();
    fireEvent.click(screen.getByText("基础"));
    expect(screen.getByTestId("research-panel-body").querySelector("h2")?.textContent).toBe("基础");
  });

  it("a follow-up that fails for a missing key puts the question back", async () => {
    const seen: NeedKeyDetail[] = [];
    const stop = onPageEvent("veskos:need-key", (d) => seen.push(d));
    await open({
      get_research_content: () => ({ ...NO_CONTENT, basics: "## 是什么\nx" }),
      research_chat: () => Promise.reject("NEED_SEARCH_KEY:深度研究要联网搜索"),
    });
    fireEvent.click(screen.getByText("🔬 研究助手"));
    await act(() => settle());
    const input = screen.getByPlaceholderText("追问这张图…") as HTMLTextAreaElement;
    fireEvent.change(input, { target: { value: "为什么" } });
    // Shift+Enter is a new line, and typing never navigates.
    fireEvent.keyDown(input, { key: "Enter", shiftKey: true });
    fireEvent.keyDown(input, { key: "ArrowRight" });
    fireEvent.click(screen.getByTitle("发送(Enter)"));
    await act(() => settle());
    expect(screen.getByTestId("chat-error").textContent).toBe("⚠ 追问失败(问题已放回输入框)还缺一把 key,填好后再问");
    expect(input.value).toBe("为什么");
    expect(seen).toEqual([{ kind: "search", engine: "", message: "深度研究要联网搜索" }]);
    stop();
  });
});

describe("lightbox frame", () => {
  it("Escape leaves drawing, then the panel, then the lightbox", async () => {
    vi.useFakeTimers();
    const { props } = await open({ get_research_content: () => NO_CONTENT });
    fireEvent.click(screen.getByText("🔬 研究助手"));
    fireEvent.click(within(screen.getByTestId("research-panel")).getByText("✂️ 框选"));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(badge()).toBeNull();
    expect(screen.getByTestId("research-panel")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("research-panel")).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onClose).not.toHaveBeenCalled();
    act(() => {
      vi.advanceTimersByTime(180);
    });
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it("steps with the keys and the zones, and shows where it is", async () => {
    const { props, rerender } = await open({});
    fireEvent.keyDown(window, { key: " " });
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    expect(props.onNavigate).toHaveBeenNthCalledWith(1, 1);
    expect(props.onNavigate).toHaveBeenNthCalledWith(2, -1);
    expect(screen.queryByTestId("zone-prev")).toBeNull();
    expect(screen.getByTestId("zone-next").getAttribute("title")).toBe("下一张(空格 / →)");
    expect(screen.getByTestId("lightbox-footer").textContent).toBe("1 / 2 · 2026-05-01 09:41 · 100×200");
    rerender({ index: 1 });
    await act(() => settle());
    expect(screen.getByTestId("zone-prev").getAttribute("title")).toBe("上一张(←)");
    expect(screen.queryByTestId("zone-next")).toBeNull();
    expect(screen.getByText("›").hasAttribute("disabled")).toBe(true);
  });

  // Filed screenshots come without a size: the loaded image gives it, also
  // for the one the lightbox opens on, whose image may load before the
  // lightbox's first effects have run (here: as soon as it is in the
  // document), and never for another screenshot.
  it("footers the size of the loaded image of the screenshot it shows", async () => {
    const fake = installBridge({ get_paths: () => PATHS, list_regions: () => [] });
    const props = lightboxProps({ items: [shot("u1", { width: 0, height: 0 }), shot("u2", { width: 0, height: 0 })] });
    const footer = () => screen.getByTestId("lightbox-footer").textContent;
    const load = (img: Element, w: number, h: number) => {
      Object.defineProperty(img, "naturalWidth", { value: w, configurable: true });
      Object.defineProperty(img, "naturalHeight", { value: h, configurable: true });
      img.dispatchEvent(new Event("load"));
    };
    const host = document.body.appendChild(document.createElement("div"));
    const loaded = new Promise<void>((resolve) => {
      const watch = new MutationObserver(() => {
        const img = host.querySelector("[data-testid=lightbox-image]");
        if (!img) return;
        watch.disconnect();
        load(img, 300, 400);
        resolve();
      });
      watch.observe(host, { childList: true, subtree: true });
    });
    const root = createRoot(host);
    const actEnv = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    try {
      actEnv.IS_REACT_ACT_ENVIRONMENT = false;
      root.render(<Lightbox {...props} />);
      await loaded;
      // The first effects have run once the regions are asked for.
      await waitFor(() => expect(fake.callsOf("list_regions")).toHaveLength(1));
      actEnv.IS_REACT_ACT_ENVIRONMENT = true;
      await act(() => settle());
      expect(footer()).toBe("1 / 2 · 2026-05-01 09:41 · 300×400");
      act(() => root.render(<Lightbox {...props} index={1} />));
      expect(footer()).toBe("2 / 2 · 2026-05-01 09:41");
      act(() => load(screen.getByTestId("lightbox-image"), 640, 480));
      expect(footer()).toBe("2 / 2 · 2026-05-01 09:41 · 640×480");
    } finally {
      actEnv.IS_REACT_ACT_ENVIRONMENT = true;
      act(() => root.unmount());
      host.remove();
    }
  });

  it("offers the review choices in the category bar", async () => {
    const { props } = await open({}, { decision: "delete" });
    expect(screen.getByText("已标删除")).toBeTruthy();
    fireEvent.click(screen.getByTitle("展开分类栏,改到别的分类"));
    const bar = screen.getByTestId("category-bar");
    expect(within(bar).getByTitle("就在这簇 · 确认并看下一张").textContent).toContain("待研究");
    fireEvent.click(within(bar).getByTitle("改到「想看想听」并看下一张"));
    expect(props.onPick).toHaveBeenCalledWith("media");
    fireEvent.click(within(bar).getByTitle("标记删除(批量删除在簇详情页 Ctrl 多选更快)"));
    expect(props.onDelete).toHaveBeenCalled();
    fireEvent.click(within(bar).getByTitle("收起分类栏"));
    expect(screen.queryByTestId("category-bar")).toBeNull();
  });

  it("a sensitive, filed screenshot: the vault badge and the lock instead of the hand-off", async () => {
    const processed: ProcessedRecord = { action: "accept", category: "tool", ts: "2026-05-01", vault_file: "_待研究清单.md", obsidian_uri: "obsidian://open?vault=V&file=x" };
    await open({}, { processed, classification: reading({ is_sensitive: true }) });
    expect(screen.getByText("✓ 已入 Vault →").getAttribute("title")).toBe("已入 Vault · 2026-05-01\n_待研究清单.md\n点击跳 Obsidian");
    expect(screen.getByText("🔒 敏感图不送 Claude").hasAttribute("disabled")).toBe(true);
    expect(screen.queryByText("💬 深聊到 Claude")).toBeNull();
  });

  it("copies the hand-off text without a plan line before the panel ever opened", async () => {
    await open({ get_research_content: () => ({ ...NO_CONTENT, basics: "## plan" }) });
    fireEvent.click(screen.getByText("💬 深聊到 Claude"));
    await act(() => settle());
    expect(page.clipboard().mock.calls[0][0]).toContain("- 簇: tool\n- caption: 一个工具\n\n📝 (研究助手 plan 还没生成 / 没缓存)\n");
  });

  it("without an image there is no region layer", async () => {
    await open({}, { items: [shot("u1", { ismissing: true })] });
    expect(screen.getByText("iCloud 未下载到本地")).toBeTruthy();
    expect(screen.queryByTestId("region-layer")).toBeNull();
    expect(screen.queryByText("✂️ 框选研究")).toBeNull();
  });
});
