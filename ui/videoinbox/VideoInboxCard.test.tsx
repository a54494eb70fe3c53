import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { VideoInboxStatus, VideoProgress, VideoRunOutcome, VideoSeed } from "../kit/commands";
import { deferred, installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { displayTitle, failureText, groupsOf, platformLabel, workingFolder } from "./model";
import { VideoInboxCard } from "./VideoInboxCard";

const seed = (name: string, more: Partial<VideoSeed> = {}): VideoSeed => ({
  file_path: `/v/Videos/2025-06-01-${name}.md`,
  title: name,
  status: "ready",
  created: "2025-06-01",
  category: "生活",
  caption: `cap ${name}`,
  why: `why ${name}`,
  author: "",
  source_url: "https://v.douyin.com/x/",
  transcript_file: "",
  projects: [],
  saved_at: "",
  ...more,
});
const project = (name: string) => ({ name, relevance: 50, prompt: "p" });

const outcome = (more: Partial<VideoRunOutcome> = {}): VideoRunOutcome => ({
  ok: 0,
  failed: 0,
  skipped: 0,
  duplicates: 0,
  cards: [],
  blocked: null,
  busy: false,
  ...more,
});
const noStatus: VideoInboxStatus = { pending: 0, failed: [], links_error: null };
const progress = (more: Partial<VideoProgress> = {}): VideoProgress => ({
  pid: 1,
  total: 3,
  done: 0,
  index: 1,
  stage: "transcribe",
  title: "",
  url: "u",
  updated_at: "",
  ...more,
});

type Handlers = Record<string, (a: Record<string, unknown>) => unknown>;

// Fake timers (Date included), so the 2-second poll, the 60-second links-file
// poll, the 30-second focus gap and the 5-second undo run on the test's clock.
beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function show(more: Handlers = {}) {
  const fake = installBridge({
    video_inbox_status: () => noStatus,
    video_inbox_list: () => [],
    video_inbox_process_native: () => outcome(),
    video_inbox_progress: () => null,
    video_inbox_links_mtime: () => 100,
    video_inbox_mark_skipped: () => null,
    video_inbox_mark_ready: () => null,
    video_inbox_ignore_failed: () => null,
    video_inbox_transcript: () => "稿",
    ...more,
  });
  const r = render(<VideoInboxCard />);
  await act(() => settle(20));
  return { fake, ...r };
}

const runs = (fake: FakeBridge) => fake.callsOf("video_inbox_process_native");
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("video inbox helpers", () => {
  it.each([
    ["20250601123456", "cap", "cap"],
    ["无标题", "cap", "cap"],
    ["无标题-2", "cap", "cap"],
    ["1234567", "cap", "1234567"],
    ["12345678", "", "12345678"],
    ["无标题-x", "cap", "无标题-x"],
    ["做饭", "cap", "做饭"],
  ])("title %s with caption %s shows %s", (title, caption, shown) =>
    expect(displayTitle(seed("x", { title, caption }))).toBe(shown),
  );

  it.each([
    ["https://v.douyin.com/a", "抖音"],
    ["HTTPS://WWW.XIAOHONGSHU.COM/x", "小红书"],
    ["http://xhslink.com/a", "小红书"],
    ["https://b23.tv/x", "B站"],
    ["https://www.bilibili.com/video/1", "B站"],
    ["https://example.com", ""],
  ])("%s is %s", (url, label) => expect(platformLabel(url)).toBe(label));

  it("strips any run of leading failure tags", () => {
    expect(failureText("[失败] 转译失败:连不上")).toBe("连不上");
    expect(failureText("转译失败:[失败]  x [失败]")).toBe("x [失败]");
    expect(failureText("模型坏了")).toBe("模型坏了");
  });

  it("groups by first project, largest first, ties by first appearance", () => {
    const g = groupsOf([
      seed("a", { projects: [project("B")] }),
      seed("b"),
      seed("c", { projects: [project("A")] }),
      seed("d", { projects: [project("A"), project("B")] }),
      seed("e", { projects: [project("B")] }),
      seed("f"),
    ]);
    expect(g).toEqual([
      { name: "B", count: 2 },
      { name: "未归类", count: 2 },
      { name: "A", count: 2 },
    ]);
  });

  it("opens chats in the card folder's parent", () => {
    expect(workingFolder("/vault/Videos/a.md")).toBe("/vault");
    expect(workingFolder("a.md")).toBe("");
  });
});

describe("automatic runs", () => {
  it("the first appearance runs with a limit of 3 and polls progress every 2 s until the run is over", async () => {
    const run = deferred<VideoRunOutcome>();
    let record: VideoProgress | null = progress({ done: 1, total: 3 });
    const { fake } = await show({ video_inbox_process_native: () => run.promise, video_inbox_progress: () => record });
    expect(runs(fake)).toEqual([{ limit: 3, retryFailed: false, retryOnly: [] }]);
    expect(fake.callsOf("video_inbox_progress")).toHaveLength(1);
    expect(screen.getByTestId("video-progress").textContent).toBe("转译中 2/3");
    expect(screen.getByRole("button", { name: "重新收取" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "重新收取" }).title).toBe("正在收取…");

    record = progress({ stage: "classify", done: 2, total: 3, title: "做饭" });
    await tick(2000);
    expect(fake.callsOf("video_inbox_progress")).toHaveLength(2);
    expect(screen.getByTestId("video-progress").textContent).toBe("分类中 3/3 · 做饭");

    // Null while the run is in flight: the line goes, the poll goes on.
    record = null;
    await tick(2000);
    expect(screen.queryByTestId("video-progress")).toBeNull();
    await tick(2000);
    expect(fake.callsOf("video_inbox_progress")).toHaveLength(4);

    await act(async () => run.resolve(outcome({ ok: 1 })));
    await act(() => settle(20));
    const lists = fake.callsOf("video_inbox_list").length;
    await tick(2000);
    expect(fake.callsOf("video_inbox_progress")).toHaveLength(5);
    expect(fake.callsOf("video_inbox_list").length).toBe(lists + 1); // the poll's end reloads
    await tick(10_000);
    expect(fake.callsOf("video_inbox_progress")).toHaveLength(5);
    expect(runs(fake)).toHaveLength(1);
    expect(screen.getByRole("button", { name: "重新收取" }).title).toBe("重新收取(不限条数)");
  });

  it("a growing links-file time starts a run; the first reading and an unchanged time do not", async () => {
    let time = 100;
    const { fake } = await show({ video_inbox_links_mtime: () => time });
    expect(runs(fake)).toHaveLength(1); // the first appearance only
    await tick(60_000);
    expect(fake.callsOf("video_inbox_links_mtime")).toHaveLength(2);
    expect(runs(fake)).toHaveLength(1);
    time = 160;
    await tick(60_000);
    expect(runs(fake)).toEqual([
      { limit: 3, retryFailed: false, retryOnly: [] },
      { limit: 3, retryFailed: false, retryOnly: [] },
    ]);
  });

  // The first run makes the links file, so the first reading may find no
  // file; a link appended then runs at the next reading: the once-a-minute
  // one, or the one the host's change event asks for at once.
  it.each([
    ["the first reading finds no file; the next check", null, () => tick(60_000)],
    ["the host tells of a change; at once", 100, (fake: FakeBridge) => act(() => fake.emit("video:links-changed"))],
  ])("a link appended after the file was made runs: %s", async (_name, first, check) => {
    let time: number | null = first;
    const { fake } = await show({
      video_inbox_links_mtime: () => {
        if (time === null) throw "stat links.txt: No such file or directory";
        return time;
      },
    });
    expect(runs(fake)).toHaveLength(1); // the first appearance only
    time = 130;
    await check(fake);
    await act(() => settle(20));
    expect(runs(fake)).toHaveLength(2);
    expect(runs(fake)[1]).toEqual({ limit: 3, retryFailed: false, retryOnly: [] });
  });

  it("focus starts at most one run per 30 s, and none while a run is in flight", async () => {
    let run = deferred<VideoRunOutcome>();
    const { fake } = await show({ video_inbox_process_native: () => run.promise });
    act(() => void window.dispatchEvent(new Event("focus")));
    expect(runs(fake)).toHaveLength(1); // the first run is still in flight
    await act(async () => run.resolve(outcome()));
    await act(() => settle(20));
    run = deferred<VideoRunOutcome>();
    await tick(10_000);
    act(() => void window.dispatchEvent(new Event("focus")));
    await act(() => settle(20));
    expect(runs(fake)).toHaveLength(1);
    await tick(21_000);
    act(() => void window.dispatchEvent(new Event("focus")));
    await act(() => settle(20));
    expect(runs(fake)).toHaveLength(2);
  });
});

describe("run answers and failures", () => {
  const failedStatus: VideoInboxStatus = {
    pending: 4,
    failed: [
      { url: "https://v.douyin.com/a/", stage: "classify", error: "[失败] 转译失败:模型坏了", at: "2" },
      { url: "https://example.com/b", stage: "transcribe", error: "超时", at: "1" },
    ],
    links_error: null,
  };

  it("a run with failures opens the failed list, with retry and ignore per link", async () => {
    const { fake } = await show({
      video_inbox_status: () => failedStatus,
      video_inbox_process_native: () => outcome({ failed: 1, blocked: "没有 anytocopy 凭据" }),
    });
    expect(screen.getByTestId("video-blocked").textContent).toBe("没有 anytocopy 凭据");
    expect(screen.getByText("还有 4 条待收 →").title).toBe("自动收取每次最多 3 条;点这里把剩下的一次收完");
    expect(screen.getByText("2 条没收成 ▴")).toBeTruthy();
    const items = screen.getAllByTestId("video-failed-item");
    expect(items[0].textContent).toContain("抖音 · v.douyin.com/a/");
    expect(within(items[0]).getByTitle("[失败] 转译失败:模型坏了").textContent).toBe("模型坏了");
    expect(within(items[1]).getByText("example.com/b")).toBeTruthy();
    expect(within(items[0]).getByText("重试").title).toBe("只重跑分类,不重新转译");
    expect(within(items[1]).getByText("重试").title).toBe("重新提交转译,按条计费");

    fireEvent.click(within(items[1]).getByText("忽略"));
    await act(() => settle(20));
    expect(fake.callsOf("video_inbox_ignore_failed")).toEqual([{ urls: ["https://example.com/b"] }]);

    fireEvent.click(within(screen.getAllByTestId("video-failed-item")[0]).getByText("重试"));
    await act(() => settle(40));
    expect(runs(fake)[1]).toEqual({ limit: null, retryFailed: true, retryOnly: ["https://v.douyin.com/a/"] });
    fireEvent.click(screen.getByText("全部重试"));
    await act(() => settle(40));
    expect(runs(fake)[2]).toEqual({ limit: null, retryFailed: true, retryOnly: [] });
    fireEvent.click(screen.getByText("还有 4 条待收 →"));
    await act(() => settle(40));
    expect(runs(fake)[3]).toEqual({ limit: null, retryFailed: false, retryOnly: [] });
    fireEvent.click(screen.getByText("2 条没收成 ▴"));
    expect(screen.queryByTestId("video-failed")).toBeNull();
  });

  const never = () => new Promise(() => {});
  it.each<[string, Handlers, string]>([
    ["list", { video_inbox_list: () => Promise.reject("坏目录") }, "读种子卡失败:坏目录"],
    ["status", { video_inbox_status: () => Promise.reject("坏状态"), video_inbox_list: never }, "读收件箱状态失败:坏状态"],
    ["progress", { video_inbox_progress: () => Promise.reject("读不了"), video_inbox_list: never }, "读进度失败:读不了"],
    ["run", { video_inbox_process_native: () => Promise.reject("跑不动") }, "跑不动"],
    ["links file", { video_inbox_status: () => ({ ...noStatus, links_error: "读不到收件箱文件 /x:坏" }), video_inbox_list: never }, "读不到收件箱文件 /x:坏"],
  ])("a failed %s call shows its error line", async (_what, handlers, line) => {
    await show(handlers);
    expect(screen.getByTestId("video-error").textContent).toBe(line);
  });

  it("a failed run's message stays through the progress poll's reload until a later run answers", async () => {
    const refused = "收件箱文件设在 iCloud 云盘里,但这台 Mac 没开 iCloud 云盘";
    let fail = true;
    const { fake } = await show({
      video_inbox_process_native: () => (fail ? Promise.reject(refused) : outcome({ blocked: "2 条链接留在收件箱" })),
    });
    expect(screen.getByTestId("video-error").textContent).toBe(refused);
    const lists = fake.callsOf("video_inbox_list").length;
    await tick(2000);
    expect(fake.callsOf("video_inbox_list").length).toBe(lists + 1); // the poll ended and reloaded
    expect(screen.getByTestId("video-error").textContent).toBe(refused);
    expect(screen.queryByText("还没有卡。手机上把视频分享给快捷指令,回来这里就有了。")).toBeNull();

    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "重新收取" }));
    await act(() => settle(40));
    expect(screen.queryByTestId("video-error")).toBeNull();
    // A blocked text stays through reloads and while the next run works.
    const next = deferred<VideoRunOutcome>();
    fake.handlers.video_inbox_process_native = () => next.promise;
    await tick(2000);
    fireEvent.click(screen.getByRole("button", { name: "重新收取" }));
    await act(() => settle(20));
    expect(screen.getByTestId("video-blocked").textContent).toBe("2 条链接留在收件箱");
    await act(async () => next.resolve(outcome()));
    await act(() => settle(20));
    expect(screen.queryByTestId("video-blocked")).toBeNull();
  });

  it("the progress line ends when the run does, also when a poll read it just before", async () => {
    const run = deferred<VideoRunOutcome>();
    let answer = () => Promise.resolve<VideoProgress | null>(progress({ done: 0, total: 1 }));
    await show({ video_inbox_process_native: () => run.promise, video_inbox_progress: () => answer() });
    expect(screen.getByTestId("video-progress").textContent).toBe("转译中 1/1");
    const late = deferred<VideoProgress | null>();
    answer = () => late.promise;
    await tick(2000); // asked while the run works …
    await act(async () => run.resolve(outcome({ failed: 1 })));
    await act(() => settle(20));
    expect(screen.queryByTestId("video-progress")).toBeNull();
    await act(async () => late.resolve(progress({ done: 0, total: 1 }))); // … answered after it ended
    await act(() => settle(20));
    expect(screen.queryByTestId("video-progress")).toBeNull();
  });

  it("with no seeds, the empty text waits until no run is in flight", async () => {
    const run = deferred<VideoRunOutcome>();
    await show({ video_inbox_process_native: () => run.promise });
    expect(screen.queryByText("还没有卡。手机上把视频分享给快捷指令,回来这里就有了。")).toBeNull();
    await act(async () => run.resolve(outcome()));
    await act(() => settle(20));
    expect(screen.getByText("还没有卡。手机上把视频分享给快捷指令,回来这里就有了。")).toBeTruthy();
  });
});

describe("seed rows", () => {
  it("groups become chips only from two groups on; a chip filters the rows", async () => {
    let list = [seed("a", { projects: [project("投研")] }), seed("b", { projects: [project("投研")] })];
    const { fake } = await show({ video_inbox_list: () => list });
    expect(screen.queryByTestId("video-groups")).toBeNull();
    expect(screen.getByTestId("video-ready-count").textContent).toBe("2 张待聊");

    list = [...list, seed("c"), seed("d", { status: "skipped" }), seed("e", { status: "talked" })];
    fireEvent.click(screen.getByRole("button", { name: "重新收取" }));
    await act(() => settle(30));
    expect(fake.callsOf("video_inbox_list").length).toBeGreaterThan(2);
    const chips = within(screen.getByTestId("video-groups")).getAllByRole("button");
    expect(chips.map((c) => c.textContent)).toEqual(["全部", "投研 2", "未归类 1"]);
    fireEvent.click(chips[2]);
    expect(screen.getAllByTestId("video-seed-row").map((r) => r.textContent)).toEqual([expect.stringContaining("cap c")]);

    fireEvent.click(screen.getByText("已处理 2 ▾"));
    const processed = screen.getAllByTestId("video-processed-row");
    expect(processed.map((r) => r.textContent)).toEqual(["d已拿掉放回", "e已聊放回"]);
  });

  it("a removed seed can be put back within 5 s; after that the pill is gone", async () => {
    const { fake } = await show({ video_inbox_list: () => [seed("a")] });
    fireEvent.click(screen.getByTitle("从待聊里拿掉(卡片仍留在知识库)· 5 秒内可撤销"));
    await act(() => settle(20));
    expect(fake.callsOf("video_inbox_mark_skipped")).toEqual([{ filePath: "/v/Videos/2025-06-01-a.md" }]);
    expect(screen.getByText("已拿掉")).toBeTruthy();
    await tick(4000);
    fireEvent.click(screen.getByText("↩ 撤销"));
    await act(() => settle(20));
    expect(fake.callsOf("video_inbox_mark_ready")).toEqual([{ filePath: "/v/Videos/2025-06-01-a.md" }]);
    expect(screen.queryByText("已拿掉")).toBeNull();

    fireEvent.click(screen.getByTitle("从待聊里拿掉(卡片仍留在知识库)· 5 秒内可撤销"));
    await act(() => settle(20));
    await tick(5000);
    expect(screen.queryByText("↩ 撤销")).toBeNull();
    expect(fake.callsOf("video_inbox_mark_ready")).toHaveLength(1);
  });

  it("an open row copies the deep-chat line", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    await show({ video_inbox_list: () => [seed("a", { author: "阿明", saved_at: "2025-06-01 09:30" })] });
    const row = screen.getByTestId("video-seed-row");
    expect(row.textContent).toContain("06-01 09:30");
    fireEvent.click(within(row).getByRole("button", { expanded: false }));
    const chat = within(row).getByText("深聊");
    expect(chat.title).toBe("拷贝一行带这条视频路径的开场;在 /v 里开 Claude 会话粘贴,接着写你想聊什么");
    fireEvent.click(chat);
    await act(() => settle(5));
    expect(writeText).toHaveBeenCalledWith('深聊这条视频:先读 "/v/Videos/2025-06-01-a.md"(规则见同目录 AGENTS.md)。我的关注点:');
    expect(within(row).getByText("已拷贝 ✓")).toBeTruthy();
    expect(within(row).getByText("去 Claude 会话粘贴,接着写想聊什么")).toBeTruthy();
    await tick(4000);
    expect(within(row).getByText("深聊")).toBeTruthy();
  });
});

describe("detail overlay", () => {
  it.each([
    [200, false],
    [201, true],
  ])("a transcript of %i characters has an expand toggle: %s", async (n, toggle) => {
    const text = "字".repeat(n);
    await show({ video_inbox_list: () => [seed("a")], video_inbox_transcript: () => text });
    fireEvent.click(within(screen.getByTestId("video-seed-row")).getByRole("button", { expanded: false }));
    fireEvent.click(screen.getByText("看全文"));
    await act(() => settle(10));
    expect(screen.getByTestId("video-transcript").textContent).toBe(text);
    expect(screen.queryByText(`展开全文(${n} 字)`) !== null).toBe(toggle);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a processed seed is put back from the overlay, which then closes", async () => {
    const { fake } = await show({ video_inbox_list: () => [seed("a", { status: "talked", author: "阿明" })] });
    fireEvent.click(screen.getByText("已处理 1 ▾"));
    fireEvent.click(within(screen.getByTestId("video-processed-row")).getByText("a"));
    await act(() => settle(10));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("阿明 · 抖音 · 2025-06-01")).toBeTruthy();
    expect(within(dialog).getByText("已聊过")).toBeTruthy();
    fireEvent.click(within(dialog).getByText("放回待聊"));
    await act(() => settle(20));
    expect(fake.callsOf("video_inbox_mark_ready")).toEqual([{ filePath: "/v/Videos/2025-06-01-a.md" }]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
