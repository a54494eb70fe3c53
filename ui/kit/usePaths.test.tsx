import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import type { DerivedPaths } from "./commands";
import { forgetPaths, usePaths } from "./usePaths";

const PATHS = { data_dir: "/h/.veskshots", vault_dir: "/v" } as DerivedPaths;

let fake: FakeBridge;
beforeEach(() => {
  forgetPaths();
  fake = installBridge({ get_paths: () => PATHS });
});

async function mount() {
  const hook = renderHook(() => usePaths());
  await act(() => settle());
  return hook;
}

const asks = () => fake.callsOf("get_paths").length;

describe("usePaths", () => {
  it("asks once and hands the answer to every later view at once", async () => {
    const first = renderHook(() => usePaths());
    const second = renderHook(() => usePaths());
    expect(first.result.current).toBeNull();
    await act(() => settle());
    expect([first.result.current, second.result.current]).toEqual([PATHS, PATHS]);
    const later = renderHook(() => usePaths());
    expect(later.result.current).toBe(PATHS);
    await act(() => settle());
    expect(asks()).toBe(1);
  });

  it("after a failure logs it, stays absent, and lets the next view ask again", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handlers.get_paths = () => Promise.reject("no home");
    const failed = await mount();
    expect(failed.result.current).toBeNull();
    expect(log).toHaveBeenCalledWith("[get_paths]", "no home");
    fake.handlers.get_paths = () => PATHS;
    const retried = await mount();
    expect(retried.result.current).toEqual(PATHS);
    expect(failed.result.current).toBeNull();
    expect(asks()).toBe(2);
  });

  it("asks afresh once the settings dropped the answer", async () => {
    await mount();
    forgetPaths();
    fake.handlers.get_paths = () => ({ ...PATHS, vault_dir: "/w" });
    expect((await mount()).result.current?.vault_dir).toBe("/w");
    expect(asks()).toBe(2);
  });
});
