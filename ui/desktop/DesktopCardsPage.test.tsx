import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopState } from "../kit/commands";
import { onPageEvent } from "../kit/events";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { DesktopCardsPage } from "./DesktopCardsPage";
import { CARD_CATALOGUE, type CardSpec } from "./registry";

const ALL: CardSpec[] = CARD_CATALOGUE.map((c) => ({ ...c, render: () => null }));

let fake: FakeBridge;
let stored: DesktopState | null;

beforeEach(() => {
  stored = null;
  fake = installBridge({
    get_desktop_state: () => stored ?? { schema: 1, apps: {}, desktop: [] },
    save_desktop_state: ({ state }) => {
      stored = state as DesktopState;
      return null;
    },
  });
});

async function renderPage(registry = ALL) {
  const r = render(<DesktopCardsPage registry={registry} />);
  await act(() => settle());
  return r;
}

const row = (id: string) => screen.getByTestId(`card-row-${id}`);
const saves = () => fake.callsOf("save_desktop_state").map((a) => a.state as DesktopState);

describe("desktop-cards page", () => {
  it("lists every card, with the divider before the first switched-off one", async () => {
    await renderPage();
    const rows = screen.getAllByTestId(/^card-row-/);
    expect(rows).toHaveLength(16);
    expect(screen.getAllByText("以下没在桌面上")).toHaveLength(1);
    const divider = screen.getByText("以下没在桌面上");
    expect(divider.nextElementSibling).toBe(row("video-inbox.seeds"));
    expect(within(row("veskshots.stocks")).getByText("行情来自东方财富,只认 A 股 6 位代码。")).toBeTruthy();
    // Only switched-on cards offer sizes.
    expect(within(row("core.date")).getByText("尺寸")).toBeTruthy();
    expect(within(row("kitra.card")).queryByText("尺寸")).toBeNull();
  });

  it("offers no rows until the saved layout has been read, so nothing saves over it", async () => {
    let answer: (s: DesktopState) => void = () => {};
    fake.handlers.get_desktop_state = () => new Promise<DesktopState>((r) => (answer = r));
    render(<DesktopCardsPage registry={ALL} />);
    await act(() => settle());
    expect(screen.queryAllByTestId(/^card-row-/)).toHaveLength(0);
    await act(async () => answer({ schema: 1, apps: {}, desktop: [{ id: "kitra.card", enabled: true }] }));
    expect(screen.getAllByTestId(/^card-row-/)[0]).toBe(row("kitra.card"));
  });

  it("no divider when the first row is already off", async () => {
    stored = { schema: 1, apps: {}, desktop: [{ id: "kitra.card" }] };
    await renderPage();
    expect(screen.queryByText("以下没在桌面上")).toBeNull();
  });

  it("ticking a card saves the whole list at once and tells the home", async () => {
    const changed = vi.fn();
    const stop = onPageEvent("veskos:desktop-changed", changed);
    await renderPage();
    fireEvent.click(within(row("kitra.card")).getByRole("checkbox"));
    expect(screen.getByTestId("cards-list").getAttribute("aria-busy")).toBe("true");
    await act(() => settle());
    stop();
    expect(saves()).toHaveLength(1);
    const s = saves()[0];
    expect(s.schema).toBe(1);
    expect(s.apps).toEqual({});
    expect(s.desktop).toHaveLength(16);
    expect(s.desktop.every((d) => Object.keys(d).join() === "id,enabled,w,h,sized")).toBe(true);
    expect(s.desktop.find((d) => d.id === "kitra.card")).toEqual({ id: "kitra.card", enabled: true, w: 2, h: 1, sized: false });
    expect(changed).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId("cards-list").getAttribute("aria-busy")).toBe("false");
    expect(within(row("kitra.card")).getByText("尺寸")).toBeTruthy();
  });

  it("a failed save is logged, keeps the previous layout and tells nobody", async () => {
    fake.handlers.save_desktop_state = () => {
      throw "rename: denied";
    };
    const changed = vi.fn();
    const stop = onPageEvent("veskos:desktop-changed", changed);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await renderPage();
    const box = within(row("core.date")).getByRole("checkbox") as HTMLInputElement;
    fireEvent.click(box);
    await act(() => settle());
    stop();
    expect(log).toHaveBeenCalledWith("[save_desktop_state]", "rename: denied");
    expect(changed).not.toHaveBeenCalled();
    expect((within(row("core.date")).getByRole("checkbox") as HTMLInputElement).checked).toBe(true);
  });

  it("picks, shows and resets sizes", async () => {
    await renderPage();
    const r = () => within(row("core.date"));
    const reset = () => r().getByLabelText("恢复出厂");
    expect(reset().className).toContain("invisible");
    expect(r().getByText("M").getAttribute("title")).toBe("2×1 · 一行摘要 · 出厂默认 ·(再点一下恢复默认)");
    fireEvent.click(r().getByText("L"));
    await act(() => settle());
    expect(saves()[0].desktop[0]).toEqual({ id: "core.date", enabled: true, w: 2, h: 3, sized: true });
    expect(r().getByText("2×3")).toBeTruthy();
    expect(reset().className).not.toContain("invisible");
    expect(reset().getAttribute("title")).toBe("恢复出厂 2×1");
    expect(r().getByText("L").getAttribute("aria-pressed")).toBe("true");
    // Clicking the selected preset resets the card.
    fireEvent.click(r().getByText("L"));
    await act(() => settle());
    expect(saves()[1].desktop[0]).toEqual({ id: "core.date", enabled: true, w: 2, h: 1, sized: false });
    fireEvent.click(r().getByText("S"));
    await act(() => settle());
    fireEvent.click(reset());
    await act(() => settle());
    expect(saves()[3].desktop[0]).toMatchObject({ w: 2, h: 1, sized: false });
  });

  it("moves a row with the keyboard: pick up with Space, arrow down, drop with Space", async () => {
    await renderPage(ALL.slice(0, 3));
    // Lay the rows out 40 px apart so the sorter can find its neighbours.
    screen.getAllByTestId(/^card-row-/).forEach((el, i) => {
      el.getBoundingClientRect = () =>
        ({ top: i * 40, bottom: i * 40 + 36, left: 0, right: 300, width: 300, height: 36, x: 0, y: i * 40 }) as DOMRect;
    });
    const handle = within(row("core.date")).getByLabelText("拖动排序");
    handle.focus();
    fireEvent.keyDown(handle, { code: "Space", key: " " });
    await act(() => settle());
    fireEvent.keyDown(handle, { code: "ArrowDown", key: "ArrowDown" });
    await act(() => settle());
    fireEvent.keyDown(handle, { code: "Space", key: " " });
    await act(() => settle(10));
    expect(saves()).toHaveLength(1);
    expect(saves()[0].desktop.map((d) => d.id)).toEqual(["veskshots.today", "core.date", "core.todo"]);
  });

  it("Escape cancels a keyboard drag", async () => {
    await renderPage(ALL.slice(0, 3));
    const handle = within(row("core.date")).getByLabelText("拖动排序");
    handle.focus();
    fireEvent.keyDown(handle, { code: "Space", key: " " });
    await act(() => settle());
    fireEvent.keyDown(handle, { code: "Escape", key: "Escape" });
    await act(() => settle());
    expect(saves()).toHaveLength(0);
  });
});
