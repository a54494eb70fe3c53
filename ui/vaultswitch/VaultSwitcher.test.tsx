import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { SwitchResult, VaultProbe } from "../kit/commands";
import { deferred, installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { VaultSwitcher } from "./VaultSwitcher";

const CURRENT = "/home/u/Screenshots Vault";
const NEW_LINE = "旧库内容**原地不动**,VeskOS 只是不再往里写。旧的分类索引会归档到 ~/.veskshots/libraries/,随时能切回去。";
const RELINK_LINE = "反扫这个库已有的附件,补进本地索引。**只补不覆盖** —— 你现有的分类记录和手写笔记一条都不会被动。";

const probeOf = (p: Partial<VaultProbe> = {}): VaultProbe => ({
  path: "/home/u/Other",
  exists: true,
  writable: true,
  has_veskos_data: true,
  attachment_count: 12,
  is_obsidian_vault: false,
  ...p,
});
const RESULT: SwitchResult = {
  mode: "relink",
  new_vault: "/home/u/Other",
  archived_to: null,
  relinked: 3,
  message: "已重新链接。反扫补录了 3 条记录,原有记录一条没动。",
};

let fake: FakeBridge;
let alert: Mock<(message?: unknown) => void>;
let onSwitched: Mock<(dir: string) => void>;
let consoleError: Mock<(...args: unknown[]) => void>;

beforeEach(() => {
  fake = installBridge({
    pick_folder: () => "/home/u/Other/",
    probe_vault: () => probeOf(),
    switch_vault: () => RESULT,
  });
  alert = vi.fn<(message?: unknown) => void>();
  vi.spyOn(window, "alert").mockImplementation(alert);
  consoleError = vi.fn<(...args: unknown[]) => void>();
  vi.spyOn(console, "error").mockImplementation(consoleError);
  onSwitched = vi.fn<(dir: string) => void>();
});
afterEach(() => vi.restoreAllMocks());

async function pickFolder() {
  fireEvent.click(screen.getByRole("button", { name: "换…" }));
  await act(() => settle());
}
const dialog = () => screen.queryByRole("dialog");
const choice = (title: string) => screen.getByText(title).closest("button") as HTMLButtonElement;

describe("VaultSwitcher", () => {
  it("shows the current path, probes the picked folder and relinks to it", async () => {
    render(<VaultSwitcher vaultDir={CURRENT} onSwitched={onSwitched} />);
    expect(screen.getByTitle(CURRENT).textContent).toBe(CURRENT);
    await pickFolder();
    expect(fake.callsOf("pick_folder")).toEqual([{ prompt: "选择知识库目录" }]);
    // One trailing slash comes off before the probe.
    expect(fake.callsOf("probe_vault")).toEqual([{ path: "/home/u/Other" }]);
    expect(screen.getByText("换到这个知识库?")).toBeTruthy();
    expect(
      screen.getByText("里面已经有 VeskOS 的数据(12 张附件)。看起来是你在别的机器上用过、或从云盘同步过来的库。"),
    ).toBeTruthy();
    expect(screen.getByText(NEW_LINE)).toBeTruthy();
    expect(screen.getByText(RELINK_LINE)).toBeTruthy();
    expect(choice("重新链接到这个库").disabled).toBe(false);

    fireEvent.click(choice("重新链接到这个库"));
    await act(() => settle());
    expect(fake.callsOf("switch_vault")).toEqual([{ newPath: "/home/u/Other", mode: "relink" }]);
    expect(onSwitched).toHaveBeenCalledExactlyOnceWith("/home/u/Other");
    expect(dialog()).toBeNull();
    const done = screen.getByText("✓ " + RESULT.message);
    expect(done.className).toContain("text-ok");
    expect(alert).not.toHaveBeenCalled();

    // The success line stays until the next probe.
    fake.handlers.pick_folder = () => "/home/u/Third";
    await pickFolder();
    expect(screen.queryByText("✓ " + RESULT.message)).toBeNull();
  });

  it.each([
    ["the current path", CURRENT],
    ["the current path with a trailing slash", CURRENT + "/"],
    ["a cancelled picker", null],
  ])("%s does nothing", async (_, answer) => {
    fake.handlers.pick_folder = () => answer;
    render(<VaultSwitcher vaultDir={CURRENT} onSwitched={onSwitched} />);
    await pickFolder();
    expect(fake.callsOf("probe_vault")).toEqual([]);
    expect(dialog()).toBeNull();
  });

  it.each([
    ["the picker", "pick_folder"],
    ["the probe", "probe_vault"],
  ])("a failure of %s is only logged", async (_, cmd) => {
    fake.handlers[cmd] = () => {
      throw "no display";
    };
    render(<VaultSwitcher vaultDir={CURRENT} onSwitched={onSwitched} />);
    await pickFolder();
    expect(consoleError).toHaveBeenCalledExactlyOnceWith("[probe_vault]", "no display");
    expect(dialog()).toBeNull();
    expect(alert).not.toHaveBeenCalled();
  });

  it.each([
    ["an empty folder", probeOf({ has_veskos_data: false, attachment_count: 0 }), "这是个空目录。"],
    [
      "an Obsidian vault",
      probeOf({ has_veskos_data: false, attachment_count: 0, is_obsidian_vault: true }),
      "这是个空目录(是个 Obsidian 库)。",
    ],
  ])("for %s the relink is disabled and the new start offered", async (_, probe, info) => {
    fake.handlers.probe_vault = () => probe;
    render(<VaultSwitcher vaultDir={CURRENT} onSwitched={onSwitched} />);
    await pickFolder();
    expect(screen.getByText(info)).toBeTruthy();
    expect(screen.getByText("(里面没有 VeskOS 数据,用不了)")).toBeTruthy();
    expect(choice("重新链接到这个库").disabled).toBe(true);
    fireEvent.click(choice("从零开始用新库"));
    await act(() => settle());
    expect(fake.callsOf("switch_vault")).toEqual([{ newPath: "/home/u/Other", mode: "new" }]);
  });

  it("a folder that cannot be written offers no switch", async () => {
    fake.handlers.probe_vault = () => probeOf({ writable: false });
    render(<VaultSwitcher vaultDir={CURRENT} onSwitched={onSwitched} />);
    await pickFolder();
    expect(screen.getByText("这个目录写不进去,换一个吧。").className).toContain("text-danger");
    expect(screen.queryByText("从零开始用新库")).toBeNull();
    expect(screen.queryByText("重新链接到这个库")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "先不换" }));
    expect(dialog()).toBeNull();
  });

  it("locks the dialog while switching and keeps it open after a failure", async () => {
    const pending = deferred<SwitchResult>();
    fake.handlers.switch_vault = () => pending.promise;
    render(<VaultSwitcher vaultDir={CURRENT} onSwitched={onSwitched} />);
    await pickFolder();
    fireEvent.click(choice("从零开始用新库"));
    const cancel = screen.getByRole("button", { name: "处理中…" }) as HTMLButtonElement;
    expect(cancel.disabled).toBe(true);
    expect(choice("从零开始用新库").disabled).toBe(true);
    expect(choice("重新链接到这个库").disabled).toBe(true);
    fireEvent.click(screen.getByTestId("vault-switch-backdrop"));
    expect(dialog()).not.toBeNull();

    await act(async () => {
      pending.reject("建归档目录失败:Permission denied (os error 13)");
      await settle();
    });
    expect(alert).toHaveBeenCalledExactlyOnceWith("换库失败:建归档目录失败:Permission denied (os error 13)");
    expect(onSwitched).not.toHaveBeenCalled();
    expect(dialog()).not.toBeNull();
    expect(screen.getByRole("button", { name: "先不换" })).toBeTruthy();
    // Once idle, the backdrop closes it.
    fireEvent.click(screen.getByTestId("vault-switch-backdrop"));
    expect(dialog()).toBeNull();
  });
});
