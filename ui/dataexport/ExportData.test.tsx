import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { ExportData } from "./ExportData";

const RESULT = { path: "/home/u/out/VeskOS-导出-2024-03-02", files: ["config.json", "processed.json", "说明.md"], bytes: 99 };

let fake: FakeBridge;
let alert: Mock<(message?: unknown) => void>;

beforeEach(() => {
  fake = installBridge({
    pick_folder: () => "/home/u/out",
    export_all_data: () => RESULT,
    "plugin:opener|reveal_item_in_dir": () => {
      throw "the file manager is gone";
    },
  });
  alert = vi.fn<(message?: unknown) => void>();
  vi.spyOn(window, "alert").mockImplementation(alert);
});

const button = () => screen.getByRole("button");

describe("ExportData", () => {
  it("exports into the picked folder, opens the export folder and reports the file count", async () => {
    let release!: (dir: string) => void;
    fake.handlers.pick_folder = () => new Promise<string>((r) => (release = r));
    render(<ExportData />);
    fireEvent.click(button());
    expect(button().textContent).toBe("导出中…");
    expect((button() as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      release("/home/u/out");
      await settle();
    });
    expect(fake.callsOf("pick_folder")).toEqual([{ prompt: "导出到哪个文件夹" }]);
    expect(fake.callsOf("export_all_data")).toEqual([{ destDir: "/home/u/out" }]);
    // The file manager opens inside the export folder; its failure is ignored.
    expect(fake.callsOf("plugin:opener|reveal_item_in_dir")).toEqual([{ path: RESULT.path + "/config.json" }]);
    const done = screen.getByText("✓ 已导出 3 个文件到 " + RESULT.path);
    expect(done.className).toContain("text-ok");
    expect(button().textContent).toBe("选个位置导出");
    expect(alert).not.toHaveBeenCalled();
  });

  it("a cancelled picker does nothing", async () => {
    fake.handlers.pick_folder = () => null;
    render(<ExportData />);
    fireEvent.click(button());
    await act(() => settle());
    expect(fake.callsOf("export_all_data")).toEqual([]);
    expect(alert).not.toHaveBeenCalled();
    expect((button() as HTMLButtonElement).disabled).toBe(false);
  });

  it.each([
    ["the picker", "pick_folder", "dialog: no display"],
    ["the export", "export_all_data", "建目录失败:Permission denied (os error 13)"],
  ])("a failure of %s is alerted and the last success stays", async (_what, cmd, error) => {
    render(<ExportData />);
    fireEvent.click(button());
    await act(() => settle());
    fake.handlers[cmd] = () => {
      throw error;
    };
    fireEvent.click(button());
    await act(() => settle());
    expect(alert).toHaveBeenCalledExactlyOnceWith("导出失败:" + error);
    expect(screen.getByText("✓ 已导出 3 个文件到 " + RESULT.path)).toBeTruthy();
    expect(button().textContent).toBe("选个位置导出");
  });
});
