import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { AnimationItem, LottiePlayer } from "lottie-web";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { ANIM_FAILED, HINT_CONNECTING, HINT_SLOW, HINT_STALLED, startLoadingPage } from "./loading";

// The page as shipped (its scripts do not run when set this way); the tests
// start its logic on it by hand, with a fake player where they need one.
const PAGE = readFileSync(join(__dirname, "..", "kitra-loading.html"), "utf8");

const hint = () => document.getElementById("hint")!.textContent;
const shown = (sel: string) => getComputedStyle(document.querySelector(sel)!).display !== "none";

function fakePlayer(opts: { loaded?: boolean; throws?: boolean } = {}) {
  const errorHandlers: ((e: unknown) => void)[] = [];
  const anim = {
    isLoaded: opts.loaded ?? true,
    play: vi.fn(),
    goToAndStop: vi.fn(),
    destroy: vi.fn(),
    addEventListener: (name: string, h: (e: unknown) => void) => {
      if (name === "error") errorHandlers.push(h);
      return () => {};
    },
  };
  const player = {
    loadAnimation: vi.fn(() => {
      if (opts.throws) throw new Error("bad drawing");
      return anim as unknown as AnimationItem;
    }),
  } as unknown as LottiePlayer;
  return { player, anim, fail: (e: unknown) => errorHandlers.forEach((h) => h(e)) };
}

const DRAWING = { v: "5.12.2" };

function open(search: string, player?: LottiePlayer, animData?: unknown) {
  const location = { search, replace: vi.fn() };
  startLoadingPage({ doc: document, location, player, animData });
  return location;
}

beforeEach(() => {
  document.documentElement.innerHTML = new DOMParser().parseFromString(PAGE, "text/html").documentElement.innerHTML;
  document.body.className = "";
  vi.useFakeTimers();
});

describe("loading page", () => {
  it.each([
    ["no target", "", "地址无效,打不开Vesk厨(空)"],
    ["an empty target", "?to=", "地址无效,打不开Vesk厨(空)"],
    ["an http address", "?to=http%3A%2F%2Fchef.example%2F", "地址无效,打不开Vesk厨(http://chef.example/)"],
    ["a capitalised scheme", "?to=HTTPS%3A%2F%2Fchef.example", "地址无效,打不开Vesk厨(HTTPS://chef.example)"],
    ["a script address", "?to=javascript%3Aalert(1)", "地址无效,打不开Vesk厨(javascript:alert(1))"],
  ])("%s is never followed and stays invalid", (_name, search, text) => {
    const location = open(search);
    expect(hint()).toBe(text);
    vi.advanceTimersByTime(60_000);
    expect(hint()).toBe(text);
    expect(shown("#retry")).toBe(false);
    document.getElementById("retry")!.click();
    expect(hint()).toBe(text);
    expect(location.replace).not.toHaveBeenCalled();
  });

  // The hints a connect runs through, each checked on both sides of its moment.
  function walkTimers() {
    const steps: [number, string][] = [[9_999, HINT_CONNECTING], [1, HINT_SLOW], [19_999, HINT_SLOW], [1, HINT_STALLED]];
    for (const [ms, text] of steps) {
      vi.advanceTimersByTime(ms);
      expect(hint()).toBe(text);
    }
  }

  it("forwards by replacing the page, then turns slow at 10 s and stalled at 30 s; retry starts over", () => {
    const { player, anim } = fakePlayer();
    const location = open("?to=https%3A%2F%2Fchef.example%2Fapp%3Fx%3D1%26y%3D%E8%8F%9C", player, DRAWING);
    expect(location.replace).toHaveBeenCalledExactlyOnceWith("https://chef.example/app?x=1&y=菜");
    expect(hint()).toBe(HINT_CONNECTING);
    expect([shown("#anim"), shown(".spinner"), shown("#retry")]).toEqual([true, false, false]);

    walkTimers();
    expect([shown("#anim"), shown(".spinner"), shown("#retry")]).toEqual([true, false, true]);
    expect(getComputedStyle(document.getElementById("anim")!).opacity).toBe("0.45");
    expect(anim.goToAndStop).toHaveBeenLastCalledWith(0, true);

    anim.play.mockClear();
    document.getElementById("retry")!.click();
    expect(location.replace).toHaveBeenCalledTimes(2);
    expect(hint()).toBe(HINT_CONNECTING);
    expect(shown("#retry")).toBe(false);
    expect(anim.play).toHaveBeenCalled();
    walkTimers();
    expect(shown("#retry")).toBe(true);
  });

  it.each([
    ["no player", () => undefined, DRAWING],
    ["no drawing", () => fakePlayer().player, undefined],
    ["a player that throws", () => fakePlayer({ throws: true }).player, DRAWING],
    ["a drawing that does not load", () => fakePlayer({ loaded: false }).player, DRAWING],
  ])("with %s the spinner stays, the failure is logged, and the page still forwards", (_name, player, data) => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const location = open("?to=https%3A%2F%2Fchef.example", player(), data);
    expect(log).toHaveBeenCalledExactlyOnceWith(ANIM_FAILED, expect.anything());
    expect([shown("#anim"), shown(".spinner")]).toEqual([false, true]);
    expect(document.getElementById("anim")!.childElementCount).toBe(0);
    expect(location.replace).toHaveBeenCalledOnce();
    vi.advanceTimersByTime(30_000);
    expect([shown(".spinner"), shown("#retry")]).toEqual([false, true]);
  });

  it("a drawing failure while playing falls back to the spinner", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const { player, anim, fail } = fakePlayer();
    open("?to=https%3A%2F%2Fchef.example", player, DRAWING);
    expect(shown("#anim")).toBe(true);
    fail({ type: "renderFrameError" });
    expect(anim.destroy).toHaveBeenCalled();
    expect(log).toHaveBeenCalledWith(ANIM_FAILED, { type: "renderFrameError" });
    expect([shown("#anim"), shown(".spinner")]).toEqual([false, true]);
    vi.advanceTimersByTime(30_000);
    expect(anim.goToAndStop).not.toHaveBeenCalled();
  });
});
