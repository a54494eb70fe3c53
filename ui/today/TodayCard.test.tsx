import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TodaySummary } from "../shell/appState";
import { hosted, resetHosted, type AutoResearchStatus } from "../shell/hosted";
import { installBridge, settle } from "../test/fakeBridge";
import { TodayCard } from "./TodayCard";

afterEach(() => resetHosted());

const shots = (s: Partial<TodaySummary>): TodaySummary => ({ count: 0, total: 0, error: null, hint: null, noise: 0, ...s });

function renderCard(props: { todayShots?: TodaySummary | null; refreshing?: boolean } = {}) {
  const onRefresh = vi.fn();
  const onEnter = vi.fn();
  const r = render(
    <TodayCard todayShots={props.todayShots ?? null} refreshing={props.refreshing ?? false} onRefresh={onRefresh} onEnter={onEnter} />,
  );
  return { onRefresh, onEnter, ...r };
}

const main = () => screen.getByTestId("today-main").textContent;
const scanButton = () => screen.getByRole("button", { name: "快扫" });

async function tick(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await settle();
  });
}

describe("today card texts", () => {
  it.each([
    ["not loaded yet", null, "—点右下 ↻ 扫描"],
    ["pending only", shots({ count: 3, total: 3 }), "3张今天的新截屏待整理"],
    ["pending with noise, total not above pending", shots({ count: 5, total: 3, noise: 2 }), "3张今天的新截屏待整理另有 2 张无关待确认删除"],
    ["pending, noise and a larger total", shots({ count: 5, total: 9, noise: 2 }), "3张今天的新截屏待整理另有 2 张无关待确认删除今天共 9"],
    ["pending wins over an error", shots({ count: 2, total: 2, error: "E" }), "2张今天的新截屏待整理"],
    ["all noise", shots({ count: 2, total: 2, noise: 2 }), "全部分好了2 张无关截图等你确认删除"],
    ["noise above the count counts as the count", shots({ count: 1, total: 4, noise: 5 }), "全部分好了1 张无关截图等你确认删除"],
    ["error", shots({ error: "截图文件夹读不到(x)" }), "读不到截图截图文件夹读不到(x)"],
    ["error wins over a hint", shots({ error: "E", hint: "H" }), "读不到截图E"],
    ["hint", shots({ hint: "还没有截图来源" }), "还没读到截图还没有截图来源"],
    ["nothing left", shots({ total: 4 }), "✓ 全清今天没有新截屏 · 干净"],
  ])("%s", (_name, today, text) => {
    installBridge({ get_quick_scan_status: () => new Promise(() => {}) });
    renderCard({ todayShots: today });
    expect(main()).toBe(text);
  });
});

describe("quick scan", () => {
  let status: { running: boolean; last_error?: string | null };
  function setup(startError?: string) {
    vi.useFakeTimers();
    status = { running: false, last_error: null };
    return installBridge({
      get_quick_scan_status: () => status,
      quick_scan_today: () => {
        if (startError) throw startError;
        return null;
      },
    });
  }
  const look = () => [scanButton().textContent, scanButton().getAttribute("title"), (scanButton() as HTMLButtonElement).disabled];

  it("starts, shows the run, and refreshes once within 3 s of a failed end", async () => {
    const fake = setup();
    const { onRefresh, onEnter, unmount } = renderCard({ todayShots: shots({ count: 1, total: 1 }) });
    await act(() => settle());
    expect(fake.callsOf("get_quick_scan_status")).toHaveLength(1);
    expect(look()).toEqual(["⚡", "快扫:后台拉新截图,不打开 Stack", false]);

    fireEvent.click(scanButton());
    await act(() => settle());
    expect(fake.callsOf("quick_scan_today")).toHaveLength(1);
    expect(look()).toEqual(["…", "正在扫描…", true]);
    expect(onEnter).not.toHaveBeenCalled();

    status = { running: true, last_error: null };
    await tick(3000);
    expect(fake.callsOf("get_quick_scan_status")).toHaveLength(2);
    expect(onRefresh).not.toHaveBeenCalled();

    status = { running: false, last_error: "「照片」图库读取失败:denied" };
    await tick(2999);
    expect(look()[0]).toBe("…");
    await tick(1);
    expect(look()).toEqual(["⚠", "上次快扫失败:「照片」图库读取失败:denied", false]);
    expect(scanButton().className).toContain("text-danger");
    expect(onRefresh).toHaveBeenCalledTimes(1);

    await tick(3000);
    expect(onRefresh).toHaveBeenCalledTimes(1);
    unmount();
    await tick(9000);
    expect(fake.callsOf("get_quick_scan_status")).toHaveLength(4);
  });

  it("a start refused because a scan already runs changes nothing until the next poll", async () => {
    setup("已在快扫中");
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { onRefresh } = renderCard();
    await act(() => settle());
    fireEvent.click(scanButton());
    await act(() => settle());
    expect(log).toHaveBeenCalledWith("[quick_scan]", "已在快扫中");
    expect(look()[0]).toBe("⚡");

    status = { running: true };
    await tick(3000);
    expect(look()[0]).toBe("…");
    status = { running: false };
    await tick(3000);
    expect(look()[0]).toBe("⚡");
    expect(onRefresh).toHaveBeenCalledTimes(1);
  });

  it("a poll sent before the start succeeded does not end the new scan", async () => {
    const fake = setup();
    let answerFirst: (s: unknown) => void = () => {};
    fake.handlers.get_quick_scan_status = () => new Promise((r) => (answerFirst = r));
    const { onRefresh } = renderCard();
    fireEvent.click(scanButton());
    await act(() => settle());
    expect(look()[0]).toBe("…");
    await act(async () => {
      answerFirst({ running: false, last_error: null });
      await settle();
    });
    expect(look()[0]).toBe("…");
    expect(onRefresh).not.toHaveBeenCalled();
  });

  it("failed polls are ignored", async () => {
    const fake = setup();
    fake.handlers.get_quick_scan_status = () => {
      throw "boom";
    };
    renderCard();
    await tick(3000);
    expect(fake.callsOf("get_quick_scan_status")).toHaveLength(2);
    expect(look()[0]).toBe("⚡");
  });
});

describe("today card clicks", () => {
  it("the card enters the inbox; its buttons and their keys do not", async () => {
    installBridge({ get_quick_scan_status: () => ({ running: false, last_error: null }), quick_scan_today: () => null });
    const { onEnter, onRefresh, rerender } = renderCard();
    await act(() => settle());

    fireEvent.click(screen.getByRole("button", { name: "刷新" }));
    expect(onRefresh).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(screen.getByRole("button", { name: "刷新" }), { key: "Enter" });
    fireEvent.click(scanButton());
    await act(() => settle());
    expect(onEnter).not.toHaveBeenCalled();

    // While refreshing the button is disabled, spins, and still keeps its click from the card.
    rerender(<TodayCard todayShots={null} refreshing onRefresh={onRefresh} onEnter={onEnter} />);
    const refresh = screen.getByRole("button", { name: "刷新" }) as HTMLButtonElement;
    expect(refresh.disabled).toBe(true);
    expect(refresh.querySelector(".animate-spin")).not.toBeNull();
    fireEvent.click(refresh);
    expect(onRefresh).toHaveBeenCalledTimes(1);
    expect(onEnter).not.toHaveBeenCalled();

    fireEvent.click(screen.getByText("截屏消化 →"));
    fireEvent.keyDown(screen.getByTestId("today-card"), { key: "Enter" });
    expect(onEnter).toHaveBeenCalledTimes(2);
  });
});

describe("automatic research", () => {
  it("shows the running line and the finished banner for 8 s; without the store neither", async () => {
    vi.useFakeTimers();
    installBridge({ get_quick_scan_status: () => ({ running: false, last_error: null }) });
    renderCard().unmount();

    let push: (s: AutoResearchStatus) => void = () => {};
    const leave = vi.fn();
    hosted.autoResearch = {
      subscribe: (fn) => {
        push = fn;
        return leave;
      },
    };
    const { unmount } = renderCard();
    act(() => push({ running: true, total: 4, done: 1, failed: 1 }));
    const line = screen.getByTestId("research-running");
    expect(line.textContent).toBe("自动研究中2/4");
    expect((line.querySelector("[style]") as HTMLElement).style.width).toBe("50%");

    act(() => push({ running: false, total: 4, done: 3, failed: 1 }));
    expect(screen.queryByTestId("research-running")).toBeNull();
    expect(screen.getByTestId("research-finished").textContent).toBe("✨ 研究完成 · 成功 3 / 失败 1");
    await tick(7999);
    expect(screen.queryByTestId("research-finished")).not.toBeNull();
    await tick(1);
    expect(screen.queryByTestId("research-finished")).toBeNull();

    // A status that was never running shows no banner.
    act(() => push({ running: false, total: 2, done: 2, failed: 0 }));
    expect(screen.queryByTestId("research-finished")).toBeNull();
    unmount();
    expect(leave).toHaveBeenCalledTimes(1);
  });
});
