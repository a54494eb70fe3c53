import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SubscriptionView } from "../kit/commands";
import { deferred, installBridge, settle } from "../test/fakeBridge";
import { startFakeHttp, type FakeHttp } from "../test/fakeHttp";
import { SubsCard } from "./SubsCard";
import { SubsPage } from "./SubsPage";
import { FX_KEY, blankSubscription, daysBadge, fxEndpoints, nearestDue, priceText } from "./model";

function view(over: Partial<SubscriptionView>): SubscriptionView {
  return {
    ...blankSubscription(),
    uuid: "u-" + (over.name ?? "x"),
    next_billing: null,
    monthly_amount: over.price ?? 0,
    days_until: null,
    trial_days_until: null,
    ...over,
  };
}

const handlers = (list: SubscriptionView[], more: Record<string, (a: Record<string, unknown>) => unknown> = {}) => ({
  get_subscriptions: () => list,
  notify_due_subscriptions: () => [],
  voice_available: () => ({ ok: true, reason: "", fix: "" }),
  ...more,
});

// The rate fetch fails against the dead address in most tests; its log line is expected.
beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

async function flush() {
  await act(() => settle(10));
}

describe("values", () => {
  it.each([
    [68, "CNY", "¥68"],
    [9.9, "USD", "$9.90"],
    [12.5, undefined, "¥12.50"],
    [5, "HKD", "¥5"],
    [3, "EUR", "€3"],
  ])("price %s %s shows %s", (amount, currency, text) => {
    expect(priceText(amount, currency)).toBe(text);
  });

  it.each([
    [-2, "逾期 2 天", "red"],
    [0, "今天", "red"],
    [7, "7 天后", "red"],
    [8, "8 天后", "amber"],
    [14, "14 天后", "amber"],
    [15, "15 天后", "neutral"],
  ])("badge for %s days", (days, text, tone) => {
    expect(daysBadge(days)).toEqual({ text, tone });
  });

  it("nearest due: a trial within 30 days beats a later bill; the bill wins ties; late trials are ignored", () => {
    expect(nearestDue(view({ days_until: 25, trial_days_until: 20 }))).toEqual({ kind: "trial", days: 20 });
    expect(nearestDue(view({ days_until: 5, trial_days_until: 5 }))).toEqual({ kind: "bill", days: 5 });
    expect(nearestDue(view({ days_until: 40, trial_days_until: 31 }))).toEqual({ kind: "bill", days: 40 });
    expect(nearestDue(view({ days_until: -1, trial_days_until: null }))).toBeNull();
  });
});

describe("card", () => {
  it("sums active subscriptions, lists them by nearest due and skips paused ones", async () => {
    const list = [
      view({ name: "Later", price: 30, monthly_amount: 30, days_until: 25, next_billing: "2025-02-05" }),
      view({ name: "Trial", price: 10, monthly_amount: 10, days_until: 25, trial_days_until: 20, account: "me@x" }),
      view({ name: "Paused", price: 99, monthly_amount: 99, status: "paused", days_until: 1 }),
      view({ name: "Undated", price: 0.5, monthly_amount: 0.5 }),
      view({ name: "Soon", price: 9.9, monthly_amount: 9.9, cycle: "yearly", next_billing: "2025-01-12", days_until: 2 }),
    ];
    const fake = installBridge(handlers(list));
    const open = vi.fn();
    render(<SubsCard onOpenPage={open} />);
    await flush();
    expect(fake.callsOf("notify_due_subscriptions")).toHaveLength(1);
    expect(screen.getByText("¥50")).toBeTruthy();
    expect(screen.getByTestId("subs-summary").textContent).toBe("年 ¥605 · 4 个订阅");
    const rows = screen.getAllByTestId("subs-row").map((r) => r.textContent);
    expect(rows).toEqual([
      "Soon¥9.90 · 每年2 天后",
      "Trial试用/优惠到期 · me@x20 天后",
      "Later¥30 · 每月25 天后",
      "Undated¥0.50 · 每月",
    ]);
    fireEvent.click(screen.getByText("管理"));
    expect(open).toHaveBeenCalledTimes(1);
  });

  it("an empty list offers the first subscription; no active one says so", async () => {
    installBridge(handlers([]));
    const { unmount } = render(<SubsCard onOpenPage={() => {}} />);
    await flush();
    expect(screen.getByText("添加第一个订阅")).toBeTruthy();
    unmount();
    installBridge(handlers([view({ name: "Paused", status: "paused" })]));
    render(<SubsCard onOpenPage={() => {}} />);
    await flush();
    expect(screen.getByText("无使用中的订阅")).toBeTruthy();
    expect(screen.getByText("全部订阅 · 0")).toBeTruthy();
  });

  it.each([
    ["card", () => <SubsCard onOpenPage={() => {}} />, "添加第一个订阅"],
    ["page", () => <SubsPage onBack={() => {}} />, "还没有订阅,点右上「+ 添加」开始"],
  ])("a store that cannot be read is named on the %s, not shown as empty", async (_n, view, emptyText) => {
    const why = "/h/.veskshots/subscriptions.json 解析失败:expected value at line 1 column 1";
    installBridge(handlers([], { get_subscriptions: () => Promise.reject(why) }));
    render(view());
    await flush();
    expect(screen.getByRole("alert").textContent).toBe(why);
    expect(screen.queryByText(emptyText)).toBeNull();
  });

  it("converts foreign prices with fresh cached rates and marks them", async () => {
    localStorage.setItem(FX_KEY, JSON.stringify({ ts: Date.now(), rates: { CNY: 1, USD: 7 } }));
    installBridge(handlers([view({ name: "GPT", price: 20, monthly_amount: 20, currency: "USD" })]));
    render(<SubsCard onOpenPage={() => {}} />);
    await flush();
    expect(screen.getByText("¥140")).toBeTruthy();
    expect(screen.getByTestId("subs-summary").textContent).toBe("年 ¥1680 · 1 个订阅 · 含外币已折 CNY");
  });
});

describe("exchange rates", () => {
  let http: FakeHttp;
  beforeEach(async () => {
    http = await startFakeHttp();
    fxEndpoints.rates = http.base;
  });
  afterEach(async () => {
    fxEndpoints.rates = "http://127.0.0.1:9";
    await http.close();
  });

  it("count one to one until the service answers, then convert without asking for the list again", async () => {
    http.routes.set("/v6/latest/CNY", () => ({ body: { result: "success", rates: { CNY: 1, USD: 0.125, XXX: 0 } } }));
    const fake = installBridge(handlers([view({ name: "GPT", price: 20, monthly_amount: 20, currency: "USD" })]));
    render(<SubsCard onOpenPage={() => {}} />);
    await vi.waitFor(() => expect(screen.getByText("¥160")).toBeTruthy());
    expect(fake.callsOf("get_subscriptions")).toHaveLength(1);
    const cached = JSON.parse(localStorage.getItem(FX_KEY)!);
    expect(cached.rates).toEqual({ CNY: 1, USD: 8 });
    expect(typeof cached.ts).toBe("number");
  });
});

describe("page", () => {
  const list = [
    view({ name: "Netflix", category: "影音", price: 68, monthly_amount: 68, account: "a", next_billing: "2025-01-15", days_until: 5 }),
    view({ name: "Misc", category: "其它类", price: 1, monthly_amount: 1 }),
    view({ name: "Old", category: null, price: 5, monthly_amount: 5, status: "canceled" }),
    view({ name: "Spotify", category: "音乐", price: 15, monthly_amount: 15, status: "paused", trial_end: "2025-02-01", trial_days_until: 3, renew_price: 20 }),
    view({ name: "Claude", category: "AI", price: 20, monthly_amount: 20, trial_end: "2025-02-01", trial_days_until: 3, renew_price: 25, next_billing: "2025-02-01", days_until: 22 }),
  ];

  it("shows totals, account sums and groups in category order", async () => {
    installBridge(handlers(list));
    render(<SubsPage onBack={() => {}} />);
    await flush();
    expect(screen.getByText("5 个 · 使用中 3")).toBeTruthy();
    expect(screen.getByText("¥89")).toBeTruthy();
    expect(screen.getByText("¥1068")).toBeTruthy();
    expect(screen.getAllByTestId("account-line").map((l) => l.textContent)).toEqual(["a¥68", "未标注账户¥21"]);
    expect([...document.querySelectorAll("h3")].map((h) => h.textContent)).toEqual(["影音 1", "音乐 1", "AI 1", "其它类 1", "未分类 1"]);
    const spotify = screen.getAllByTestId("sub-tile").find((t) => t.textContent!.includes("Spotify"))!;
    expect(spotify.className).toContain("opacity-50");
    expect(within(spotify).getByText("暂停")).toBeTruthy();
    expect(within(spotify).getByText("恢复")).toBeTruthy();
    expect(spotify.textContent).toContain("🎁 优惠/试用至 2025-02-01 续订 ¥20 ↑");
    const claude = screen.getAllByTestId("sub-tile").find((t) => t.textContent!.includes("Claude"))!;
    expect(claude.textContent).toContain("🎁 优惠/试用至 2025-02-01(3 天) 续订 ¥25 ↑");
    const misc = screen.getAllByTestId("sub-tile").find((t) => t.textContent!.includes("Misc"))!;
    expect(misc.textContent).toContain("扣费日未知");
    expect((within(misc).getByText("日历") as HTMLButtonElement).disabled).toBe(true);
  });

  it("pauses with the whole record, adds to the calendar and deletes at once", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const del = deferred<null>();
    const fake = installBridge(
      handlers(list, {
        update_subscription: (a) => a.sub,
        add_subscription_to_calendar: () => null,
        delete_subscription: () => del.promise,
      }),
    );
    render(<SubsPage onBack={() => {}} />);
    await flush();
    const netflix = () => screen.getAllByTestId("sub-tile").find((t) => t.textContent!.includes("Netflix"))!;
    fireEvent.click(within(netflix()).getByText("暂停"));
    await flush();
    const sent = fake.callsOf("update_subscription")[0].sub as Record<string, unknown>;
    expect(sent.status).toBe("paused");
    expect(Object.keys(sent)).toEqual(Object.keys(blankSubscription()));
    expect(fake.callsOf("get_subscriptions")).toHaveLength(2);

    fireEvent.click(within(netflix()).getByText("日历"));
    await flush();
    expect(fake.callsOf("add_subscription_to_calendar")).toEqual([
      { title: "Netflix 扣费 ¥68", startDate: "2025-01-15", rrule: "FREQ=MONTHLY;INTERVAL=1" },
    ]);
    expect(screen.getByText("已把「Netflix」加入日历")).toBeTruthy();
    act(() => vi.advanceTimersByTime(4000));
    expect(screen.queryByText("已把「Netflix」加入日历")).toBeNull();

    fireEvent.click(within(netflix()).getByTitle("删除"));
    expect(screen.queryByText("Netflix")).toBeNull();
    expect(fake.callsOf("delete_subscription")).toEqual([{ uuid: "u-Netflix" }]);
    // A failed delete brings the list back from the back end.
    del.reject("boom");
    await flush();
    expect(fake.callsOf("get_subscriptions")).toHaveLength(3);
    expect(screen.getByText("Netflix")).toBeTruthy();
  });
});

describe("form and add dialog", () => {
  it("refuses a blank name, turns a 0 renewal price into null and adds the record", async () => {
    const fake = installBridge(handlers([], { add_subscription: (a) => ({ ...(a.sub as object), next_billing: null }) }));
    render(<SubsPage onBack={() => {}} />);
    await flush();
    fireEvent.click(screen.getByText("+ 添加"));
    await flush();
    fireEvent.click(screen.getByText("手动添加"));
    fireEvent.click(screen.getByRole("button", { name: "添加" }));
    expect(screen.getByText("请填写服务名")).toBeTruthy();
    expect(fake.callsOf("add_subscription")).toHaveLength(0);

    fireEvent.change(screen.getByPlaceholderText("Netflix / ChatGPT / 爱奇艺…"), { target: { value: "Netflix" } });
    fireEvent.change(screen.getByPlaceholderText("续订涨价填这里"), { target: { value: "0" } });
    fireEvent.change(screen.getByPlaceholderText("1–31"), { target: { value: "x" } });
    fireEvent.change(screen.getByPlaceholderText("邮箱/手机号/别名"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "添加" }));
    await flush();
    expect(fake.callsOf("add_subscription")).toEqual([
      { sub: { ...blankSubscription(), name: "Netflix", renew_price: null, billing_day: null } },
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.callsOf("get_subscriptions")).toHaveLength(2);
  });

  it("fills the form from a dropped screenshot only while the screenshot step shows", async () => {
    const fake = installBridge(
      handlers([], {
        extract_subscription: (a) =>
          a.imagePath === "/bad.png" ? Promise.reject("图片不存在:/bad.png") : { ...blankSubscription(), name: "iCloud+", price: 6, source: null },
      }),
    );
    render(<SubsCard onOpenPage={() => {}} />);
    await flush();
    fireEvent.click(screen.getByTitle("添加订阅"));
    await flush();
    expect(fake.listeners("file-drop")).toBe(0);
    fireEvent.click(screen.getByText("截图添加"));
    await flush();
    act(() => fake.emit("file-drop", { paths: ["/bad.png", "/other.png"], x: 0, y: 0 }));
    await flush();
    expect(screen.getByText("识别失败,可改用手动添加。图片不存在:/bad.png")).toBeTruthy();
    act(() => fake.emit("file-drop", { paths: ["/bill.png"], x: 0, y: 0 }));
    await flush();
    expect(fake.callsOf("extract_subscription")).toEqual([{ imagePath: "/bad.png" }, { imagePath: "/bill.png" }]);
    expect((screen.getByPlaceholderText("Netflix / ChatGPT / 爱奇艺…") as HTMLInputElement).value).toBe("iCloud+");
    expect(fake.listeners("file-drop")).toBe(0);
  });

  it("records by voice: start, stop and extract, with the source set to voice", async () => {
    const fake = installBridge(
      handlers([], {
        voice_start: () => null,
        voice_stop_and_extract: () => ({ ...blankSubscription(), name: "网飞", price: 68, billing_day: 15 }),
        add_subscription: (a) => a.sub,
      }),
    );
    render(<SubsCard onOpenPage={() => {}} />);
    await flush();
    fireEvent.click(screen.getByText("+ 添加"));
    await flush();
    fireEvent.click(screen.getByText("语音添加"));
    fireEvent.click(screen.getByText("🎤"));
    await flush();
    expect(screen.getByText("录音中…点击停止并识别")).toBeTruthy();
    fireEvent.click(screen.getByText("⏹"));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "添加" }));
    await flush();
    const sub = fake.callsOf("add_subscription")[0].sub as Record<string, unknown>;
    expect(sub).toMatchObject({ name: "网飞", price: 68, billing_day: 15, source: "voice" });
  });

  it("shows voice start errors without a leading Error:, and cancels a recording on back", async () => {
    let fail = true;
    const fake = installBridge(
      handlers([], {
        voice_start: () => (fail ? Promise.reject("Error:  已在录音中") : null),
        voice_cancel: () => null,
      }),
    );
    render(<SubsCard onOpenPage={() => {}} />);
    await flush();
    fireEvent.click(screen.getByText("+ 添加"));
    await flush();
    fireEvent.click(screen.getByText("语音添加"));
    fireEvent.click(screen.getByText("🎤"));
    await flush();
    expect(screen.getByText("已在录音中")).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByText("🎤"));
    await flush();
    fireEvent.click(screen.getByText("返回"));
    await flush();
    expect(fake.callsOf("voice_cancel")).toHaveLength(1);
    expect(screen.getByText("选择录入方式")).toBeTruthy();
  });

  it.each([
    ["unavailable", () => ({ ok: false, reason: "没找到 ffmpeg", fix: "装一个" }), "没找到 ffmpeg", "装一个"],
    ["failing", () => Promise.reject("x"), "语音组件不可用", "请改用截图录入或手动添加"],
  ])("disables voice when %s", async (_n, answer, reason, fix) => {
    installBridge(handlers([], { voice_available: answer }));
    render(<SubsCard onOpenPage={() => {}} />);
    await flush();
    fireEvent.click(screen.getByText("+ 添加"));
    await flush();
    const button = screen.getByText("语音添加").closest("button")!;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe(`${reason} · ${fix}`);
    expect(button.textContent).toContain(reason + fix);
  });
});
