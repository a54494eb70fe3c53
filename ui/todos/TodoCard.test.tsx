import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TodayTodos } from "../kit/commands";
import { hosted, resetHosted, type ResearchDocViewProps, type TodoDetailDialogProps } from "../shell/hosted";
import { deferred, installBridge, settle } from "../test/fakeBridge";
import { relativeDate, toggled, WIDE_KEY } from "./model";
import { TodoCard } from "./TodoCard";
import { todo } from "./testSupport";

afterEach(() => resetHosted());

const lists = (l: Partial<TodayTodos> = {}): TodayTodos => ({
  research: [],
  done_research: [],
  music: [],
  media: [],
  events: [],
  review: [],
  manual: [],
  ...l,
});

async function show(answer: TodayTodos | (() => unknown), more: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
  const fake = installBridge({ get_today_todos: typeof answer === "function" ? answer : () => answer, ...more });
  const r = render(<TodoCard />);
  await act(() => settle());
  return { fake, ...r };
}

const manualCaptions = () => screen.queryAllByTestId("manual-row").map((r) => r.textContent?.replace(/[✓✕]/g, ""));
const grid = (c: HTMLElement) => (c.querySelector('[data-card="core.todo"]') as HTMLElement).style;

describe("relative dates", () => {
  const now = new Date(2025, 2, 20, 15, 30);
  it.each([
    ["2025-03-20", "今天"],
    ["2025-03-19", "昨天"],
    ["2025-03-14", "6 天前"],
    ["2025-03-10", "1 周前"],
    ["2025-02-19", "4 周前"],
    ["2025-02-18", "02-18"],
    ["2025-01-15", "01-15"],
    ["2025-03-20T08:00:00Z", "03-20T08:00:00Z"],
    ["", ""],
    [null, ""],
  ])("%s -> %s", (value, text) => expect(relativeDate(value, now)).toBe(text));
});

describe("toggling in the shown list", () => {
  it("flips the first match and puts open todos first, each group in order", () => {
    const l = [todo("a", { done: false }), todo("b"), todo("c", { done: true }), todo("a", { done: false })];
    expect(toggled(l, "a").map((t) => [t.uuid, t.done])).toEqual([
      ["b", null],
      ["a", false],
      ["a", true],
      ["c", true],
    ]);
    expect(toggled(l, "nobody")).toBe(l);
  });
});

describe("todo card", () => {
  it("shows loading, then the counts and an empty state; no manual section without todos", async () => {
    const d = deferred<TodayTodos>();
    installBridge({ get_today_todos: () => d.promise });
    render(<TodoCard />);
    expect(screen.getByTestId("research-count").textContent).toBe("—");
    expect(screen.getByText("加载中…")).toBeTruthy();
    expect(screen.queryByTestId("manual-section")).toBeNull();
    await act(async () => {
      d.resolve(lists());
      await settle();
    });
    expect(screen.getByTestId("research-count").textContent).toBe("0");
    expect(screen.getByText("暂无")).toBeTruthy();
    expect(screen.queryByTestId("manual-section")).toBeNull();

    fireEvent.click(screen.getByTitle("加一条 todo"));
    const section = screen.getByTestId("manual-section");
    expect(within(section).getByText("今日待办").nextSibling?.textContent).toBe("0");
    const input = screen.getByPlaceholderText("加一条 todo · Enter 确认 · Esc 取消");
    expect(document.activeElement).toBe(input);
  });

  it("adds a todo at the top and closes the input; a failure keeps it open", async () => {
    let fail = false;
    const { fake } = await show(lists({ manual: [todo("m1", { added_at: "2025-03-01" })] }), {
      add_manual_todo: (a) => {
        if (fail) throw "磁盘满";
        return todo("new", { caption: a.text as string, done: false });
      },
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(screen.getByTitle("加一条 todo"));
    const input = () => screen.getByPlaceholderText("加一条 todo · Enter 确认 · Esc 取消");
    fireEvent.change(input(), { target: { value: "  买牛奶 " } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await act(() => settle());
    expect(fake.callsOf("add_manual_todo")).toEqual([{ text: "买牛奶" }]);
    expect(manualCaptions()).toEqual(["买牛奶", "cap m1"]);
    expect(screen.queryByPlaceholderText("加一条 todo · Enter 确认 · Esc 取消")).toBeNull();

    fail = true;
    fireEvent.click(screen.getByTitle("加一条 todo"));
    fireEvent.change(input(), { target: { value: "x" } });
    fireEvent.keyDown(input(), { key: "Enter" });
    await act(() => settle());
    expect(error).toHaveBeenCalledWith("[add_manual_todo]", "磁盘满");
    expect(input()).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("磁盘满");
  });

  it.each([
    ["Enter on blank text", (i: HTMLElement) => fireEvent.keyDown(i, { key: "Enter" }), "  "],
    ["Escape", (i: HTMLElement) => fireEvent.keyDown(i, { key: "Escape" }), "typed"],
    ["leaving it blank", (i: HTMLElement) => fireEvent.blur(i), " "],
  ])("closes the input on %s without adding", async (_n, act2, value) => {
    const { fake } = await show(lists());
    fireEvent.click(screen.getByTitle("加一条 todo"));
    const input = screen.getByPlaceholderText("加一条 todo · Enter 确认 · Esc 取消");
    fireEvent.change(input, { target: { value } });
    act2(input);
    expect(screen.queryByTestId("manual-section")).toBeNull();
    expect(fake.callsOf("add_manual_todo")).toHaveLength(0);
  });

  it("keeps typed text when the field loses focus", async () => {
    await show(lists());
    fireEvent.click(screen.getByTitle("加一条 todo"));
    const input = screen.getByPlaceholderText("加一条 todo · Enter 确认 · Esc 取消");
    fireEvent.change(input, { target: { value: "half" } });
    fireEvent.blur(input);
    expect(screen.getByPlaceholderText("加一条 todo · Enter 确认 · Esc 取消")).toBeTruthy();
  });

  it("toggles at once, and reloads when the command fails", async () => {
    let answer = lists({ manual: [todo("a", { done: false }), todo("b"), todo("c", { done: true })] });
    const { fake } = await show(() => answer, {
      toggle_manual_todo: () => {
        throw "no";
      },
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const box = screen.getAllByRole("checkbox")[0];
    expect(box.getAttribute("title")).toBe("标为完成");
    answer = lists({ manual: [todo("a", { done: false }), todo("b"), todo("c", { done: true })] });
    fireEvent.click(box);
    expect(manualCaptions()).toEqual(["cap b", "cap a", "cap c"]);
    expect(screen.getAllByRole("checkbox")[1].getAttribute("title")).toBe("标为未完成");
    expect(fake.callsOf("toggle_manual_todo")).toEqual([{ uuid: "a" }]);
    await act(() => settle());
    expect(error).toHaveBeenCalledWith("[toggle]", "no");
    expect(fake.callsOf("get_today_todos")).toHaveLength(2);
    expect(manualCaptions()).toEqual(["cap a", "cap b", "cap c"]);
  });

  it("deletes at once and tells the back end", async () => {
    const { fake } = await show(lists({ manual: [todo("a"), todo("b")] }), { delete_manual_todo: () => null });
    fireEvent.click(within(screen.getAllByTestId("manual-row")[0]).getByTitle("删除"));
    expect(manualCaptions()).toEqual(["cap b"]);
    await act(() => settle());
    expect(fake.callsOf("delete_manual_todo")).toEqual([{ uuid: "a" }]);
    expect(fake.callsOf("get_today_todos")).toHaveLength(1);
  });

  it("remembers its width and spans four or two columns", async () => {
    window.localStorage.setItem(WIDE_KEY, "1");
    const { container } = await show(lists());
    expect(grid(container).gridColumn).toBe("span 4");
    expect(grid(container).gridRow).toBe("span 3");
    fireEvent.click(screen.getByTitle("收窄成单列"));
    expect(window.localStorage.getItem(WIDE_KEY)).toBe("0");
    expect(grid(container).gridColumn).toBe("span 2");
    fireEvent.click(screen.getByTitle("展开成双列"));
    expect(window.localStorage.getItem(WIDE_KEY)).toBe("1");
  });

  it("refreshes every minute, on focus and when the page shows again; a failure keeps the lists", async () => {
    vi.useFakeTimers();
    let n = 0;
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { fake } = await show(() => {
      n++;
      if (n === 2) throw "busy";
      return lists({ manual: [todo(`m${n}`)] });
    });
    expect(manualCaptions()).toEqual(["cap m1"]);
    await act(async () => {
      vi.advanceTimersByTime(60_000);
      await settle();
    });
    expect(error).toHaveBeenCalledWith("[get_today_todos]", "busy");
    expect(manualCaptions()).toEqual(["cap m1"]);
    // The failed read is said, not passed off as the list.
    expect(screen.getByRole("alert").textContent).toBe("busy");
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      document.dispatchEvent(new Event("visibilitychange"));
      await settle();
    });
    expect(fake.callsOf("get_today_todos")).toHaveLength(4);
    expect(manualCaptions()).toEqual(["cap m4"]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("lists research and researched shots", async () => {
    const today = new Date();
    const iso = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, "0")}-${String(today.getDate()).padStart(2, "0")}`;
    await show(
      lists({
        research: [todo("r1", { added_at: iso, user_note: "n", thumb_path: "/p/a b.png", extra: "x" }), todo("r2")],
        done_research: [todo("d1", { research_title: "深度报告", research_done_at: iso }), todo("d2", { research_title: "" })],
      }),
    );
    expect(screen.getByTestId("research-count").textContent).toBe("2");
    const rows = screen.getAllByTestId("research-row");
    expect(rows[0].textContent).toBe("cap r1今天✎· x");
    expect(rows[0].querySelector("img")?.getAttribute("src")).toBe("asset://localhost/%2Fp%2Fa%20b.png");
    expect(within(rows[1]).getByTitle("原截图未保存")).toBeTruthy();
    expect(screen.getByText("✓ 已成文 · 2")).toBeTruthy();
    const done = screen.getAllByTestId("researched-row");
    expect(done[0].textContent).toBe("✓ 已成文 · 今天深度报告");
    expect(done[1].textContent).toBe("✓ 已成文cap d2");
    // Without the research views the rows open nothing.
    expect(within(rows[0]).queryByRole("button")).toBeNull();
  });

  it("marks researched shots from one status batch, asked again when the number changes", async () => {
    const { fake } = await show(lists({ research: [todo("a"), todo("b"), todo("c")] }), {
      get_research_status_batch: () => ({
        a: { has_basics: true, has_deep: true },
        b: { has_basics: true, has_deep: false },
        c: { has_basics: false, has_deep: false },
      }),
    });
    expect(fake.callsOf("get_research_status_batch")).toEqual([{ uuids: ["a", "b", "c"] }]);
    const rows = screen.getAllByTestId("research-row");
    expect(within(rows[0]).getByTitle("已成文(wiki/Research)").textContent).toBe("📖");
    expect(within(rows[0]).queryByTitle("已基础研究(.plans)")).toBeNull();
    expect(within(rows[1]).getByTitle("已基础研究(.plans)").textContent).toBe("✨");
    expect(rows[2].textContent).toBe("cap c");
    // A failed batch is logged; the rows stay.
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fake.handlers.get_research_status_batch = () => Promise.reject("boom");
    fake.handlers.get_today_todos = () => lists({ research: [todo("a")] });
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      await settle();
    });
    expect(fake.callsOf("get_research_status_batch").at(-1)).toEqual({ uuids: ["a"] });
    expect(error).toHaveBeenCalledWith("[research_status]", "boom");
  });

  it("asks no status while nothing waits for research", async () => {
    const { fake } = await show(lists({ done_research: [todo("d1", { research_title: "T" })] }));
    expect(fake.callsOf("get_research_status_batch")).toEqual([]);
  });

  it("opens the research views and applies their callbacks", async () => {
    const dialogs: TodoDetailDialogProps[] = [];
    const docs: ResearchDocViewProps[] = [];
    hosted.TodoDetailDialog = (p) => {
      dialogs.push(p);
      return <div data-testid="detail">{p.item.user_note ?? "none"}</div>;
    };
    hosted.ResearchDocView = (p) => {
      docs.push(p);
      return <div data-testid="doc" />;
    };
    await show(
      lists({
        research: [todo("r1", { user_note: "old" }), todo("r2")],
        done_research: [todo("d1", { research_title: "T", research_file_path: "/w/d1.md", thumb_path: "/i.png" }), todo("d2", { research_title: "T" })],
      }),
    );
    fireEvent.click(within(screen.getAllByTestId("research-row")[0]).getByRole("button"));
    const p = dialogs.at(-1)!;
    expect(p.source).toBe("VeskShots");
    expect(p.item.uuid).toBe("r1");
    act(() => p.onSaved("r1", ""));
    expect(screen.getByTestId("detail").textContent).toBe("none");
    act(() => dialogs.at(-1)!.onSaved("r1", "新评注"));
    expect(screen.getByTestId("detail").textContent).toBe("新评注");
    expect(screen.getAllByTestId("research-row")[0].textContent).toContain("✎");
    act(() => dialogs.at(-1)!.onReclassified("r1", "media"));
    expect(screen.getAllByTestId("research-row").map((r) => r.textContent)).toEqual(["cap r2"]);
    act(() => dialogs.at(-1)!.onClose());
    expect(screen.queryByTestId("detail")).toBeNull();

    const done = screen.getAllByTestId("researched-row");
    expect(within(done[1]).queryByRole("button")).toBeNull(); // no document path
    fireEvent.click(within(done[0]).getByRole("button"));
    expect(docs.at(-1)).toMatchObject({ filePath: "/w/d1.md", title: "T", imagePath: "/i.png" });
  });
});
