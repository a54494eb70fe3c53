import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ProcessedMap, ScreenshotItem } from "../kit/commands";
import type { ClassificationMap, LastBatch } from "../shell/appState";
import type { ClusterBoardProps } from "../shell/hosted";
import { builtins } from "../taxonomy/testClusters";
import { settle } from "../test/fakeBridge";
import { ClusterBoard } from "./ClusterBoard";
import { CLUSTER_POS_KEY } from "./model";
import { boardBridge, cls, shot, ShellMap, type Bridge } from "./testSupport";

const many = (n: number, from = 0) => Array.from({ length: n }, (_, i) => shot(`u${i + from}`));

interface Setup {
  items: ScreenshotItem[];
  map?: ClassificationMap;
  processed?: ProcessedMap;
  lastBatch?: LastBatch | null;
  fake?: Bridge;
}

async function renderBoard({ items, map = {}, processed = {}, lastBatch = null }: Setup) {
  const props = {
    onBack: vi.fn(),
    onPick: vi.fn(),
    onFileAll: vi.fn(),
    onAutoFiling: vi.fn(),
    onAutoResearch: vi.fn(),
    onRevive: vi.fn(),
    onDismiss: vi.fn(),
  };
  let live: ClassificationMap = map;
  const view = render(
    <ShellMap
      initial={map}
      onMap={(m) => (live = m)}
      render={(m, update) => (
        <ClusterBoard
          {...(props as Omit<ClusterBoardProps, "items" | "classifications" | "update" | "lastBatch" | "processed">)}
          items={items}
          classifications={m}
          update={update}
          processed={processed}
          lastBatch={lastBatch}
        />
      )}
    />,
  );
  await act(() => settle());
  return { ...props, view, map: () => live };
}

const send = async (fake: Bridge, msg: object, ch = fake.channels.length - 1) => {
  await act(async () => {
    fake.channels[ch]({ result: null, results: null, message: null, ...msg });
    await settle();
  });
};

const folderCount = (key: string) => within(screen.getByTestId(`folder-${key}`)).getByText(/ 张$/).textContent;

describe("cluster board run", () => {
  it("replay and progress messages fill the folders; the bar follows the run's a/b; done ends the run", async () => {
    const fake = boardBridge(builtins(), { classify_batch_stream: () => new Promise(() => {}) });
    localStorage.setItem("veskshots-model", "sonnet");
    const items = many(4);
    await renderBoard({ items });
    expect(fake.callsOf("classify_batch_stream")).toEqual([
      { items: items.map((it) => ({ uuid: it.uuid, path: it.path })), model: "sonnet", onEvent: "__CHANNEL__:1" },
    ]);
    expect(screen.getByText("AI 分类中")).toBeTruthy();

    await send(fake, { kind: "replay", results: [cls("u0", "tool")] });
    expect(folderCount("tool")).toBe("1 张");
    await send(fake, { kind: "progress", result: cls("u1", "noise", { caption: "广告" }), message: "7/20" });
    expect(folderCount("noise")).toBe("1 张");
    expect(screen.getByTestId("progress-bar").style.width).toBe("35%");
    expect(screen.getByTestId("landed").textContent).toBe("🗑 无关 ← 广告");
    expect(screen.getByTestId("folder-noise").dataset.highlight).toBe("true");
    expect(screen.getAllByTestId("flight")).toHaveLength(1);
    // An unknown category stays pending, without a flight.
    await send(fake, { kind: "progress", result: cls("u2", "martian"), message: "8/20" });
    expect(screen.getAllByTestId("flight")).toHaveLength(1);
    expect(screen.getByText("2 / 4")).toBeTruthy();
    expect(screen.getByText("待分类 2")).toBeTruthy();

    await send(fake, { kind: "done", message: "2/2" });
    expect(screen.queryByText("AI 分类中")).toBeNull();
    expect(screen.getByText(/✓ 已分成 9 簇/)).toBeTruthy();
    expect(screen.getByText("还有 1 张没分类")).toBeTruthy();
    // The empty folders are not shown at rest.
    expect(screen.queryByTestId("folder-media")).toBeNull();
  });

  it.each([
    ["an error message", { kind: "error", message: "python: bad line" }, "⚠ python: bad line"],
    ["an error message without text", { kind: "error" }, "⚠ 分类出错"],
  ])("%s puts the board in the error phase", async (_n, msg, shown) => {
    const fake = boardBridge(builtins(), { classify_batch_stream: () => new Promise(() => {}) });
    await renderBoard({ items: many(2) });
    await send(fake, msg);
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.getByText("还有 2 张未分类")).toBeTruthy();
  });

  it("a rejected run shows its text", async () => {
    boardBridge(builtins(), {
      classify_batch_stream: () => {
        throw "spawn python: not found";
      },
    });
    await renderBoard({ items: many(1) });
    expect(screen.getByText("⚠ spawn python: not found")).toBeTruthy();
  });

  it("stop asks once, ignores a failure and waits for the cancelled message", async () => {
    const fake = boardBridge(builtins(), {
      classify_batch_stream: () => new Promise(() => {}),
      cancel_classify: () => {
        throw "ignored";
      },
    });
    await renderBoard({ items: many(3) });
    fireEvent.click(screen.getByText("停止"));
    await act(() => settle());
    expect(fake.callsOf("cancel_classify")).toHaveLength(1);
    expect((screen.getByText("停止中…") as HTMLButtonElement).disabled).toBe(true);
    await send(fake, { kind: "cancelled", message: "1/3" });
    expect(screen.queryByText("停止中…")).toBeNull();
    expect(screen.getByText("还有 3 张没分类")).toBeTruthy();
  });

  // The back end files a run's screenshots when it classified something; the
  // shell is told which of those the board would offer to file.
  it.each([
    [
      "classified: the batch's fileable ones",
      [
        { kind: "replay", results: [cls("u0", "tool")] },
        { kind: "progress", result: cls("u1", "noise") },
        { kind: "progress", result: cls("u2", "inspiration") },
        { kind: "progress", result: cls("u3", null, { error: "timeout" }) },
        { kind: "done" },
      ],
      ["u0", "u2"],
    ],
    ["only replayed: none", [{ kind: "replay", results: [cls("u0", "tool"), cls("u1", "tool")] }, { kind: "done" }], []],
    ["stopped: those classified", [{ kind: "progress", result: cls("u1", "tool") }, { kind: "cancelled" }], ["u1"]],
  ])("a run's end names what the back end files: %s", async (_name, msgs, uuids) => {
    const fake = boardBridge(builtins(), { classify_batch_stream: () => new Promise(() => {}) });
    // One classified before, outside the run.
    const board = await renderBoard({ items: [...many(4), shot("old")], map: { old: cls("old", "tool") } });
    fireEvent.click(screen.getByText("继续分类"));
    await act(() => settle());
    for (const m of msgs) await send(fake, m);
    expect(board.onAutoFiling.mock.calls).toEqual([[uuids]]);
  });

  it("opens done when classifications exist and classifies nothing until asked", async () => {
    const fake = boardBridge(builtins(), { classify_batch_stream: () => new Promise(() => {}) });
    await renderBoard({ items: many(3), map: { u0: cls("u0", "tool") } });
    expect(fake.callsOf("classify_batch_stream")).toHaveLength(0);
    fireEvent.click(screen.getByText("继续分类"));
    await act(() => settle());
    expect((fake.callsOf("classify_batch_stream")[0].items as unknown[]).length).toBe(2);
  });
});

describe("cost dialog", () => {
  it.each([
    [30, false],
    [31, true],
  ])("%i waiting screenshots open the dialog: %s", async (n, dialog) => {
    const fake = boardBridge(builtins(), {
      classify_batch_stream: () => new Promise(() => {}),
      estimate_classify_cost: ({ count }) => ({
        count,
        model_label: "Claude Haiku",
        per_image_cny: 0.032,
        total_cny: 0.992,
        measured: true,
      }),
    });
    await renderBoard({ items: many(n) });
    expect(fake.callsOf("classify_batch_stream")).toHaveLength(dialog ? 0 : 1);
    expect(!!screen.queryByRole("dialog")).toBe(dialog);
    if (dialog) {
      expect(screen.getByText("要分类 31 张截图")).toBeTruthy();
      expect(
        screen.getByText("用 Claude Haiku,大约花 ¥0.99(每张约 ¥0.032)。这笔钱走你自己的 API key。"),
      ).toBeTruthy();
    }
  });

  it("a trial of 30 then 继续分类 runs the remaining 12 without a dialog; a failed estimate shows no price", async () => {
    const fake = boardBridge(builtins(), {
      classify_batch_stream: () => new Promise(() => {}),
      estimate_classify_cost: () => {
        throw "no settings";
      },
    });
    const items = many(42);
    const board = await renderBoard({ items });
    expect(screen.getByText("用 当前引擎。这笔调用走你自己的 API key,具体费用看你那家的计价。")).toBeTruthy();
    expect(screen.getByText("全部 42 张")).toBeTruthy();
    fireEvent.click(screen.getByText("先试 30 张"));
    await act(() => settle());
    const first = fake.callsOf("classify_batch_stream")[0].items as { uuid: string }[];
    expect(first.map((i) => i.uuid)).toEqual(items.slice(0, 30).map((i) => i.uuid));

    await send(fake, { kind: "replay", results: items.slice(0, 30).map((it) => cls(it.uuid, "tool")) });
    await send(fake, { kind: "done" });
    fireEvent.click(screen.getByText("继续分类"));
    await act(() => settle());
    expect(screen.queryByRole("dialog")).toBeNull();
    expect((fake.callsOf("classify_batch_stream")[1].items as unknown[]).length).toBe(12);
    expect(board.onBack).not.toHaveBeenCalled();
  });

  it("先不分类,返回 goes back to the inbox", async () => {
    boardBridge(builtins(), { estimate_classify_cost: () => null });
    const board = await renderBoard({ items: many(31) });
    fireEvent.click(screen.getByText("先不分类,返回"));
    expect(board.onBack).toHaveBeenCalledTimes(1);
  });
});

describe("pending panel", () => {
  it("lists why screenshots failed; a key error disables the retry, others retry the pending ones", async () => {
    const fake = boardBridge(builtins(), { clear_classify_cache: () => null, classify_batch_stream: () => new Promise(() => {}) });
    const map = {
      u0: cls("u0", "tool"),
      u1: cls("u1", null, { error: "API authentication_error: invalid API key" }),
      u2: cls("u2", null, { error: " API authentication_error: invalid API key " }),
      u3: cls("u3", null, { error: "timeout" }),
    };
    await renderBoard({ items: many(4), map });
    expect(screen.getByText("⚠ 3 张未分类")).toBeTruthy();
    expect(screen.getByTestId("pending-reason").textContent).toBe(
      "API authentication_error: invalid API key(这个 key 不对 —— 检查是否复制完整、有没有多余空格,或是不是填了别家平台的 key) · 另有 1 种其他原因 · 这些图不会自动落库",
    );
    const retry = screen.getByText("↻ 重试") as HTMLButtonElement;
    expect(retry.disabled).toBe(true);
    expect(retry.title).toBe("先填 API key,重试才有意义");
    expect(screen.getByText("重试解决不了这个 —— 先去「设置 › 分类引擎」填 API key")).toBeTruthy();
    expect(fake.callsOf("classify_batch_stream")).toHaveLength(0);
  });

  it("retry clears the pending entries and classifies them again", async () => {
    const fake = boardBridge(builtins(), { clear_classify_cache: () => null, classify_batch_stream: () => new Promise(() => {}) });
    const board = await renderBoard({
      items: many(3),
      map: { u0: cls("u0", "tool"), u1: cls("u1", null, { error: "timeout" }), u2: cls("u2", "martian") },
    });
    fireEvent.click(screen.getByText("↻ 重试"));
    await act(() => settle());
    expect(fake.callsOf("clear_classify_cache")).toEqual([{ uuids: ["u1", "u2"] }]);
    expect(Object.keys(board.map())).toEqual(["u0"]);
    expect((fake.callsOf("classify_batch_stream")[0].items as { uuid: string }[]).map((i) => i.uuid)).toEqual([
      "u1",
      "u2",
    ]);
  });
});

describe("screenshots never tried", () => {
  // As after a restart: the filed screenshot comes with the category the shell
  // reads from the processed records, so the board opens done.
  const filed = { f: cls("f", "tool", { caption: null }) };

  it.each([
    ["a new screenshot beside filed ones: offered, no failure panel", [shot("f"), shot("new")], filed, null],
    [
      "beside a failure and a missing original: only those two are listed",
      [shot("f"), shot("new"), shot("bad"), shot("cloud", { ismissing: true, path: null })],
      { ...filed, bad: cls("bad", null, { error: "file not found" }) },
      "⚠ 2 张未分类",
    ],
  ])("%s", async (_name, items, map, panel) => {
    const fake = boardBridge(builtins(), { classify_batch_stream: () => new Promise(() => {}) });
    await renderBoard({ items, map });
    expect(fake.callsOf("classify_batch_stream")).toHaveLength(0);
    expect(screen.getByText("还有 1 张没分类")).toBeTruthy();
    if (panel === null) {
      expect(screen.queryByTestId("pending")).toBeNull();
    } else {
      expect(within(screen.getByTestId("pending")).getByText(panel)).toBeTruthy();
      expect(screen.getByTestId("pending-reason").textContent).toBe("file not found · 这些图不会自动落库");
    }
    fireEvent.click(screen.getByText("继续分类"));
    await act(() => settle());
    expect(fake.callsOf("classify_batch_stream")[0].items).toEqual([{ uuid: "new", path: "/shots/new.png" }]);
  });
});

describe("file all", () => {
  const items = [shot("a"), shot("noise1"), shot("bad"), shot("filed"), shot("s", { path: "/s.png" }), shot("old")];
  const map = {
    a: cls("a", "tool", { caption: null }),
    noise1: cls("noise1", "noise"),
    bad: cls("bad", "tool", { error: "timeout" }),
    filed: cls("filed", "media"),
    s: cls("s", "watch", { caption: "秘密", is_sensitive: true }),
    old: cls("old", "kitra"),
  };
  const processed = { filed: { action: "accept", category: "media", ts: "", vault_file: null, obsidian_uri: null } };

  it("sends one accept per classified screenshot, skipping noise, failures and filed ones, and reports the batch", async () => {
    const fake = boardBridge(builtins(), {
      apply_actions: () => ({
        results: [
          { uuid: "a", ok: true, detail: "" },
          { uuid: "s", ok: false, detail: "x" },
          { uuid: "old", ok: true, detail: "" },
        ],
        summary: { accepted: 1, changed: 1, deleted_soft: 0 },
      }),
    });
    const board = await renderBoard({ items, map, processed });
    fireEvent.click(screen.getByTitle("把所有已分类的截图一次性入 Vault(noise 簇跳过,可单独处理)"));
    expect(screen.getByText("入库中…")).toBeTruthy();
    await act(() => settle());
    expect(fake.callsOf("apply_actions")[0].actions).toEqual([
      { uuid: "a", path: "/shots/a.png", type: "accept", category: "tool", caption: "", is_sensitive: false },
      { uuid: "s", path: "/s.png", type: "accept", category: "watch", caption: "秘密", is_sensitive: true },
      { uuid: "old", path: "/shots/old.png", type: "accept", category: "kitra", caption: "cap old", is_sensitive: false },
    ]);
    expect(board.onFileAll).toHaveBeenCalledWith({
      uuids: ["a", "old"],
      summary: { accepted: 1, changed: 1, deleted: 0 },
      items: [items[0], items[5]],
      categories: { a: "tool", s: "watch", old: "kitra" },
    });
  });

  it("counts the filed ones when the reply has no summary, and alerts a failure", async () => {
    const fake = boardBridge(builtins(), {
      apply_actions: () => ({ results: [{ uuid: "a", ok: true, detail: "" }], summary: null }),
    });
    const board = await renderBoard({ items, map, processed });
    fireEvent.click(screen.getByText("✓ 全部入库 · 3"));
    await act(() => settle());
    expect(board.onFileAll.mock.calls[0][0].summary).toEqual({ accepted: 1, changed: 0, deleted: 0 });

    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    fake.handlers.apply_actions = () => {
      throw "vault 不存在";
    };
    fireEvent.click(screen.getByText("✓ 全部入库 · 3"));
    await act(() => settle());
    expect(alert).toHaveBeenCalledWith("入库失败:vault 不存在");
    expect(screen.getByText("✓ 全部入库 · 3")).toBeTruthy();
  });

  it("the last-batch banner revives and dismisses", async () => {
    boardBridge();
    const board = await renderBoard({
      items: [shot("a")],
      map: { a: cls("a", "tool") },
      lastBatch: {
        clusterKey: "tool",
        clusterLabel: "全部入库",
        count: 4,
        summary: { accepted: 3, changed: 0, deleted: 1 },
        revivedItems: [],
        days: 1,
      },
    });
    expect(screen.getByText("4 张已入 Vault · 来自「全部入库」")).toBeTruthy();
    expect(screen.getByText("接受 3 · 改类 0 · 删 1")).toBeTruthy();
    fireEvent.click(screen.getByText("↶ 撤销"));
    fireEvent.click(screen.getByTitle("关闭"));
    expect(board.onRevive).toHaveBeenCalledTimes(1);
    expect(board.onDismiss).toHaveBeenCalledTimes(1);
  });
});

describe("folders", () => {
  const rect = { left: 0, top: 0, width: 1000, height: 1000, right: 1000, bottom: 1000, x: 0, y: 0, toJSON: () => ({}) };

  async function drag(dx: number, dy: number) {
    boardBridge();
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(rect as DOMRect);
    const board = await renderBoard({ items: [shot("a"), shot("b")], map: { a: cls("a", "tool"), b: cls("b", "media") } });
    const folder = screen.getByTestId("folder-tool");
    fireEvent.pointerDown(folder, { clientX: 100, clientY: 100, pointerId: 1 });
    fireEvent.pointerMove(folder, { clientX: 100 + dx, clientY: 100 + dy, pointerId: 1 });
    fireEvent.pointerUp(folder, { clientX: 100 + dx, clientY: 100 + dy, pointerId: 1 });
    return { board, folder: () => screen.getByTestId("folder-tool") };
  }

  it("a press moved 5 pixels is a click and opens the review", async () => {
    const { board } = await drag(3, 2);
    expect(board.onPick).toHaveBeenCalledWith("tool");
    expect(localStorage.getItem(CLUSTER_POS_KEY)).toBeNull();
  });

  it("a press moved 7 pixels drags, saves the layout, and stops at 78 % on the right", async () => {
    const { board } = await drag(4, 3);
    expect(board.onPick).not.toHaveBeenCalled();
    const saved = JSON.parse(localStorage.getItem(CLUSTER_POS_KEY)!);
    expect(saved.tool.x).toBeCloseTo(17.7);
    expect(saved.media).toEqual({ x: 52, y: 0 });

    board.view.unmount();
    localStorage.clear();
    const second = await drag(5000, 0);
    expect(second.folder().style.left).toBe("78%");
    fireEvent.click(screen.getByText("⌗ 整理"));
    expect(localStorage.getItem(CLUSTER_POS_KEY)).toBeNull();
    expect(screen.getByTestId("folder-tool").style.left).toBe("17.3%");
  });

  it("a single folder at rest sits centred", async () => {
    boardBridge();
    await renderBoard({ items: [shot("a")], map: { a: cls("a", "reference") } });
    expect(screen.getByTestId("folder-reference").style.left).toBe("34.6%");
  });
});

describe("background research", () => {
  const status = (running: boolean, total: number, done: number, failed = 0) => ({ running, total, done, failed });

  it("starts a batch, counts it on the button and announces its end", async () => {
    vi.useFakeTimers();
    let now = status(false, 0, 0);
    const fake = boardBridge(builtins(), {
      get_auto_research_status: () => now,
      auto_research_all: () => {
        now = status(true, 3, 0);
        return { queued: 3 };
      },
    });
    const board = await renderBoard({ items: [shot("a")], map: { a: cls("a", "tool") } });
    expect(fake.callsOf("get_auto_research_status")).toHaveLength(1);
    const button = screen.getByTestId("research-all");
    expect(button.textContent).toBe("✨ 全部研究");
    expect(button.getAttribute("title")).toBe("对所有 cat=tool 且未生成 .plans 的截图批量跑 research_one,后台异步,跑完飞书通知");

    fireEvent.click(button);
    expect(button.textContent).toBe("…");
    await act(() => settle());
    expect(screen.getByTestId("research-banner").textContent).toBe("✨ 已启动后台研究 · 共 3 条 · 每条约 30 秒 · 按钮上有实时进度✕");
    expect(board.onAutoResearch).toHaveBeenCalledTimes(1);
    expect(button.textContent).toBe("✨ 0/3");
    expect(button.hasAttribute("disabled")).toBe(true);
    expect(button.getAttribute("title")).toBe("后台研究中 · 每条约 30 秒 · 跑完飞书通知");

    now = status(true, 3, 1, 1);
    await act(async () => {
      vi.advanceTimersByTime(3000);
      await settle();
    });
    expect(button.textContent).toBe("✨ 2/3");
    now = status(false, 3, 2, 1);
    await act(async () => {
      vi.advanceTimersByTime(3000);
      await settle();
    });
    expect(screen.getByTestId("research-banner").textContent).toBe("✨ 研究完成 · 成功 2 / 失败 1 · 总 3 条 · 飞书已通知✕");
    expect(button.textContent).toBe("✨ 全部研究");
    await act(async () => {
      vi.advanceTimersByTime(10_000);
      await settle();
    });
    expect(screen.queryByTestId("research-banner")).toBeNull();
  });

  it("a batch over before the first poll is still announced", async () => {
    let now = status(false, 0, 0);
    boardBridge(builtins(), {
      get_auto_research_status: () => now,
      auto_research_all: () => {
        now = status(false, 1, 1);
        return { queued: 1 };
      },
    });
    await renderBoard({ items: [shot("a")], map: { a: cls("a", "tool") } });
    fireEvent.click(screen.getByTestId("research-all"));
    await act(() => settle());
    expect(screen.getByTestId("research-banner").textContent).toBe("✨ 研究完成 · 成功 1 / 失败 0 · 总 1 条 · 飞书已通知✕");
  });

  it("says when nothing waits, asks for a missing key, and shows other failures", async () => {
    const seen: unknown[] = [];
    const onKey = (e: Event) => seen.push((e as CustomEvent).detail);
    window.addEventListener("veskos:need-key", onKey);
    let start: () => unknown = () => ({ queued: 0 });
    boardBridge(builtins(), { get_auto_research_status: () => status(false, 0, 0), auto_research_all: () => start() });
    const board = await renderBoard({ items: [shot("a")], map: { a: cls("a", "tool") } });
    fireEvent.click(screen.getByTestId("research-all"));
    await act(() => settle());
    expect(screen.getByTestId("research-banner").textContent).toBe("没有需要研究的 todo · 都研究过了 / 或者没有 cat=tool 的截图✕");
    expect(board.onAutoResearch).toHaveBeenCalledTimes(1);
    fireEvent.click(within(screen.getByTestId("research-banner")).getByText("✕"));
    expect(screen.queryByTestId("research-banner")).toBeNull();

    start = () => Promise.reject("NEED_RESEARCH_KEY:Anthropic:研究引擎是 Anthropic,还没填 Anthropic API key");
    fireEvent.click(screen.getByTestId("research-all"));
    await act(() => settle());
    expect(seen).toEqual([{ kind: "research", engine: "Anthropic", message: "研究引擎是 Anthropic,还没填 Anthropic API key" }]);
    expect(screen.queryByTestId("research-banner")).toBeNull();

    start = () => Promise.reject("自动研究没能启动:Resource temporarily unavailable");
    fireEvent.click(screen.getByTestId("research-all"));
    await act(() => settle());
    expect(screen.getByTestId("research-banner").textContent).toBe("启动研究失败:自动研究没能启动:Resource temporarily unavailable✕");
    expect(board.onAutoResearch).toHaveBeenCalledTimes(1);
    window.removeEventListener("veskos:need-key", onKey);
  });
});
