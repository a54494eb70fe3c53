import { act, renderHook } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { usePoll } from "./usePoll";

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("usePoll", () => {
  it("refreshes when shown, on every interval, on focus and on becoming visible", () => {
    vi.useFakeTimers();
    const refresh = vi.fn();
    const { unmount } = renderHook(() => usePoll(refresh, 60_000));
    expect(refresh).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(60_000));
    expect(refresh).toHaveBeenCalledTimes(2);
    window.dispatchEvent(new Event("focus"));
    expect(refresh).toHaveBeenCalledTimes(3);
    setVisibility("hidden");
    expect(refresh).toHaveBeenCalledTimes(3);
    act(() => vi.advanceTimersByTime(60_000));
    expect(refresh).toHaveBeenCalledTimes(4);
    setVisibility("visible");
    expect(refresh).toHaveBeenCalledTimes(5);
    // The interval keeps its own pace after a visibility refresh.
    act(() => vi.advanceTimersByTime(60_000));
    expect(refresh).toHaveBeenCalledTimes(6);
    unmount();
    act(() => vi.advanceTimersByTime(600_000));
    window.dispatchEvent(new Event("focus"));
    setVisibility("visible");
    expect(refresh).toHaveBeenCalledTimes(6);
  });

  it("keeps the refresh function it was first given and defaults to one minute", () => {
    vi.useFakeTimers();
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = renderHook(({ fn }) => usePoll(fn), { initialProps: { fn: first } });
    rerender({ fn: second });
    act(() => vi.advanceTimersByTime(59_999));
    expect(first).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(1));
    expect(first).toHaveBeenCalledTimes(2);
    expect(second).not.toHaveBeenCalled();
  });
});
