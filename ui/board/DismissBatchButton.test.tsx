import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installBridge, settle } from "../test/fakeBridge";
import { DismissBatchButton, UNDO_WINDOW_MS } from "./DismissBatchButton";

function renderButton(uuids: string[]) {
  const onDismissed = vi.fn();
  const onUndo = vi.fn();
  const view = render(<DismissBatchButton uuids={uuids} label="想听的歌" onDismissed={onDismissed} onUndo={onUndo} />);
  const rerender = (next: string[]) =>
    view.rerender(<DismissBatchButton uuids={next} label="想听的歌" onDismissed={onDismissed} onUndo={onUndo} />);
  return { onDismissed, onUndo, view, rerender };
}

const button = () => screen.getByTitle("清空整个「想听的歌」(本批) · 5 秒内可撤销");

describe("dismiss-batch button", () => {
  it("hides the batch, offers undo for 5 s, and undo restores it", async () => {
    vi.useFakeTimers();
    const fake = installBridge({ dismiss_batch: ({ uuids }) => (uuids as string[]).length, undismiss_batch: () => 2 });
    const b = renderButton(["m1", "m2"]);
    fireEvent.click(button());
    await act(() => settle());
    expect(fake.callsOf("dismiss_batch")).toEqual([{ uuids: ["m1", "m2"] }]);
    expect(b.onDismissed).toHaveBeenCalledTimes(1);
    b.rerender([]);
    expect(screen.getByText("已清空 2 条")).toBeTruthy();

    act(() => vi.advanceTimersByTime(UNDO_WINDOW_MS - 1));
    fireEvent.click(screen.getByText("↩ 撤销"));
    await act(() => settle());
    expect(fake.callsOf("undismiss_batch")).toEqual([{ uuids: ["m1", "m2"] }]);
    expect(b.onUndo).toHaveBeenCalledTimes(1);
    expect(b.view.container.textContent).toBe("");
  });

  it("the pill leaves after 5 s and an empty widget shows nothing", async () => {
    vi.useFakeTimers();
    installBridge({ dismiss_batch: () => 1 });
    const b = renderButton(["m1"]);
    fireEvent.click(button());
    await act(() => settle());
    b.rerender([]);
    act(() => vi.advanceTimersByTime(UNDO_WINDOW_MS));
    expect(screen.queryByText("↩ 撤销")).toBeNull();
    expect(b.view.container.textContent).toBe("");
  });

  it("a failed dismiss or undo is only logged; undo still closes the pill", async () => {
    const fake = installBridge({
      dismiss_batch: () => {
        throw "disk full";
      },
    });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const b = renderButton(["m1"]);
    fireEvent.click(button());
    expect(button().textContent).toBe("…");
    await act(() => settle());
    expect(b.onDismissed).not.toHaveBeenCalled();
    expect(log).toHaveBeenCalledWith("[dismiss_batch]", "disk full");
    expect(button().textContent).toBe("✕");

    fake.handlers.dismiss_batch = () => 1;
    fake.handlers.undismiss_batch = () => {
      throw "gone";
    };
    fireEvent.click(button());
    await act(() => settle());
    fireEvent.click(screen.getByText("↩ 撤销"));
    await act(() => settle());
    expect(b.onUndo).not.toHaveBeenCalled();
    expect(screen.queryByText("↩ 撤销")).toBeNull();
  });
});
