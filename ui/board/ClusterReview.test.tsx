import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { convertFileSrc } from "../kit/bridge";
import type { ProcessedMap, ScreenshotItem } from "../kit/commands";
import type { ClassificationMap } from "../shell/appState";
import { hosted, resetHosted, type ClusterRecord, type LightboxProps } from "../shell/hosted";
import { builtins } from "../taxonomy/testClusters";
import { settle } from "../test/fakeBridge";
import { ClusterReview, mergeDone, mergePrompt } from "./ClusterReview";
import { probeReason, ReviewTile } from "./ReviewTile";
import { boardBridge, cls, shot, ShellMap } from "./testSupport";

afterEach(() => resetHosted());

const TOOL: ClusterRecord = { key: "tool", label: "想试的工具", emoji: "🧪", color: "bg-sky", hint: "" };
const ok = (uuids: string[]) => ({
  results: uuids.map((uuid) => ({ uuid, ok: true, detail: "" })),
  summary: { accepted: 2, changed: 0, deleted_soft: 1, deleted_archive: 1, deleted_hard: 0 },
});

async function renderReview(items: ScreenshotItem[], map: ClassificationMap, processed: ProcessedMap = {}) {
  const props = { onBack: vi.fn(), onAutoCommit: vi.fn() };
  let live = map;
  const view = render(
    <ShellMap
      initial={map}
      onMap={(m) => (live = m)}
      render={(m, update) => (
        <ClusterReview
          cluster={TOOL}
          // The shell hands the bucket of the current map: moved screenshots leave.
          items={items.filter((it) => m[it.uuid]?.category === "tool" || m[it.uuid]?.category === "kitra" || !m[it.uuid])}
          classifications={m}
          update={update}
          processed={processed}
          {...props}
        />
      )}
    />,
  );
  await act(() => settle());
  const leave = async () => {
    view.unmount();
    await act(() => settle());
  };
  return { ...props, view, leave, map: () => live };
}

const items = [shot("a"), shot("b", { path: "/b.png" }), shot("c")];
const map = () => ({
  a: cls("a", "tool"),
  b: cls("b", "tool", { caption: null, is_sensitive: true }),
  c: cls("c", "tool"),
});

describe("commit on leave", () => {
  it("writes nothing when the user made no decision, even after a move", async () => {
    const fake = boardBridge(builtins(), { set_classify_category: () => null, apply_actions: () => ok([]) });
    const review = await renderReview(items, map());
    expect(screen.getByText("未改动 · 离开不会写入 Vault")).toBeTruthy();
    fireEvent.click(screen.getAllByTitle("改分类")[0]);
    fireEvent.click(screen.getByRole("menuitem", { name: "🎬 想看想听" }));
    await act(() => settle());
    expect(fake.callsOf("set_classify_category")).toEqual([{ uuid: "a", category: "media" }]);
    expect(review.map().a).toMatchObject({ category: "media", caption: "cap a", error: null });
    expect(screen.getByText("已移到「想看想听」")).toBeTruthy();
    expect(screen.queryByTestId("tile-a")).toBeNull();
    await review.leave();
    expect(fake.callsOf("apply_actions")).toHaveLength(0);
  });

  it.each([
    ["no stored strategy", null, "soft"],
    ["a stored strategy", "archive", "archive"],
  ])("one delete with %s files every screenshot of the cluster", async (_n, stored, strategy) => {
    if (stored) localStorage.setItem("veskshots-delete-strategy", stored);
    const fake = boardBridge(builtins(), { apply_actions: () => ok(["a", "c"]) });
    const review = await renderReview(items, map());
    fireEvent.click(screen.getAllByTitle("删除")[1]);
    expect(screen.getByText("已标记删除")).toBeTruthy();
    expect(screen.getByText("删 1")).toBeTruthy();
    expect(screen.getByText("接受 2")).toBeTruthy();
    await review.leave();
    expect(fake.callsOf("apply_actions")[0].actions).toEqual([
      { uuid: "a", path: "/shots/a.png", type: "accept", category: "tool", caption: "cap a", is_sensitive: false },
      { uuid: "b", path: "/b.png", type: "delete", delete_strategy: strategy, is_sensitive: true },
      { uuid: "c", path: "/shots/c.png", type: "accept", category: "tool", caption: "cap c", is_sensitive: false },
    ]);
    expect(review.onAutoCommit).toHaveBeenCalledWith({
      uuids: ["a", "c"],
      summary: { accepted: 2, changed: 0, deleted: 2 },
      items: [items[0], items[2]],
      categories: { a: "tool", b: null, c: "tool" },
    });
  });

  it("maps a legacy category, falls back to the reviewed cluster and keeps sensitivity on accept", async () => {
    const fake = boardBridge(builtins(), { apply_actions: () => ok([]) });
    const shots = [shot("a"), shot("b"), shot("d"), shot("e")];
    const review = await renderReview(shots, {
      a: cls("a", "kitra"),
      b: cls("b", "tool", { caption: null, is_sensitive: true }),
      e: cls("e", "tool"),
    });
    fireEvent.click(screen.getAllByTitle("删除")[0]);
    fireEvent.click(screen.getAllByTitle("删除")[0]);
    expect(screen.getByText("撤销删除")).toBeTruthy();
    expect(screen.getByText("未改动 · 离开不会写入 Vault")).toBeTruthy();
    fireEvent.click(screen.getAllByTitle("删除")[3]);
    await review.leave();
    expect(fake.callsOf("apply_actions")[0].actions).toEqual([
      { uuid: "a", path: "/shots/a.png", type: "accept", category: "portfolio", caption: "cap a", is_sensitive: false },
      { uuid: "b", path: "/shots/b.png", type: "accept", category: "tool", caption: "", is_sensitive: true },
      { uuid: "d", path: "/shots/d.png", type: "accept", category: "tool", caption: "", is_sensitive: false },
      { uuid: "e", path: "/shots/e.png", type: "delete", delete_strategy: "soft", is_sensitive: false },
    ]);
  });

  it.each([
    ["without decisions", false],
    ["with a decision", true],
  ])("a filed screenshot moved away is re-filed on leaving, %s", async (_n, decide) => {
    const fake = boardBridge(builtins(), { set_classify_category: () => null, apply_actions: () => ok(["a", "c"]) });
    const filed = (action: string) => ({ action, category: "tool", ts: "2026-05-01", vault_file: null, obsidian_uri: null });
    const review = await renderReview(items, map(), { a: filed("accept"), b: filed("delete_soft") });
    const moveFirstTo = async (label: string) => {
      fireEvent.click(screen.getAllByTitle("改分类")[0]);
      fireEvent.click(screen.getByRole("menuitem", { name: label }));
      await act(() => settle());
    };
    await moveFirstTo("🎬 想看想听"); // a: filed
    await moveFirstTo("🎬 想看想听"); // b: its record is a deletion, so only the cache changes
    expect(fake.callsOf("set_classify_category")).toEqual([
      { uuid: "a", category: "media" },
      { uuid: "b", category: "media" },
    ]);
    expect(screen.getByTestId("review-status").textContent).toBe("改类 1· 离开自动入 Vault");
    if (decide) fireEvent.click(screen.getAllByTitle("删除")[0]);
    await review.leave();
    const change = { uuid: "a", path: "/shots/a.png", type: "change", category: "media", caption: "cap a", is_sensitive: false };
    expect(fake.callsOf("apply_actions")).toEqual([
      {
        actions: decide
          ? [{ uuid: "c", path: "/shots/c.png", type: "delete", delete_strategy: "soft", is_sensitive: false }, change]
          : [change],
      },
    ]);
    expect(review.onAutoCommit).toHaveBeenCalledWith({
      uuids: ["a", "c"],
      summary: { accepted: 2, changed: 0, deleted: 2 },
      items: decide ? [items[2], items[0]] : [items[0]],
      categories: decide ? { c: null, a: "media" } : { a: "media" },
    });
  });

  it("a failed commit is only logged", async () => {
    boardBridge(builtins(), {
      apply_actions: () => {
        throw "vault gone";
      },
    });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const review = await renderReview(items, map());
    fireEvent.click(screen.getAllByTitle("删除")[0]);
    await review.leave();
    expect(log).toHaveBeenCalledWith("[apply_actions] auto-commit failed:", "vault gone");
    expect(review.onAutoCommit).not.toHaveBeenCalled();
  });
});

describe("large view", () => {
  it("confirming in the own cluster records an accept and shows the next; another cluster moves it", async () => {
    const seen: LightboxProps[] = [];
    hosted.Lightbox = (p: LightboxProps) => {
      seen.push(p);
      return (
        <div data-testid="lightbox">
          {p.index}:{p.items[p.index].uuid}:{p.decision ?? "-"}
        </div>
      );
    };
    const fake = boardBridge(builtins(), { apply_actions: () => ok([]), set_classify_category: () => null });
    const review = await renderReview(items, map());
    fireEvent.click(screen.getByTestId("tile-a"));
    expect(screen.getByTestId("lightbox").textContent).toBe("0:a:-");
    expect(seen.at(-1)).toMatchObject({ clusterKey: "tool", classification: map().a, processed: undefined });

    act(() => seen.at(-1)!.onPick("tool"));
    expect(screen.getByText("就在这簇")).toBeTruthy();
    expect(screen.getByTestId("lightbox").textContent).toBe("1:b:-");
    act(() => seen.at(-1)!.onNavigate(-5));
    expect(screen.getByTestId("lightbox").textContent).toBe("0:a:accept");
    act(() => seen.at(-1)!.onNavigate(1));
    act(() => seen.at(-1)!.onPick("media"));
    await act(() => settle());
    expect(fake.callsOf("set_classify_category")).toEqual([{ uuid: "b", category: "media" }]);
    expect(screen.getByTestId("lightbox").textContent).toBe("1:c:-");
    act(() => seen.at(-1)!.onDelete());
    expect(screen.getByTestId("lightbox").textContent).toBe("1:c:delete");
    act(() => seen.at(-1)!.onPick("media"));
    expect(screen.queryByTestId("lightbox")).toBeNull();

    await review.leave();
    expect(fake.callsOf("apply_actions")[0].actions).toEqual([
      { uuid: "a", path: "/shots/a.png", type: "accept", category: "tool", caption: "cap a", is_sensitive: false },
    ]);
  });
});

describe("selection", () => {
  async function select(fakeHandlers = {}) {
    const fake = boardBridge(builtins(), { set_classify_category: () => null, apply_actions: () => ok([]), ...fakeHandlers });
    const review = await renderReview(items, map());
    fireEvent.click(screen.getByTestId("tile-c"), { metaKey: true });
    fireEvent.click(screen.getByTestId("tile-a"));
    expect(screen.getByText("✓ 已选 2")).toBeTruthy();
    return { fake, review };
  }

  it("batch delete marks all selected and clears the selection; batch move moves each", async () => {
    const { fake } = await select();
    fireEvent.click(screen.getByText("🗑 批删 2"));
    expect(screen.getByText("已标记 2 张删除")).toBeTruthy();
    expect(screen.queryByTestId("selection-bar")).toBeNull();
    expect(screen.getByText("删 2")).toBeTruthy();

    fireEvent.click(screen.getByTestId("tile-b"), { ctrlKey: true });
    fireEvent.click(screen.getByText("反选"));
    expect(screen.getByText("✓ 已选 2")).toBeTruthy();
    fireEvent.click(screen.getByText("↪ 批移到 ▾"));
    expect(screen.queryByRole("menuitem", { name: /想试的工具/ })).toBeNull();
    fireEvent.click(screen.getByRole("menuitem", { name: "📚 知识沉淀" }));
    await act(() => settle());
    expect(fake.callsOf("set_classify_category")).toEqual([
      { uuid: "a", category: "reference" },
      { uuid: "c", category: "reference" },
    ]);
    expect(screen.getByText("已移 2 张到「知识沉淀」")).toBeTruthy();
    expect(screen.getByText("未改动 · 离开不会写入 Vault")).toBeTruthy();
  });

  it("merge asks for a title with the first selected uuid in grid order, then reports the note", async () => {
    const { fake } = await select({ merge_to_event: () => "/vault/wiki/Events/event-x.md" });
    const prompt = vi.spyOn(window, "prompt").mockReturnValue("  买键盘 ");
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    fireEvent.click(screen.getByText("🔗 合并事件"));
    await act(() => settle());
    expect(prompt).toHaveBeenCalledWith(mergePrompt(2), "a");
    expect(mergePrompt(2)).toBe('合并 2 张截图成一个事件,起个标题:\n(类似:"买机械键盘 / WWDC 2026 / 跟朋友讨论茶具")');
    expect(fake.callsOf("merge_to_event")).toEqual([{ uuids: ["c", "a"], title: "买键盘" }]);
    expect(alert).toHaveBeenCalledWith(mergeDone(2, "/vault/wiki/Events/event-x.md"));
    expect(mergeDone(2, "P")).toBe("✓ 已合并 2 张 → 1 个事件\nP\n\n(已自动从 widget 隐藏 · 撤销可用 undismiss_batch)");
    expect(screen.queryByTestId("selection-bar")).toBeNull();
  });

  it.each([
    ["a cancelled prompt", null, 0, null],
    ["a blank title", " \u3000", 0, null],
    ["a failure", "t", 1, "合并失败:uuid c not in cache"],
  ])("merge with %s", async (_n, answer, calls, alerted) => {
    const { fake } = await select({
      merge_to_event: () => {
        throw "uuid c not in cache";
      },
    });
    vi.spyOn(window, "prompt").mockReturnValue(answer);
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    fireEvent.click(screen.getByText("🔗 合并事件"));
    await act(() => settle());
    expect(fake.callsOf("merge_to_event")).toHaveLength(calls);
    if (alerted) expect(alert).toHaveBeenCalledWith(alerted);
    else expect(alert).not.toHaveBeenCalled();
    expect(screen.getByText("✓ 已选 2")).toBeTruthy();
  });
});

describe("tiles", () => {
  it("shows the empty cluster when every screenshot moved away", async () => {
    boardBridge(builtins(), { set_classify_category: () => null });
    const review = await renderReview([shot("a")], { a: cls("a", "tool") });
    fireEvent.click(screen.getByTitle("改分类"));
    fireEvent.click(screen.getByRole("menuitem", { name: "🎨 灵感" }));
    expect(screen.getByText("这簇清空了")).toBeTruthy();
    fireEvent.click(screen.getByText("← 回到所有簇"));
    expect(review.onBack).toHaveBeenCalled();
  });

  // The shots were taken "today" (2026-05-01): their tiles show the time alone.
  const onTheirDay = () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 4, 1, 12));
  };

  it("badges: low confidence only without decision or secret; the secret badge; missing and pathless tiles", async () => {
    onTheirDay();
    boardBridge();
    await renderReview(
      [shot("a"), shot("s"), shot("m", { ismissing: true }), shot("p", { path: null })],
      {
        a: cls("a", "tool", { confidence: "low" }),
        s: cls("s", "tool", { confidence: "low", is_sensitive: true }),
        m: cls("m", "tool"),
        p: cls("p", "tool"),
      },
    );
    expect(screen.getAllByText("low")).toHaveLength(1);
    expect(screen.getByTitle("敏感截图 · 不进 wiki / 不送 Claude · 走 ~/.veskshots/personal/").textContent).toBe("🔒 敏感");
    expect(screen.getByText("iCloud 未下载")).toBeTruthy();
    expect(screen.getByText("加载…")).toBeTruthy();
    expect(screen.getAllByText("09:41 · 100×200")).toHaveLength(4);
  });

  it("a tile without a listed size shows none, then the size of the loaded image", async () => {
    onTheirDay();
    boardBridge();
    await renderReview([shot("f", { width: 0, height: 0 })], { f: cls("f", "tool") });
    const meta = () => screen.getByTestId("tile-meta").textContent;
    expect(meta()).toBe("09:41");
    const img = screen.getByTestId("tile-f").querySelector("img")!;
    Object.defineProperty(img, "naturalWidth", { value: 1170 });
    Object.defineProperty(img, "naturalHeight", { value: 2532 });
    fireEvent.load(img);
    expect(meta()).toBe("09:41 · 1170×2532");
    // A tall image fills the tile.
    expect(screen.getByTestId("tile-f").querySelector("img")!.className).toContain("object-cover");
  });

  it("a tile whose image fails three times probes the file and says why", async () => {
    vi.useFakeTimers();
    boardBridge();
    const fetchMock = vi.fn().mockResolvedValue({ status: 403 });
    vi.stubGlobal("fetch", fetchMock);
    await renderReview([shot("a")], { a: cls("a", "tool") });
    const img = () => screen.getByTestId("tile-a").querySelector("img")!;
    fireEvent.error(img());
    act(() => vi.advanceTimersByTime(400));
    expect(img().src).toContain("retry=0-1");
    fireEvent.error(img());
    act(() => vi.advanceTimersByTime(800));
    fireEvent.error(img());
    await act(async () => {
      await Promise.resolve();
      await Promise.resolve();
    });
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("tile-failure").textContent).toBe("读取失败 · 目录未放行(403)");
    fireEvent.click(screen.getByText("重试"));
    expect(screen.getByTestId("tile-a").querySelector("img")).toBeTruthy();
    vi.unstubAllGlobals();
  });

  // Filing moves the image; the next listing names its new place.
  it("a tile that failed starts over at the image's new place", async () => {
    vi.stubGlobal("fetch", vi.fn().mockResolvedValue({ status: 404 }));
    const tile = (path: string) => (
      <ReviewTile
        item={shot("a", { path })}
        classification={cls("a", "tool")}
        decision={undefined}
        selecting={false}
        selected={false}
        pickerOpen={false}
        clusters={[TOOL]}
        onClick={() => {}}
        onToggleDelete={() => {}}
        onOpenPicker={() => {}}
        onMove={() => {}}
      />
    );
    vi.useFakeTimers();
    const { rerender } = render(tile("/imports/a.png"));
    for (const wait of [400, 800, 0]) {
      fireEvent.error(screen.getByTestId("tile-a").querySelector("img")!);
      await act(() => vi.advanceTimersByTimeAsync(wait));
    }
    expect(screen.getByTestId("tile-failure").textContent).toBe("读取失败 · 文件不在了");
    rerender(tile("/vault/attachments/a.png"));
    expect(screen.queryByTestId("tile-failure")).toBeNull();
    expect(screen.getByTestId("tile-a").querySelector("img")!.getAttribute("src")).toBe(
      convertFileSrc("/vault/attachments/a.png"),
    );
    vi.unstubAllGlobals();
  });

  it.each([
    [404, undefined, "文件不在了"],
    [403, undefined, "目录未放行(403)"],
    [200, undefined, "文件在,但解码失败"],
    [500, undefined, "HTTP 500"],
    [null, "Load failed", "请求失败:Load failed"],
  ])("probe %s reads %s", (status, failure, text) => {
    expect(probeReason(status, failure)).toBe(text);
  });
});
