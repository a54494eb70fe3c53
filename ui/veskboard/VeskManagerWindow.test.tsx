import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { VeskBoard } from "../kit/commands";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { BOARD, item } from "./fixtures";
import { VeskBoardCard } from "./VeskBoardCard";
import { VeskManagerWindow } from "./VeskManagerWindow";

let clipboard: string[];
beforeEach(() => {
  clipboard = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: (t: string) => (clipboard.push(t), Promise.resolve()) },
  });
});
afterEach(() => {
  Reflect.deleteProperty(navigator, "clipboard");
});

function setup(board: VeskBoard | (() => unknown) = BOARD): FakeBridge {
  return installBridge({
    get_vesk_board: typeof board === "function" ? board : () => board,
    toggle_manual_todo: () => null,
    mark_listened: () => null,
    video_inbox_mark_skipped: () => null,
    video_inbox_mark_ready: () => null,
    start_research: ({ uuid }) => `seed for ${uuid as string}`,
    vesk_run: () => null,
  });
}

const rail = () => screen.getAllByTestId("rail-topic").map((b) => b.textContent);
const topicName = () => screen.getByTestId("topic-name").textContent;

describe("board manager window", () => {
  it("before the first answer, after a failed load and for an empty board", async () => {
    const fake = setup(() => new Promise(() => {}));
    const { unmount } = render(<VeskManagerWindow />);
    expect(screen.getByText("读取中…")).toBeTruthy();
    unmount();
    fake.handlers.get_vesk_board = () => Promise.reject("board.json 坏了:EOF");
    render(<VeskManagerWindow />);
    await act(settle);
    expect(screen.getByTestId("vesk-error").textContent).toBe("board.json 坏了:EOF");
  });

  it("an empty board: nothing in the rail, 0 topics, all done", async () => {
    setup({ ...BOARD, groups: [], projects: [], fresh: 0 });
    render(<VeskManagerWindow />);
    await act(settle);
    expect(screen.queryAllByTestId("rail-topic")).toHaveLength(0);
    expect(screen.getByTestId("scope-counts").textContent).toBe("0 题 · 剩 0 条");
    expect(screen.getByTestId("main-empty").textContent).toBe("这一块都处理完了 ✓");
  });

  it("walks the topics: rail headings and counts, the first-look item first, next and previous", async () => {
    setup();
    render(<VeskManagerWindow />);
    await act(settle);
    expect(screen.getAllByTestId("rail-group").map((g) => g.textContent)).toEqual(["AI 知识库", "做饭", "新来的"]);
    expect(rail()).toEqual(["检索2", "做完的✓", "菜谱1", "还没归类的1"]);
    expect(screen.getByTestId("scope-counts").textContent).toBe("4 题 · 剩 4 条");
    expect(topicName()).toBe("检索");
    const topic = screen.getByTestId("topic");
    expect(topic.textContent).toContain("截图 2 · 待办 1");
    expect(topic.textContent).toContain("这一题 1 / 3");
    // The first-look item leads the screenshots and carries the badge.
    const tiles = within(topic).getAllByTestId("shot-tile");
    expect(tiles.map((t) => t.textContent)).toEqual(["原图找不到了先看深聊划掉RAG评测", "原图找不到了深聊划掉S:1"]);
    expect(screen.getByTestId("main-footer").textContent).toBe("全部 · 2 / 6下一题 · 做完的下一题 →");
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(topicName()).toBe("做完的");
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    expect(topicName()).toBe("检索");
    fireEvent.click(screen.getAllByTestId("rail-topic")[3]);
    expect(topicName()).toBe("还没归类的");
    expect(screen.getByTestId("main-footer").textContent).toContain("这一块最后一题");
  });

  it("the matrix narrows the list; picking the same header again clears it", async () => {
    setup();
    render(<VeskManagerWindow />);
    await act(settle);
    fireEvent.click(screen.getByTestId("scope-button"));
    const matrix = screen.getByTestId("matrix");
    // The cells' sum: an item filed under two projects counts in both.
    expect(within(matrix).getByText("全部 · 5")).toBeTruthy();
    // Cell colours follow the open counts; done-only and empty cells cannot be picked.
    expect(within(matrix).getAllByTestId("matrix-cell").map((c) => c.textContent)).toEqual(["1", "1", "1", "1", "1"]);
    fireEvent.click(within(matrix).getByText("不挂项目"));
    expect(screen.queryByTestId("matrix")).toBeNull();
    expect(screen.getByTestId("scope-label").textContent).toBe("不挂项目");
    expect(rail()).toEqual(["检索1", "还没归类的1"]);
    expect(topicName()).toBe("检索");
    fireEvent.click(screen.getByTestId("scope-button"));
    fireEvent.click(within(screen.getByTestId("matrix")).getByText("做饭", { selector: "span.truncate" }));
    expect(screen.getByTestId("scope-label").textContent).toBe("做饭");
    fireEvent.click(screen.getByTestId("scope-button"));
    fireEvent.click(within(screen.getByTestId("matrix")).getByText("做饭", { selector: "span.truncate" }));
    expect(screen.getByTestId("scope-label").textContent).toBe("全部");
    // The backdrop closes without a change; so does Escape.
    fireEvent.click(screen.getByTestId("scope-button"));
    fireEvent.click(screen.getByTestId("matrix-backdrop"));
    expect(screen.queryByTestId("matrix")).toBeNull();
    fireEvent.click(screen.getByTestId("scope-button"));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("matrix")).toBeNull();
  });

  it("ticks through each store's command and puts a failed tick back", async () => {
    const fake = setup();
    render(<VeskManagerWindow />);
    await act(settle);
    const topic = () => screen.getByTestId("topic");
    // The done todo: unticking it.
    await act(async () => fireEvent.click(within(topic()).getByTitle("撤回")));
    expect(fake.callsOf("toggle_manual_todo")).toEqual([{ uuid: "T:3" }]);
    expect(screen.getByTestId("topic").textContent).toContain("这一题 0 / 3");
    await act(async () => fireEvent.click(within(topic()).getAllByText("划掉")[0]));
    expect(fake.callsOf("mark_listened")).toEqual([{ uuid: "S:2", value: true }]);
    fake.handlers.mark_listened = () => Promise.reject("disk full");
    await act(async () => fireEvent.click(within(topic()).getAllByText("划掉")[0]));
    expect(screen.getByTestId("toast").textContent).toBe("没改成:disk full");
    expect(within(topic()).getAllByText("划掉")).toHaveLength(1);
    fireEvent.keyDown(window, { key: "ArrowRight" });
    fireEvent.keyDown(window, { key: "ArrowRight" });
    expect(topicName()).toBe("菜谱");
    await act(async () => fireEvent.click(within(topic()).getByText("跳过")));
    await act(async () => fireEvent.click(within(topic()).getByText("撤回")));
    expect(fake.callsOf("video_inbox_mark_skipped")).toEqual([{ filePath: "V:5" }]);
    expect(fake.callsOf("video_inbox_mark_ready")).toEqual([{ filePath: "V:5" }]);
  });

  it("copies the deep-chat seed: the research seed for a shot, the fixed text for a video", async () => {
    const fake = setup({
      ...BOARD,
      groups: [{ name: "g", topics: [{ id: "t", name: "t", why: "", items: [item("S:1"), item("V:9", { kind: "video", ref_id: "/v/Videos/a.md" })] }] }],
    });
    render(<VeskManagerWindow />);
    await act(settle);
    await act(async () => fireEvent.click(within(screen.getByTestId("shot-tile")).getByText("深聊")));
    await act(settle);
    expect(fake.callsOf("start_research")).toEqual([{ uuid: "S:1" }]);
    await act(async () => fireEvent.click(within(screen.getByTestId("video-row")).getByText("深聊")));
    await act(settle);
    expect(clipboard).toEqual(["seed for S:1", '深聊这条视频:先读 "/v/Videos/a.md"(规则见同目录 AGENTS.md)。我的关注点:']);
    expect(screen.getByTestId("toast").textContent).toBe("已拷贝深聊种子 · 去知识库目录的 Claude 会话粘贴");
    fake.handlers.start_research = () => Promise.reject("没有图");
    await act(async () => fireEvent.click(within(screen.getByTestId("shot-tile")).getByText("深聊")));
    await act(settle);
    expect(screen.getByTestId("toast").textContent).toBe("没拷成:没有图");
  });

  it("starts a run, reloads after 800 ms and polls every 4 s while it runs", async () => {
    vi.useFakeTimers();
    let running = false;
    const fake = setup(() => ({ ...BOARD, running }));
    render(<VeskManagerWindow />);
    await act(settle);
    expect(fake.callsOf("get_vesk_board")).toHaveLength(1);
    running = true;
    await act(async () => fireEvent.click(screen.getByText("现在整理")));
    expect(fake.callsOf("vesk_run")).toEqual([{ rebuild: false }]);
    expect(screen.getByTestId("toast").textContent).toBe("开始整理,跑完会自动换上新的归类");
    await act(async () => vi.advanceTimersByTime(800));
    await act(settle);
    expect(fake.callsOf("get_vesk_board")).toHaveLength(2);
    expect((screen.getByText("现在整理") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId("rail-status").textContent).toBe("正在整理…");
    await act(async () => vi.advanceTimersByTime(4000));
    await act(settle);
    expect(fake.callsOf("get_vesk_board")).toHaveLength(3);
    running = false;
    await act(async () => vi.advanceTimersByTime(4000));
    await act(settle);
    await act(async () => vi.advanceTimersByTime(12000));
    expect(fake.callsOf("get_vesk_board")).toHaveLength(4);
    fake.handlers.vesk_run = () => Promise.reject("已经在整理了,等它跑完");
    await act(async () => fireEvent.click(screen.getByText("现在整理")));
    expect(screen.getByTestId("toast").textContent).toBe("已经在整理了,等它跑完");
    // An information toast goes after 3.5 s, an error after 8 s.
    await act(async () => vi.advanceTimersByTime(7000));
    expect(screen.getByTestId("toast")).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.queryByTestId("toast")).toBeNull();
  });

  it("a reload that shortens the list shows the last topic; a run problem is spelled out", async () => {
    let board: VeskBoard = BOARD;
    setup(() => board);
    render(<VeskManagerWindow />);
    await act(settle);
    fireEvent.click(screen.getAllByTestId("rail-topic")[3]);
    board = { ...BOARD, groups: BOARD.groups.slice(0, 1), run: { at: "2025-06-01 08:00", status: "error", problems: [], note: "没装 claude" } };
    await act(async () => window.dispatchEvent(new Event("focus")));
    await act(settle);
    expect(topicName()).toBe("做完的");
    expect(screen.getByTestId("rail-problem").textContent).toBe("上次整理(06-01 08:00)失败:没装 claude");
  });
});

describe("board card", () => {
  it("sums the open items and topics and says where to go on", async () => {
    const fake = setup({ ...BOARD, run: { at: "x", status: "error", problems: [] } });
    render(<VeskBoardCard />);
    expect(screen.getByText("读取中…")).toBeTruthy();
    await act(settle);
    expect(screen.getByTestId("vesk-card-body").textContent).toBe("4条没处理 · 3 个话题");
    expect(screen.getByText("接着处理:检索 · AI 知识库")).toBeTruthy();
    expect(screen.getByTestId("vesk-card-status").textContent).toBe("上次整理 06-01 08:00 · 新来 1 条 · 上次整理有问题,点开看");
    fake.handlers.open_vesk_manager = () => Promise.reject("Vesk总管窗口创建失败:x");
    await act(async () => fireEvent.click(screen.getByTestId("vesk-board-card")));
    expect(screen.getByText("Vesk总管窗口创建失败:x")).toBeTruthy();
  });

  it("an empty board, a running one and a failed load", async () => {
    const fake = setup({ ...BOARD, groups: [], fresh: 2, running: true });
    render(<VeskBoardCard />);
    await act(settle);
    expect(screen.getByTestId("vesk-card-body").textContent).toBe("0条没处理 · 0 个话题");
    expect(screen.queryByText(/接着处理/)).toBeNull();
    expect(screen.getByTestId("vesk-card-status").textContent).toBe("正在整理… · 新来 2 条");
    fake.handlers.get_vesk_board = () => Promise.reject("读 board.json 失败:x");
    await act(async () => window.dispatchEvent(new Event("focus")));
    await act(settle);
    expect(screen.getByTestId("vesk-card-error").textContent).toBe("读 board.json 失败:x");
  });
});
