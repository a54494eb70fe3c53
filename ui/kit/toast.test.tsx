import { act, render, renderHook, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { TOAST_STYLE_KEY, Toast, readToastStyle, toastColors, useToastQueue, useToastStyle } from "./toast";

describe("toast style store", () => {
  it.each([
    ["vivid", "vivid"],
    ["Vivid", "ink"],
    ["vivid ", "ink"],
    ["ink", "ink"],
    ["", "ink"],
  ])("stored %j reads as %s", (stored, style) => {
    window.localStorage.setItem(TOAST_STYLE_KEY, stored);
    expect(readToastStyle()).toBe(style);
  });

  it("reads ink when nothing is stored or storage cannot be read", () => {
    expect(readToastStyle()).toBe("ink");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readToastStyle()).toBe("ink");
  });

  it("a setter stores the style and every store instance in the window follows", () => {
    const a = renderHook(() => useToastStyle());
    const b = renderHook(() => useToastStyle());
    act(() => a.result.current[1]("vivid"));
    expect(window.localStorage.getItem(TOAST_STYLE_KEY)).toBe("vivid");
    expect(a.result.current[0]).toBe("vivid");
    expect(b.result.current[0]).toBe("vivid");
    act(() => b.result.current[1]("ink"));
    expect(a.result.current[0]).toBe("ink");
  });

  it("a style whose write fails still holds for the running page", () => {
    const a = renderHook(() => useToastStyle());
    const b = renderHook(() => useToastStyle());
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    act(() => a.result.current[1]("vivid"));
    expect(a.result.current[0]).toBe("vivid");
    expect(b.result.current[0]).toBe("vivid");
    vi.restoreAllMocks();
    act(() => a.result.current[1]("ink"));
    expect(readToastStyle()).toBe("ink");
  });
});

describe("toast drawing", () => {
  it.each([
    ["accept", "ink", "rgba(26, 26, 26, 0.9)", "#6fd29c"],
    ["change", "ink", "rgba(26, 26, 26, 0.9)", "#7fb0ff"],
    ["delete", "ink", "rgba(26, 26, 26, 0.9)", "#ff8f84"],
    ["undo", "ink", "rgba(26, 26, 26, 0.9)", "rgba(255, 255, 255, 0.6)"],
    ["accept", "vivid", "oklch(69.6% 0.17 162.48 / 0.95)", "#fff"],
    ["change", "vivid", "rgba(31, 111, 235, 0.95)", "#fff"],
    ["delete", "vivid", "oklch(63.7% 0.237 25.331 / 0.95)", "#fff"],
    ["undo", "vivid", "oklch(44.6% 0.043 257.281 / 0.95)", "#fff"],
  ] as const)("%s in %s style", (kind, style, background, icon) => {
    expect(toastColors(kind, style)).toEqual({ background, icon });
  });

  it("shows the message with the kind's icon", () => {
    render(<Toast toast={{ id: 1, message: "已移到「灵感」", kind: "change" }} style="ink" />);
    expect(screen.getByRole("status").textContent).toBe("已移到「灵感」");
  });
});

describe("toast queue", () => {
  it("two toasts added within 1.5 s stack and each leaves 1.5 s after it was added", () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useToastQueue());
    act(() => result.current.push("一", "accept"));
    act(() => vi.advanceTimersByTime(1000));
    act(() => result.current.push("二", "delete"));
    expect(result.current.toasts.map((t) => t.message)).toEqual(["一", "二"]);
    expect(new Set(result.current.toasts.map((t) => t.id)).size).toBe(2);
    act(() => vi.advanceTimersByTime(500));
    expect(result.current.toasts.map((t) => t.message)).toEqual(["二"]);
    act(() => vi.advanceTimersByTime(999));
    expect(result.current.toasts).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.toasts).toHaveLength(0);
  });
});
