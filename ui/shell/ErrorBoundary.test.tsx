import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { CRASH_KEY, ErrorBoundary, crashReport } from "./ErrorBoundary";

function Thrower({ value }: { value: unknown }): never {
  throw value;
}

function renderCrash(value: unknown) {
  vi.spyOn(console, "error").mockImplementation(() => {});
  return render(
    <ErrorBoundary>
      <Thrower value={value} />
    </ErrorBoundary>,
  );
}

describe("error page", () => {
  it("replaces the view, logs the error and stores the crash record", () => {
    const err = new TypeError("x is undefined");
    renderCrash(err);
    expect(screen.getByText("这一页出错了")).toBeTruthy();
    expect(screen.getByTestId("error-block").textContent).toBe(`TypeError: x is undefined\n\n${err.stack}`);
    expect(console.error).toHaveBeenCalledWith("[ErrorBoundary]", err, expect.any(String));
    const record = JSON.parse(window.localStorage.getItem(CRASH_KEY)!);
    expect(record).toMatchObject({ message: "x is undefined", stack: err.stack });
    expect(record.componentStack).toContain("Thrower");
    expect(record.at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/);
  });

  it("a thrown value that is not an error shows Error and the value", () => {
    renderCrash("plain string");
    expect(screen.getByTestId("error-block").textContent).toBe("Error: plain string\n\n");
    expect(JSON.parse(window.localStorage.getItem(CRASH_KEY)!)).toMatchObject({ message: "plain string", stack: "" });
  });

  it("a crash record that cannot be stored is ignored", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    renderCrash(new Error("e"));
    expect(screen.getByText("这一页出错了")).toBeTruthy();
  });

  it("builds the report text", () => {
    const report = crashReport(42, new Date("2024-01-15T17:30:05.000Z"));
    expect(report).toBe(
      [
        "VeskOS 前端崩溃报告",
        "时间: 2024-01-15T17:30:05.000Z",
        "页面: " + window.location.href,
        "UA: " + navigator.userAgent,
        "",
        "Error: 42",
        "",
        "(无堆栈)",
      ].join("\n"),
    );
  });

  it.each([
    [true, "已复制"],
    [false, "复制错误"],
  ])("copy succeeding=%s shows %s", async (ok, label) => {
    const writeText = vi.fn((_text: string) => (ok ? Promise.resolve() : Promise.reject(new Error("denied"))));
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
    renderCrash(new Error("boom"));
    await act(async () => {
      fireEvent.click(screen.getByText("复制错误"));
    });
    expect(writeText.mock.calls[0][0]).toContain("Error: boom");
    expect(screen.getByText(label)).toBeTruthy();
  });
});
