import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CARD_CATALOGUE } from "../desktop/registry";
import { deferred, installBridge, settle } from "../test/fakeBridge";
import { App } from "./App";
import { hosted, resetHosted, type InboxHomeProps } from "./hosted";
import { UpdateToast } from "./UpdateToast";

type Deferred = ReturnType<typeof deferred<null>>;

async function mountWithOffer(version: string | null) {
  const fake = installBridge({ check_for_update: () => version });
  const { container } = render(<UpdateToast />);
  await act(() => settle());
  return { fake, container };
}

describe("UpdateToast", () => {
  it.each([
    ["nothing newer", () => null],
    [
      "a failed check",
      () => {
        throw "error sending request: connection refused";
      },
    ],
  ])("stays hidden and silent after %s", async (_name, answer) => {
    const spies = (["log", "warn", "error", "info", "debug"] as const).map((m) =>
      vi.spyOn(console, m).mockImplementation(() => {}),
    );
    const fake = installBridge({ check_for_update: answer });
    const { container } = render(<UpdateToast />);
    await act(() => settle());
    expect(fake.callsOf("check_for_update")).toEqual([{}]);
    expect(container.innerHTML).toBe("");
    for (const spy of spies) expect(spy).not.toHaveBeenCalled();
  });

  it("shows the offered version with a single v", async () => {
    await mountWithOffer("1.2.3");
    expect(screen.getByRole("status").textContent).toBe("新版本 v1.2.3更新并重启稍后");
    expect(screen.getByText("新版本 v1.2.3")).toBeTruthy();
  });

  it.each([
    ["fails", (d: Deferred) => d.reject("signature verification failed")],
    ["finds nothing newer after all", (d: Deferred) => d.resolve(null)],
  ])("is busy while installing and usable again when the install %s", async (_name, finish) => {
    const { fake } = await mountWithOffer("1.2.3");
    const install = deferred<null>();
    fake.handlers.install_update = () => install.promise;
    fireEvent.click(screen.getByText("更新并重启"));
    const busy = screen.getByText("更新中…") as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    fireEvent.click(busy);
    expect(fake.callsOf("install_update")).toHaveLength(1);

    await act(async () => {
      finish(install);
      await settle();
    });
    const again = screen.getByText("更新并重启") as HTMLButtonElement;
    expect(again.disabled).toBe(false);
    expect(screen.queryByText(/signature/)).toBeNull();
    fireEvent.click(again);
    expect(fake.callsOf("install_update")).toHaveLength(2);
  });

  it("稍后 hides the notice", async () => {
    const { container } = await mountWithOffer("2.0.0");
    fireEvent.click(screen.getByText("稍后"));
    expect(container.innerHTML).toBe("");
  });
});

describe("UpdateToast in the main window", () => {
  afterEach(() => {
    resetHosted();
    delete CARD_CATALOGUE.find((c) => c.id === "veskshots.today")!.render;
  });

  it("checks once per page and keeps its dismissal across screens", async () => {
    const fake = installBridge({
      check_for_update: () => "1.2.3",
      list_recent_screenshots: () => ({ count: 0, total: 0, items: [], processed_in_range: [] }),
      get_processed_map: () => ({}),
      get_app_config: () => ({ user_name: "Li", onboarded: true }),
      get_desktop_state: () => ({ schema: 1, apps: {}, desktop: [] }),
    });
    CARD_CATALOGUE.find((c) => c.id === "veskshots.today")!.render = (ctx) => (
      <button onClick={ctx.onEnterInbox}>enter-inbox</button>
    );
    hosted.InboxHome = (p: InboxHomeProps) => <button onClick={p.onBackToDesktop}>to-desktop</button>;
    render(<App />);
    await act(() => settle());
    expect(screen.getByText("新版本 v1.2.3")).toBeTruthy();

    fireEvent.click(screen.getByText("enter-inbox"));
    await act(() => settle());
    expect(screen.getByText("新版本 v1.2.3")).toBeTruthy();
    fireEvent.click(screen.getByText("稍后"));
    fireEvent.click(screen.getByText("to-desktop"));
    await act(() => settle());
    expect(screen.queryByText("新版本 v1.2.3")).toBeNull();
    expect(fake.callsOf("check_for_update")).toHaveLength(1);
  });
});
