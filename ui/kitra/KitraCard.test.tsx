import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installBridge, settle } from "../test/fakeBridge";
import { KitraCard } from "./KitraCard";

const PLACEHOLDER = "聊你想吃的 → AI 出菜谱→ 自动沉淀食物笔记";

async function renderCard(answer: () => unknown) {
  const fake = installBridge({ get_recipe_cards: answer, open_kitra: () => null });
  const r = render(<KitraCard />);
  await act(() => settle());
  return { fake, ...r };
}

describe("recipe card", () => {
  it("shows one row per recipe in the order given: cover or 🥘, title, minutes and cuisine", async () => {
    const { container } = await renderCard(() => ({
      cards: [
        { messageId: "m1", title: "番茄炒蛋", coverImageUrl: "https://chef.example/1.jpg", totalMinutes: 15, cuisine: "家常菜" },
        { messageId: "m1", title: "咖喱鸡", totalMinutes: 40 },
        { messageId: "m2", title: "番茄炒蛋", totalMinutes: 0, cuisine: "粤菜" },
      ],
    }));
    const rows = [...container.querySelectorAll("li")];
    expect(rows.map((r) => r.textContent)).toEqual(["番茄炒蛋15 分钟 · 家常菜", "🥘咖喱鸡40 分钟", "🥘番茄炒蛋0 分钟 · 粤菜"]);
    expect(rows[0].querySelector("img")!.getAttribute("src")).toBe("https://chef.example/1.jpg");
    expect(screen.queryByTestId("recipe-placeholder")).toBeNull();
  });

  it.each([
    ["an empty object", () => ({})],
    ["an empty list", () => ({ cards: [] })],
    ["an error body", () => ({ error: "unauthorized" })],
    ["cards that are not a list", () => ({ cards: "x" })],
    ["a failed call", () => Promise.reject("veskchef_api_token 未配置(~/.veskshots/config.json)")],
    ["no answer yet", () => new Promise(() => {})],
  ])("shows the placeholder for %s", async (_name, answer) => {
    const { container } = await renderCard(answer);
    expect(screen.getByTestId("recipe-placeholder").textContent).toBe(PLACEHOLDER);
    expect(screen.getByTestId("recipe-placeholder").querySelector("br")).not.toBeNull();
    expect(container.querySelector("li")).toBeNull();
    expect(screen.getByRole("button").getAttribute("title")).toBe("打开Vesk厨");
  });

  it("asks every 300 s and on focus; a failed call clears the list", async () => {
    vi.useFakeTimers();
    let answer: () => unknown = () => ({ cards: [{ messageId: "a", title: "糖醋排骨", totalMinutes: 50 }] });
    const { fake, container } = await renderCard(() => answer());
    expect(fake.callsOf("get_recipe_cards")).toHaveLength(1);
    expect(container.querySelectorAll("li")).toHaveLength(1);

    answer = () => Promise.reject("Vesk厨 API 请求失败");
    await act(async () => vi.advanceTimersByTime(299_999));
    expect(fake.callsOf("get_recipe_cards")).toHaveLength(1);
    await act(async () => {
      vi.advanceTimersByTime(1);
      await settle();
    });
    expect(fake.callsOf("get_recipe_cards")).toHaveLength(2);
    expect(container.querySelector("li")).toBeNull();
    expect(screen.getByTestId("recipe-placeholder")).toBeTruthy();

    answer = () => ({ cards: [{ messageId: "b", title: "清蒸鱼", totalMinutes: 20, cuisine: "粤菜" }] });
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      await settle();
    });
    expect(fake.callsOf("get_recipe_cards")).toHaveLength(3);
    expect(container.querySelector("li")!.textContent).toBe("🥘清蒸鱼20 分钟 · 粤菜");
  });

  it("a click anywhere opens the recipe window; a failure only goes to the console", async () => {
    const { fake, container } = await renderCard(() => ({ cards: [{ messageId: "a", title: "糖醋排骨", totalMinutes: 50 }] }));
    fireEvent.click(container.querySelector("li")!);
    await act(() => settle());
    expect(fake.callsOf("open_kitra")).toEqual([{}]);

    fake.handlers.open_kitra = () => {
      throw "open: no handler";
    };
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(screen.getByText("智能厨房 →"));
    await act(() => settle());
    expect(fake.callsOf("open_kitra")).toHaveLength(2);
    expect(log).toHaveBeenCalledWith("[kitra]", "open: no handler");
    expect(container.querySelectorAll("li")).toHaveLength(1);
  });
});
