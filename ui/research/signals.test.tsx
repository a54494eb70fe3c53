import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { onPageEvent, type NeedKeyDetail } from "../kit/events";
import { installBridge, settle } from "../test/fakeBridge";
import { autoResearchStore, resetAutoResearchStore, signalNeedKey, useAutoResearchStatus } from "./signals";

afterEach(() => resetAutoResearchStore());

describe("need-key signal", () => {
  it.each<[string, NeedKeyDetail | null]>([
    ["NEED_RESEARCH_KEY:DeepSeek:研究引擎是 DeepSeek,还没填它的 API key", {
      kind: "research",
      engine: "DeepSeek",
      message: "研究引擎是 DeepSeek,还没填它的 API key",
    }],
    ["启动失败:NEED_SEARCH_KEY:深度研究要联网搜索 ", { kind: "search", engine: "", message: "深度研究要联网搜索" }],
    ["API authentication_error: invalid x-api-key", null],
  ])("%j", (text, detail) => {
    const seen: NeedKeyDetail[] = [];
    const stop = onPageEvent("veskos:need-key", (d) => seen.push(d));
    expect(signalNeedKey(text)).toBe(detail !== null);
    expect(seen).toEqual(detail ? [detail] : []);
    stop();
  });
});

function Probe({ id }: { id: string }) {
  const s = useAutoResearchStatus();
  return <div data-testid={id}>{s ? `${s.running ? "running" : "idle"} ${s.done}/${s.total}` : "none"}</div>;
}

describe("automatic-research status poller", () => {
  it("polls at once for the first view and every 3 s while any view listens", async () => {
    vi.useFakeTimers();
    let n = 0;
    const fake = installBridge({ get_auto_research_status: () => ({ running: true, total: 4, done: ++n, failed: 0 }) });
    const one = render(<Probe id="a" />);
    await act(() => settle());
    expect(screen.getByTestId("a").textContent).toBe("running 1/4");
    // A second view starts from the last status and adds no poll of its own.
    const two = render(<Probe id="b" />);
    expect(screen.getByTestId("b").textContent).toBe("running 1/4");
    expect(fake.callsOf("get_auto_research_status")).toHaveLength(1);
    await act(async () => {
      vi.advanceTimersByTime(3000);
      await settle();
    });
    expect(fake.callsOf("get_auto_research_status")).toHaveLength(2);
    expect(screen.getByTestId("b").textContent).toBe("running 2/4");

    // While the page is hidden nothing is asked.
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await act(async () => {
      vi.advanceTimersByTime(6000);
      await settle();
    });
    expect(fake.callsOf("get_auto_research_status")).toHaveLength(2);
    visibility.mockRestore();

    one.unmount();
    two.unmount();
    await act(async () => {
      vi.advanceTimersByTime(9000);
      await settle();
    });
    expect(fake.callsOf("get_auto_research_status")).toHaveLength(2);

    // A new listener gets the last status and polls again at once.
    render(<Probe id="c" />);
    expect(screen.getByTestId("c").textContent).toBe("running 2/4");
    await act(() => settle());
    expect(fake.callsOf("get_auto_research_status")).toHaveLength(3);
  });

  it("ignores a failed poll", async () => {
    installBridge({ get_auto_research_status: () => Promise.reject("down") });
    const seen: unknown[] = [];
    const stop = autoResearchStore.subscribe((s) => seen.push(s));
    await settle();
    expect(seen).toEqual([]);
    stop();
  });
});
