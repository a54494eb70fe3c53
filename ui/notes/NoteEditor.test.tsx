import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred, installBridge, settle } from "../test/fakeBridge";
import { NoteEditor, type NoteEditorProps } from "./NoteEditor";

const PLACEHOLDER = "对它的感觉、为什么留它 / 怎么用过 / 不想要的原因…";

afterEach(() => vi.restoreAllMocks());

function setup(props: Partial<NoteEditorProps> = {}, answer: () => unknown = () => null) {
  const fake = installBridge({ save_user_note: answer });
  const onCard = vi.fn();
  const onSaved = vi.fn();
  const { unmount } = render(
    <div className="group" onClick={onCard}>
      <NoteEditor uuid="u1" onSaved={onSaved} {...props} />
    </div>,
  );
  const pencil = screen.getByText("✎");
  const open = () => fireEvent.click(pencil);
  const field = () => screen.getByPlaceholderText(PLACEHOLDER) as HTMLTextAreaElement;
  const saveButton = () => screen.getByRole("button", { name: /保存/ }) as HTMLButtonElement;
  return { fake, onCard, onSaved, pencil, open, field, saveButton, unmount };
}

describe("note editor", () => {
  it("tooltip tells whether a note exists; the click opens the dialog and stays off the card", () => {
    for (const [existing, tip] of [
      ["旧感想", "已写感想 · 点击编辑"],
      [undefined, "写感想"],
      ["", "写感想"],
    ] as const) {
      const { pencil, open, onCard, field, unmount } = setup({ existing });
      expect(pencil.getAttribute("title")).toBe(tip);
      open();
      expect(onCard).not.toHaveBeenCalled();
      expect(screen.getByRole("dialog").textContent).toContain("写感想");
      expect(screen.getByText("✕")).toBeTruthy();
      expect(field().value).toBe(existing ?? "");
      expect(field().rows).toBe(5);
      expect(document.activeElement).toBe(field());
      unmount();
    }
  });

  it("save button: 已保存 until edited, 保存 while different, 撤销 brings the note back", () => {
    const { open, field, saveButton } = setup({ existing: "旧感想" });
    open();
    expect(saveButton().textContent).toBe("已保存");
    expect(saveButton().disabled).toBe(true);
    expect(screen.queryByText("撤销")).toBeNull();
    fireEvent.change(field(), { target: { value: "新感想" } });
    expect(saveButton().textContent).toBe("保存");
    expect(saveButton().disabled).toBe(false);
    fireEvent.click(screen.getByText("撤销"));
    expect(field().value).toBe("旧感想");
    expect(saveButton().textContent).toBe("已保存");
    expect(screen.queryByText("撤销")).toBeNull();
  });

  it("saves the text as typed, shows 保存中… meanwhile, then closes", async () => {
    const answer = deferred<null>();
    const { fake, open, field, saveButton, onSaved, onCard } = setup({}, () => answer.promise);
    open();
    fireEvent.change(field(), { target: { value: "  留着做参考 \n" } });
    fireEvent.click(saveButton());
    expect(saveButton().textContent).toBe("保存中…");
    expect(saveButton().disabled).toBe(true);
    expect(fake.callsOf("save_user_note")).toEqual([{ uuid: "u1", note: "  留着做参考 \n" }]);
    await act(async () => {
      answer.resolve(null);
      await settle();
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(onSaved).toHaveBeenCalledWith("  留着做参考 \n");
    expect(onCard).not.toHaveBeenCalled();
  });

  it("a failed save keeps the dialog open and logs the error", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { open, field, saveButton, onSaved } = setup({}, () => {
      throw "cache unwritable";
    });
    open();
    fireEvent.change(field(), { target: { value: "x" } });
    await act(async () => {
      fireEvent.click(saveButton());
      await settle();
    });
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(field().value).toBe("x");
    expect(saveButton().textContent).toBe("保存");
    expect(log).toHaveBeenCalledWith("[save_user_note]", "cache unwritable");
    expect(onSaved).not.toHaveBeenCalled();
  });

  it("a click outside or on ✕ closes without saving; reopening starts from the given note", () => {
    const { fake, open, field, onCard } = setup({ existing: "旧" });
    open();
    fireEvent.change(field(), { target: { value: "改了" } });
    fireEvent.click(screen.getByRole("dialog"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(screen.getByTestId("note-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
    open();
    expect(field().value).toBe("旧");
    fireEvent.click(screen.getByText("✕"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.callsOf("save_user_note")).toEqual([]);
    expect(onCard).not.toHaveBeenCalled();
  });
});
