import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installBridge, settle, type FakeBridge } from "../test/fakeBridge";

// The running version is remembered per page (module); each test gets a fresh page.
let VersionUpdater: typeof import("./VersionUpdater").VersionUpdater;
let fake: FakeBridge;

beforeEach(async () => {
  vi.resetModules();
  ({ VersionUpdater } = await import("./VersionUpdater"));
  fake = installBridge({ "plugin:app|version": () => "0.4.1" });
});

async function mount() {
  const view = render(<VersionUpdater />);
  await act(() => settle());
  return view;
}


describe("VersionUpdater running version", () => {
  it("shows … until the version is known, then v + version", async () => {
    const answer = deferred<string>();
    fake.handlers["plugin:app|version"] = () => answer.promise;
    render(<VersionUpdater />);
    expect(screen.getByText("…")).toBeTruthy();
    await act(async () => {
      answer.resolve("0.4.1");
      await settle();
    });
    expect(screen.getByText("v0.4.1")).toBeTruthy();
  });

  it("remembers the first answer for later openings", async () => {
    (await mount()).unmount();
    render(<VersionUpdater />);
    expect(screen.getByText("v0.4.1")).toBeTruthy();
    expect(fake.callsOf("plugin:app|version")).toHaveLength(1);
  });

  it("asks again on the next opening after a failed query", async () => {
    fake.handlers["plugin:app|version"] = () => {
      throw "no app handle";
    };
    (await mount()).unmount();
    expect(screen.queryByText(/^v/)).toBeNull();
    fake.handlers["plugin:app|version"] = () => "0.4.1";
    await mount();
    expect(screen.getByText("v0.4.1")).toBeTruthy();
    expect(fake.callsOf("plugin:app|version")).toHaveLength(2);
  });
});

describe("VersionUpdater check", () => {
  it.each([
    ["a newer release", () => "1.2.3", "更新到 v1.2.3 并重启"],
    ["nothing newer", () => null, "已经是最新版"],
    [
      "a failure",
      () => {
        throw "no platform entry for darwin-x86_64";
      },
      "检查失败(网络?)",
    ],
  ])("after %s shows %s", async (_name, answer, shown) => {
    const check = deferred<string | null>();
    fake.handlers.check_for_update = () => check.promise.then(answer);
    await mount();
    fireEvent.click(screen.getByText("检查更新"));
    const busy = screen.getByText("检查中…") as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await act(async () => {
      check.resolve(null);
      await settle();
    });
    expect(screen.getByText(shown)).toBeTruthy();
    expect(fake.callsOf("check_for_update")).toHaveLength(1);
    // An offer replaces the check button; other outcomes give it back.
    expect(screen.queryByText("检查更新") === null).toBe(shown.startsWith("更新到"));
  });

  it("a new check clears the last message first", async () => {
    fake.handlers.check_for_update = () => null;
    await mount();
    fireEvent.click(screen.getByText("检查更新"));
    await act(() => settle());
    expect(screen.getByText("已经是最新版")).toBeTruthy();
    const check = deferred<null>();
    fake.handlers.check_for_update = () => check.promise;
    fireEvent.click(screen.getByText("检查更新"));
    expect(screen.queryByText("已经是最新版")).toBeNull();
  });

  it("drops the check result when the row is shown again", async () => {
    fake.handlers.check_for_update = () => null;
    (await mount()).unmount();
    await mount();
    expect(screen.queryByText("已经是最新版")).toBeNull();
    expect(screen.getByText("检查更新")).toBeTruthy();
  });

  it("a failed install leaves the update button as it was; clicks during an install start no second one", async () => {
    fake.handlers.check_for_update = () => "1.2.3";
    await mount();
    fireEvent.click(screen.getByText("检查更新"));
    await act(() => settle());
    const install = deferred<null>();
    fake.handlers.install_update = () => install.promise.then(() => Promise.reject("download failed: 404 Not Found"));
    fireEvent.click(screen.getByText("更新到 v1.2.3 并重启"));
    fireEvent.click(screen.getByText("更新到 v1.2.3 并重启"));
    expect(fake.callsOf("install_update")).toHaveLength(1);
    await act(async () => {
      install.resolve(null);
      await settle();
    });
    expect(screen.queryByText(/download failed/)).toBeNull();
    fireEvent.click(screen.getByText("更新到 v1.2.3 并重启"));
    expect(fake.callsOf("install_update")).toHaveLength(2);
  });
});
