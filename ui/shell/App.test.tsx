import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ClusterBoard } from "../board/ClusterBoard";
import { ClusterReview } from "../board/ClusterReview";
import { cls, shot } from "../board/testSupport";
import type { ProcessedMap, ScreenshotList } from "../kit/commands";
import { convertFileSrc } from "../kit/bridge";
import { emitPageEvent } from "../kit/events";
import { bucketByCluster, currentClusters, findCluster, resolveCluster, useClusters } from "../taxonomy/store";
import { builtins } from "../taxonomy/testClusters";
import { CARD_CATALOGUE } from "../desktop/registry";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { App } from "./App";
import { hosted, resetHosted, type ClusterBoardProps, type InboxHomeProps } from "./hosted";

const emptyList = (days: number): ScreenshotList => ({
  count: days,
  total: days,
  items: [],
  processed_in_range: [],
});

let fake: FakeBridge;

beforeEach(() => {
  fake = installBridge({
    list_recent_screenshots: (a) => emptyList(a.days as number),
    get_processed_map: () => ({}),
    get_app_config: () => ({ user_name: "Li", onboarded: true }),
    get_desktop_state: () => ({ schema: 1, apps: {}, desktop: [] }),
  });
});

afterEach(() => {
  vi.useRealTimers();
  resetHosted();
  const today = CARD_CATALOGUE.find((c) => c.id === "veskshots.today")!;
  delete today.render;
});

const loads = () => fake.callsOf("list_recent_screenshots").map((a) => a.days);

function FakeSettings({ initialPage, onClose }: { initialPage?: string; onClose: () => void }) {
  return (
    <div role="dialog" aria-label="settings">
      <span data-testid="page">{initialPage ?? "general"}</span>
      <button onClick={onClose}>close-settings</button>
    </div>
  );
}

describe("App at start", () => {
  it("reads the processed map, loads today's window and listens for the photo fill", async () => {
    render(<App />);
    await act(() => settle());
    expect(fake.callsOf("get_processed_map")).toHaveLength(1);
    expect(loads()).toEqual([1]);
    expect(fake.listeners("photos:warmed")).toBe(1);
    expect(screen.getByRole("img", { name: "LiOS" })).toBeTruthy();
  });

  it("photos:warmed with today selected reloads once", async () => {
    render(<App />);
    await act(() => settle());
    act(() => fake.emit("photos:warmed"));
    await act(() => settle());
    expect(loads()).toEqual([1, 1]);
  });

  it("a failed processed-map read is logged and changes nothing", async () => {
    fake.handlers.get_processed_map = () => {
      throw "no processed.json";
    };
    const errors: unknown[][] = [];
    const orig = console.error;
    console.error = (...a: unknown[]) => errors.push(a);
    try {
      render(<App />);
      await act(() => settle());
    } finally {
      console.error = orig;
    }
    expect(errors).toContainEqual(["[get_processed_map]", "no processed.json"]);
  });
});

describe("settings and the need-key dialog", () => {
  it("without a settings dialog the home offers no settings button", async () => {
    render(<App />);
    await act(() => settle());
    expect(screen.queryByTitle("设置")).toBeNull();
    act(() => emitPageEvent("veskos:need-key", { kind: "search", engine: "", message: "" }));
    expect(screen.getByText("先不用")).toBeTruthy();
    expect(screen.queryByText("去填 key")).toBeNull();
  });

  it("closing the settings reloads today's window once", async () => {
    hosted.SettingsDialog = FakeSettings;
    render(<App />);
    await act(() => settle());
    fireEvent.click(screen.getByTitle("设置"));
    expect(screen.getByTestId("page").textContent).toBe("general");
    fireEvent.click(screen.getByText("close-settings"));
    await act(() => settle());
    expect(screen.queryByRole("dialog", { name: "settings" })).toBeNull();
    expect(loads()).toEqual([1, 1]);
  });

  it.each([
    [
      { kind: "research" as const, engine: "gemini", message: "NEED key detail" },
      "研究需要 gemini 的 API key",
      "分类和研究是两个引擎、两把 key。分类能用,不代表研究也能用。",
      true,
    ],
    [
      { kind: "search" as const, engine: "", message: "hidden for search" },
      "深度研究需要一个搜索 key",
      "研究要先联网搜索。博查(中文)或 Tavily(海外,每月免费 1000 次)任填一个就行。",
      false,
    ],
  ])("shows the dialog for %o", async (detail, title, body, showsMessage) => {
    hosted.SettingsDialog = FakeSettings;
    render(<App />);
    await act(() => settle());
    act(() => emitPageEvent("veskos:need-key", detail));
    const dialog = screen.getByRole("dialog", { name: title });
    expect(dialog.textContent).toContain(body);
    expect(dialog.textContent?.includes(detail.message)).toBe(showsMessage);
  });

  it("a later event replaces the shown one; backdrop closes, the panel does not", async () => {
    render(<App />);
    await act(() => settle());
    act(() => emitPageEvent("veskos:need-key", { kind: "research", engine: "a", message: "" }));
    act(() => emitPageEvent("veskos:need-key", { kind: "research", engine: "b", message: "" }));
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    const dialog = screen.getByRole("dialog", { name: "研究需要 b 的 API key" });
    fireEvent.click(dialog);
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.click(screen.getByTestId("need-key-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("去填 key opens the settings on the engines page, once", async () => {
    hosted.SettingsDialog = FakeSettings;
    render(<App />);
    await act(() => settle());
    act(() => emitPageEvent("veskos:need-key", { kind: "search", engine: "", message: "" }));
    fireEvent.click(screen.getByText("去填 key"));
    expect(screen.queryByText("先不用")).toBeNull();
    expect(screen.getByTestId("page").textContent).toBe("engines");
    fireEvent.click(screen.getByText("close-settings"));
    fireEvent.click(screen.getByTitle("设置"));
    expect(screen.getByTestId("page").textContent).toBe("general");
  });
});

describe("inbox screens", () => {
  it("walks desktop → inbox → board → inbox with a background reload, and back to the desktop", async () => {
    const today = CARD_CATALOGUE.find((c) => c.id === "veskshots.today")!;
    today.render = (ctx) => (
      <button onClick={ctx.onEnterInbox}>{`today ${ctx.today?.count ?? "-"} ${ctx.refreshing}`}</button>
    );
    hosted.InboxHome = (p: InboxHomeProps) => (
      <div>
        <span>inbox {p.days}</span>
        <button onClick={p.onStart}>start</button>
        <button onClick={() => p.onDaysChange(7)}>week</button>
        <button onClick={p.onBackToDesktop}>desktop</button>
      </div>
    );
    hosted.ClusterBoard = (p: ClusterBoardProps) => <button onClick={p.onBack}>board-back</button>;
    render(<App />);
    await act(() => settle());
    fireEvent.click(screen.getByText("today 1 false"));
    expect(screen.getByText("inbox 1")).toBeTruthy();
    fireEvent.click(screen.getByText("start"));
    fireEvent.click(screen.getByText("board-back"));
    await act(() => settle());
    expect(loads()).toEqual([1, 1]);
    fireEvent.click(screen.getByText("week"));
    await act(() => settle());
    expect(loads()).toEqual([1, 1, 7]);
    // photos:warmed is re-registered for the new window and reloads both.
    expect(fake.listeners("photos:warmed")).toBe(1);
    act(() => fake.emit("photos:warmed"));
    await act(() => settle());
    expect(loads()).toEqual([1, 1, 7, 7, 1]);
    fireEvent.click(screen.getByText("desktop"));
    expect(screen.getByText("today 1 false")).toBeTruthy();
  });
});

// From the desktop to the board through the today card and the inbox, with
// the real board and review over the given commands.
async function openBoard(handlers: FakeBridge["handlers"]) {
  fake.handlers = {
    ...fake.handlers,
    get_taxonomy: () => builtins(),
    classify_batch_stream: () => new Promise(() => {}),
    ...handlers,
  };
  const today = CARD_CATALOGUE.find((c) => c.id === "veskshots.today")!;
  today.render = (ctx) => <button onClick={ctx.onEnterInbox}>today</button>;
  hosted.InboxHome = (p: InboxHomeProps) => <button onClick={p.onStart}>start</button>;
  hosted.ClusterBoard = ClusterBoard;
  hosted.ClusterReview = ClusterReview;
  hosted.clusters = { useClusters, currentClusters, findCluster, resolveCluster, bucketByCluster };
  render(<App />);
  await act(() => settle());
  fireEvent.click(screen.getByText("today"));
  fireEvent.click(screen.getByText("start"));
  await act(() => settle());
}

describe("the board after a classification run", () => {
  const filed = (uuids: string[]): ProcessedMap =>
    Object.fromEntries(
      uuids.map((u) => [u, { action: "accept", category: "tool", ts: "2026-05-01", vault_file: null, obsidian_uri: null }]),
    );

  // The back end files the run's screenshots on its own after answering and
  // writes their records at the end: no offer to file them shows while that
  // goes on (a button that would vanish under the cursor), one left out is
  // offered once the filing has visibly ended, and the reads stop then. The
  // filing moved the filed images: the window is listed again then, and the
  // board shows them where they are now.
  it.each([
    ["all filed: the offer goes", ["a", "b"], null],
    ["one left out by the filing: offered for that one", ["a"], "✓ 全部入库 · 1"],
  ])("%s", async (_name, done, left) => {
    vi.useFakeTimers();
    let processed: ProcessedMap = {};
    const channels: ((m: unknown) => void)[] = [];
    window.__VESKOS__!.channel = (cb) => `__CHANNEL__:${channels.push(cb)}`;
    const moved = (u: string) => `/vault/attachments/${u}.png`;
    await openBoard({
      get_processed_map: () => processed,
      list_recent_screenshots: () => {
        const [gone, left] = [["a", "b"].filter((u) => processed[u]), ["a", "b"].filter((u) => !processed[u])];
        return {
          count: left.length,
          total: 2,
          items: left.map((u) => shot(u)),
          processed_in_range: gone.map((u) => ({ uuid: u, date: "2026-05-01", path: moved(u) })),
        };
      },
    });
    const shown = () =>
      [...screen.getByTestId("folder-tool").querySelectorAll("img")]
        .map((img) => decodeURIComponent(img.getAttribute("src")!.replace("asset://localhost/", "")))
        .sort();
    expect(channels).toHaveLength(1);
    const send = (msg: object) => channels[0]({ result: null, results: null, message: null, ...msg });
    const reads = () => fake.callsOf("get_processed_map").length;
    const wait = async (ms: number) =>
      act(async () => {
        vi.advanceTimersByTime(ms);
        await settle();
      });

    await act(async () => {
      send({ kind: "progress", result: cls("a", "tool"), message: "1/2" });
      send({ kind: "progress", result: cls("b", "tool"), message: "2/2" });
      send({ kind: "done", message: "2/2" });
      await settle();
    });
    // Read at once, before the filing has written anything.
    expect(reads()).toBe(2);
    expect(screen.getByText(/已分成/)).toBeTruthy();
    expect(screen.queryByText(/全部入库/)).toBeNull();
    await wait(500);
    expect(reads()).toBe(3);
    expect(screen.queryByText(/全部入库/)).toBeNull();

    processed = filed(done);
    await wait(1000);
    if (left === null) expect(screen.queryByText(/全部入库/)).toBeNull();
    else {
      // Nothing new since that read: the filing is over, and what it left out is offered.
      expect(screen.queryByText(/全部入库/)).toBeNull();
      await wait(2000);
      expect(screen.getByText(left)).toBeTruthy();
    }
    // All in, or nothing more since the previous read: no more reads.
    const settled = reads();
    await wait(30_000);
    expect(reads()).toBe(settled);
    expect(loads()).toEqual([1, 1]);
    expect(shown()).toEqual(["a", "b"].map((u) => (done.includes(u) ? moved(u) : `/shots/${u}.png`)).sort());
  });
});

describe("the board over filed and cached screenshots", () => {
  const rec = (category: string): ProcessedMap[string] => ({
    action: "accept",
    category,
    ts: "2026-05-01",
    vault_file: null,
    obsidian_uri: null,
  });
  const countOf = (key: string) => screen.getByTestId(`folder-${key}`).textContent!.match(/(\d+) 张/)![1];


  // After a restart the page holds no classification of its own: what the
  // back end classified comes with the list, so only the new screenshot waits.
  it("after a restart, offers only what was never classified", async () => {
    await openBoard({
      get_processed_map: () => ({ filed: rec("tool") }),
      list_recent_screenshots: () => ({
        count: 3,
        total: 4,
        items: [shot("cached"), shot("noise"), shot("new")],
        processed_in_range: [{ uuid: "filed", date: "2026-05-01", path: "/v/filed.png" }],
        classified: [cls("cached", "tool"), cls("noise", "noise")],
      }),
    });
    expect(screen.getByText("还有 1 张没分类")).toBeTruthy();
    expect(countOf("tool")).toBe("2");
    expect(fake.callsOf("classify_batch_stream")).toEqual([]);
  });

  // Listed before the run's automatic filing, then moved in the review: the
  // move is re-filed on leaving, and the board counts it in its new cluster
  // at once. The window is listed again, which names where the re-filing
  // put its image. Putting the batch back returns it to the review's list,
  // with its image where it now is.
  it("counts a moved filed screenshot in its new cluster at once, and puts the batch back", async () => {
    let refiled = false;
    await openBoard({
      get_processed_map: () => ({ m1: rec("tool"), m2: rec("tool"), i1: rec("media") }),
      list_recent_screenshots: () => ({
        count: 3,
        total: 3,
        items: [shot("m1"), shot("m2"), shot("i1")].filter((it) => !refiled || it.uuid !== "m1"),
        processed_in_range: refiled ? [{ uuid: "m1", date: "2026-05-01", path: "/vault/attachments/m1.png" }] : [],
        classified: [cls("m1", "tool"), cls("m2", "tool"), cls("i1", "media")],
      }),
      set_classify_category: () => null,
      apply_actions: () => {
        refiled = true;
        return { results: [{ uuid: "m1", ok: true, detail: "" }], summary: { changed: 1 } };
      },
    });
    expect([countOf("tool"), countOf("media")]).toEqual(["2", "1"]);
    const folder = screen.getByTestId("folder-tool");
    fireEvent.pointerDown(folder, { clientX: 10, clientY: 10, pointerId: 1 });
    fireEvent.pointerUp(folder, { clientX: 10, clientY: 10, pointerId: 1 });
    await act(() => settle());
    fireEvent.click(screen.getAllByTitle("改分类")[0]);
    fireEvent.click(screen.getByRole("menuitem", { name: "🎬 想看想听" }));
    await act(() => settle());
    fake.handlers.get_processed_map = () => new Promise(() => {}); // the new records are not read back yet
    fireEvent.click(screen.getByTitle("返回所有簇"));
    await act(() => settle());
    expect(fake.callsOf("apply_actions")[0].actions).toMatchObject([{ uuid: "m1", type: "change", category: "media" }]);
    expect(screen.getByText("接受 0 · 改类 1 · 删 0")).toBeTruthy();
    expect([countOf("tool"), countOf("media")]).toEqual(["1", "2"]);
    expect(loads()).toEqual([1, 1]);

    fireEvent.click(screen.getByTitle("把这批截图加回来重新 review(Vault 中已写入的不会自动删除)"));
    await act(() => settle());
    expect(screen.queryByText("接受 0 · 改类 1 · 删 0")).toBeNull();
    expect([countOf("tool"), countOf("media")]).toEqual(["1", "2"]);
    const media = screen.getByTestId("folder-media");
    fireEvent.pointerDown(media, { clientX: 10, clientY: 10, pointerId: 1 });
    fireEvent.pointerUp(media, { clientX: 10, clientY: 10, pointerId: 1 });
    await act(() => settle());
    expect(screen.getByTestId("tile-m1").querySelector("img")!.getAttribute("src")).toBe(
      convertFileSrc("/vault/attachments/m1.png"),
    );
    expect(screen.getByTestId("tile-i1")).toBeTruthy();
  });
});
