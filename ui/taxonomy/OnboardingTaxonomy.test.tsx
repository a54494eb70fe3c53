import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ClusterInfo } from "../kit/commands";
import { emitPageEvent, onPageEvent } from "../kit/events";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { MESSAGE_LIFE_MS, OnboardingTaxonomy } from "./OnboardingTaxonomy";
import { builtins, custom } from "./testClusters";

let fake: FakeBridge;
let answer: ClusterInfo[];
let events: number;
let stop: () => void;
let counts: number[];

beforeEach(() => {
  answer = [
    ...builtins({ investing: { enabled: false }, portfolio: { enabled: false }, book: { enabled: false } }),
    custom("custom-a", "旅行", { hint: "出门" }),
    custom("custom-b", "猫", { enabled: false }),
  ];
  fake = installBridge({
    get_taxonomy: () => structuredClone(answer),
    add_cluster: () => "custom-new",
    disable_cluster: () => 0,
    enable_cluster: () => null,
    remove_cluster: () => 0,
  });
  events = 0;
  stop = onPageEvent("veskos:taxonomy-changed", () => events++);
  counts = [];
});

afterEach(() => stop());

async function renderPicker() {
  render(<OnboardingTaxonomy onCount={(n) => counts.push(n)} />);
  await act(() => settle());
}

const chip = (id: string) => within(screen.getByTestId(`chip-${id}`));
const pill = (id: string) => within(screen.getByTestId(`archived-${id}`));
const nameField = () => screen.getByPlaceholderText("＋ 新分类") as HTMLInputElement;
const loads = () => fake.callsOf("get_taxonomy").length;
const failWith = (cmd: string, text: string) => {
  fake.handlers[cmd] = () => {
    throw text;
  };
};

describe("onboarding cluster picker", () => {
  it("shows the enabled clusters as chips, the pool untitled, and reports the deletable count on every load", async () => {
    render(<OnboardingTaxonomy onCount={(n) => counts.push(n)} />);
    expect(screen.getByText("…")).toBeTruthy();
    await act(() => settle());

    const chips = screen.getAllByTestId(/^chip-/).map((c) => c.dataset.testid);
    expect(chips).toEqual(["tool", "media", "watch", "reference", "inspiration", "noise", "custom-a"].map((id) => `chip-${id}`));
    expect(screen.getByTestId("chip-tool").getAttribute("title")).toBe("tool hint");
    expect(chip("tool").getByText("Tools")).toBeTruthy();
    expect(chip("tool").getByTitle("删除")).toBeTruthy();
    expect(chip("noise").queryByTitle("删除")).toBeNull();
    expect(screen.getByTestId("chip-noise").className).toContain("pointer-events-none");
    expect(screen.getByTestId("chip-custom-a").className).toContain("border");
    expect(nameField().maxLength).toBe(12);
    expect(screen.queryByText("已归档 · 点一下恢复")).toBeNull();
    expect(pill("book").getByText("Books")).toBeTruthy();
    expect(pill("custom-b").getByTitle("彻底删除")).toBeTruthy();
    expect(counts).toEqual([6]);

    answer = builtins().map((c) => ({ ...c, enabled: c.id === "noise" }));
    act(() => emitPageEvent("veskos:taxonomy-changed"));
    await act(() => settle());
    expect(counts).toEqual([6, 0]);
  });

  it("adds a typed name with the guessed emoji and the rotation colour; Escape clears", async () => {
    await renderPicker();
    fireEvent.change(nameField(), { target: { value: "  " } });
    fireEvent.keyDown(nameField(), { key: "Enter" });
    fireEvent.change(nameField(), { target: { value: "草稿" } });
    fireEvent.keyDown(nameField(), { key: "Escape" });
    expect(nameField().value).toBe("");

    fireEvent.change(nameField(), { target: { value: " 种花日记 " } });
    fireEvent.keyDown(nameField(), { key: "Enter" });
    await act(() => settle());
    // Eleven loaded clusters, archived ones counted: 11 mod 7 is the fifth colour.
    expect(fake.callsOf("add_cluster")).toEqual([{ label: "种花日记", emoji: "🌱", hint: null, color: "bg-peach" }]);
    expect(nameField().value).toBe("");
    expect(events).toBe(1);
    expect(loads()).toBe(2);
  });

  it("archives from a chip (asking only for tool) and restores or deletes from the pool without asking", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    await renderPicker();
    fireEvent.click(chip("tool").getByTitle("删除"));
    await act(() => settle());
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(fake.callsOf("disable_cluster")).toEqual([]);

    fireEvent.click(chip("custom-a").getByTitle("删除"));
    await act(() => settle());
    fireEvent.click(pill("book").getByTitle("恢复"));
    await act(() => settle());
    fireEvent.click(pill("custom-b").getByTitle("彻底删除"));
    await act(() => settle());
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(fake.callsOf("disable_cluster")).toEqual([{ id: "custom-a" }]);
    expect(fake.callsOf("enable_cluster")).toEqual([{ id: "book" }]);
    expect(fake.callsOf("remove_cluster")).toEqual([{ id: "custom-b" }]);
    expect(events).toBe(3);
    expect(loads()).toBe(4);
  });

  it("a failed action's message fades after its time; an add error stays until the next action", async () => {
    vi.useFakeTimers();
    await renderPicker();
    failWith("disable_cluster", "这个分类已经删掉了:media");
    fireEvent.click(chip("media").getByTitle("删除"));
    await act(() => settle());
    expect(screen.getByText("这个分类已经删掉了:media")).toBeTruthy();
    act(() => vi.advanceTimersByTime(MESSAGE_LIFE_MS - 1));
    expect(screen.queryByText("这个分类已经删掉了:media")).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText("这个分类已经删掉了:media")).toBeNull();

    failWith("add_cluster", "已经有一个叫「灵感」的分类了");
    fireEvent.change(nameField(), { target: { value: "灵感" } });
    fireEvent.keyDown(nameField(), { key: "Enter" });
    await act(() => settle());
    act(() => vi.advanceTimersByTime(MESSAGE_LIFE_MS * 3));
    expect(screen.getByText("已经有一个叫「灵感」的分类了")).toBeTruthy();
    expect(nameField().value).toBe("灵感");

    fireEvent.click(pill("book").getByTitle("恢复"));
    await act(() => settle());
    expect(screen.queryByText("已经有一个叫「灵感」的分类了")).toBeNull();
    expect(events).toBe(1);

    failWith("remove_cluster", "没有这个分类:custom-b");
    fireEvent.click(pill("custom-b").getByTitle("彻底删除"));
    await act(() => settle());
    expect(screen.getByText("没有这个分类:custom-b")).toBeTruthy();
    expect(events).toBe(1);
  });

  it("a failed load shows its text above an empty list and reports 0", async () => {
    failWith("get_taxonomy", "bridge down");
    await renderPicker();
    expect(screen.getByText("bridge down")).toBeTruthy();
    expect(screen.queryAllByTestId(/^chip-/)).toHaveLength(0);
    expect(counts).toEqual([0]);
  });
});
