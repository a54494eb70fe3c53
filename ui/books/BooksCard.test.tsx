import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge, settle } from "../test/fakeBridge";
import { BooksCard } from "./BooksCard";
import { COVER_CACHE_KEY } from "./covers";

const BOOKS = [
  { uuid: "u1", image_path: "/shots/a.png", caption: "想读《活着》", status: "reading" },
  { uuid: "u2", image_path: null, caption: "百年孤独" },
];

function bridge(extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  return installBridge({
    get_harvest: () => ({ books: BOOKS }),
    weread_read_stats: () => ({ total_read_time: 3725, read_days: 4, stat: [] }),
    weread_search_book: () => ({ title: "活着", author: "余华", cover: "", deep_link: "weread://b/9", rating: null }),
    set_book_status: () => null,
    mark_listened: () => null,
    "plugin:opener|open_url": () => null,
    ...extra,
  });
}

async function show() {
  const r = render(<BooksCard />);
  await act(() => settle());
  return r;
}

describe("books card", () => {
  beforeEach(() => {
    localStorage.setItem(
      COVER_CACHE_KEY,
      JSON.stringify({ 活着: { cover: "data:image/png;base64,AA", title: "活着", author: "余华", isbn: "9787" }, 百年孤独: null }),
    );
  });
  afterEach(() => {
    localStorage.clear();
    vi.useRealTimers();
  });

  it("lists the books with covers from the cache, the badge and the reading line", async () => {
    const fake = bridge();
    const { container } = await show();
    expect(fake.callsOf("get_harvest")).toEqual([{ keys: ["books"] }]);
    expect(screen.getByText("本月已读 1 时 2 分 · 4 天 · 微信读书")).toBeTruthy();
    expect(screen.getByText("2")).toBeTruthy();
    expect(screen.getByText("在读")).toBeTruthy();
    const img = container.querySelector("img")!;
    expect(img.getAttribute("src")).toBe("data:image/png;base64,AA");
    expect(container.querySelector('[title="ISBN: 9787"]')).not.toBeNull();
    // Cached miss: a coloured panel with the caption's title, no lookup.
    expect(fake.callsOf("fetch_douban_book_cover")).toEqual([]);
    fireEvent.error(img);
    expect(container.querySelector("img")).toBeNull();
  });

  it.each([
    ["no books", () => ({ books: [] }), "还没攒到书"],
    ["a pending list", () => new Promise(() => {}), "加载中…"],
  ])("shows %s", async (_n, answer, text) => {
    bridge({ get_harvest: answer, weread_read_stats: () => null });
    await show();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByText(/本月已读/)).toBeNull();
  });

  it("opens the detail, changes status, opens links and removes a finished book", async () => {
    const fake = bridge();
    await show();
    fireEvent.click(screen.getAllByText("活着")[0]);
    await act(() => settle());
    expect(fake.callsOf("weread_search_book")).toEqual([{ title: "活着" }]);
    expect(screen.getByText("想读 · 详情")).toBeTruthy();
    expect(screen.getByText("✓ 在读")).toBeTruthy();
    fireEvent.click(screen.getByText("📖 在微信读书打开"));
    fireEvent.click(screen.getByText("豆瓣详情页"));
    fireEvent.click(screen.getByText("Kindle(日亚)搜这本"));
    expect(fake.callsOf("plugin:opener|open_url").map((a) => a.url)).toEqual([
      "weread://b/9",
      "https://book.douban.com/isbn/9787",
      "https://www.amazon.co.jp/s?k=%E6%B4%BB%E7%9D%80&i=digital-text",
    ]);
    fireEvent.click(screen.getByText("读过"));
    await act(() => settle());
    expect(fake.callsOf("set_book_status")).toEqual([{ uuid: "u1", status: "finished" }]);
    expect(screen.queryByText("想读 · 详情")).toBeNull();
    expect(screen.getByText("1")).toBeTruthy();
  });

  it("without a screenshot or cover the detail says so and Douban is searched by caption", async () => {
    const fake = bridge({ weread_search_book: () => null });
    await show();
    fireEvent.click(screen.getAllByText("百年孤独")[0]);
    await act(() => settle());
    expect(screen.getByText("原截图缺失")).toBeTruthy();
    expect(screen.queryByText("📖 在微信读书打开")).toBeNull();
    fireEvent.click(screen.getByText("豆瓣详情页"));
    expect(fake.callsOf("plugin:opener|open_url")[0].url).toBe(
      "https://book.douban.com/subject_search?search_text=%E7%99%BE%E5%B9%B4%E5%AD%A4%E7%8B%AC",
    );
    fireEvent.click(screen.getByText("✕ 不想读了,移出"));
    expect(fake.callsOf("mark_listened")).toEqual([{ uuid: "u2", value: true }]);
    expect(screen.queryByText("百年孤独")).toBeNull();
  });

  it("syncs highlights, shows the outcome and returns to idle after 5 seconds", async () => {
    vi.useFakeTimers();
    let answer: unknown = { books: 2, highlights: 7, total_with_notes: 9 };
    const fake = bridge({ weread_sync_highlights: () => (answer instanceof Error ? Promise.reject("net: x") : answer) });
    await show();
    const button = screen.getByTitle("同步微信读书划线到 Obsidian(wiki/Books/)");
    expect(button.textContent).toBe("⇄ 划线");
    fireEvent.click(button);
    await act(() => settle());
    expect(button.textContent).toBe("✓ 2 本 · 7 条划线");
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(button.textContent).toBe("⇄ 划线");
    answer = { books: 0, highlights: 0, total_with_notes: 9 };
    fireEvent.click(button);
    await act(() => settle());
    expect(button.textContent).toBe("✓ 无新划线");
    answer = new Error();
    await act(() => vi.advanceTimersByTimeAsync(5000));
    fireEvent.click(button);
    await act(() => settle());
    expect(button.textContent).toBe("✕ 失败");
    // Books left unsynced because their note could not be written.
    for (const [summary, text] of [
      [{ books: 1, highlights: 3, total_with_notes: 9, errors: 1 }, "✕ 1 本 · 3 条划线 · 1 本没写进知识库"],
      [{ books: 0, highlights: 0, total_with_notes: 9, errors: 2 }, "✕ 2 本没写进知识库"],
    ] as const) {
      answer = summary;
      await act(() => vi.advanceTimersByTimeAsync(5000));
      fireEvent.click(button);
      await act(() => settle());
      expect(button.textContent).toBe(text);
    }
    expect(fake.callsOf("weread_sync_highlights")).toHaveLength(5);
  });
});
