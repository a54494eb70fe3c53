import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetHosted } from "../shell/hosted";
import { installBridge, settle } from "../test/fakeBridge";
import { startFakeHttp, type FakeHttp } from "../test/fakeHttp";
import { KnowledgeCard } from "./KnowledgeCard";
import { HOSTS } from "./lookups";
import { PortfolioCard } from "./PortfolioCard";
import { clearQuotes, fetchQuote } from "./quote";
import { StocksCard } from "./StocksCard";

let http: FakeHttp;
beforeEach(async () => {
  http = await startFakeHttp();
  HOSTS.eastmoney = http.base;
  clearQuotes();
});
afterEach(async () => {
  await http.close();
  resetHosted();
});

function bridge(list: Record<string, unknown[]>) {
  return installBridge({
    get_harvest: ({ keys }) => Object.fromEntries((keys as string[]).map((k) => [k, list[k] ?? []])),
    get_paths: () => ({ vault_dir: "/home/u/My Vault" }),
    "plugin:opener|open_url": () => null,
  });
}

describe("quote look-up", () => {
  it("asks the quote service for six-digit codes only, with the market prefix, and keeps answers a minute", async () => {
    http.routes.set("/api/qt/stock/get", (url) =>
      url.searchParams.get("secid") === "1.600519"
        ? { body: { rc: 0, data: { f43: 168850, f58: "贵州茅台", f170: -123 } } }
        : { body: { rc: 0, data: null } },
    );
    expect(await fetchQuote("600519", 1000)).toEqual({ name: "贵州茅台", price: 1688.5, pct: -1.23 });
    expect(await fetchQuote("000001", 1000)).toBeNull();
    expect(await fetchQuote("AAPL", 1000)).toBeNull();
    expect(await fetchQuote("60051", 1000)).toBeNull();
    expect(http.requests.map((u) => `${u.pathname}?${u.searchParams}`)).toEqual([
      "/api/qt/stock/get?secid=1.600519&fields=f43%2Cf58%2Cf170",
      "/api/qt/stock/get?secid=0.000001&fields=f43%2Cf58%2Cf170",
    ]);
    await fetchQuote("600519", 60_999);
    expect(http.requests).toHaveLength(2);
    await fetchQuote("600519", 61_000);
    expect(http.requests).toHaveLength(3);
  });

  it("a failed request or a body that is not JSON gives no quote", async () => {
    http.routes.set("/api/qt/stock/get", () => ({ status: 500, raw: "<html>" }));
    expect(await fetchQuote("300750")).toBeNull();
  });
});

describe("stocks, own-work and knowledge cards", () => {
  it("the stocks card shows the quote beside the ticker and opens the Xueqiu search", async () => {
    http.routes.set("/api/qt/stock/get", () => ({ body: { data: { f43: 1050, f58: "平安银行", f170: 0 } } }));
    const fake = bridge({
      stocks: [
        { uuid: "a", caption: "关注 000001 的分红", ticker: "000001" },
        { uuid: "b", caption: "美股苹果财报前后怎么看", ticker: null },
      ],
    });
    render(<StocksCard />);
    await waitFor(() => expect(screen.getByTestId("stock-quote")).toBeTruthy(), { timeout: 10_000 });
    const rows = screen.getAllByTestId("stock-row");
    expect(screen.getByTestId("stock-quote").textContent).toBe("10.50 ▲0.00%");
    expect(rows[0].textContent).toContain("平安银行");
    expect(rows[1].textContent).toBe("💹 投研美股苹果财报前后怎么看");
    fireEvent.click(rows[0]);
    fireEvent.click(rows[1]);
    await act(settle);
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([
      { url: "https://xueqiu.com/k?q=000001" },
      { url: `https://xueqiu.com/k?q=${encodeURIComponent("美股苹果财报前后")}` },
    ]);
  });

  it("the knowledge card opens a note's link; the own-work card opens the portfolio index", async () => {
    const fake = bridge({
      knowledge: [{ uuid: "k", caption: "一条很长的知识卡片内容", obsidian_uri: "obsidian://open?vault=V&file=Knowledge.md" }],
      portfolio: [{ uuid: "p", image_path: "/v/attachments/p.png", caption: "我的 app" }],
    });
    render(
      <>
        <KnowledgeCard />
        <PortfolioCard />
      </>,
    );
    await act(settle);
    fireEvent.click(screen.getByTestId("knowledge-row"));
    fireEvent.click(screen.getByTestId("portfolio-row"));
    await act(settle);
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([
      { url: "obsidian://open?vault=V&file=Knowledge.md" },
      { url: "obsidian://open?path=%2Fhome%2Fu%2FMy%20Vault%2FPortfolio%2F_index.md" },
    ]);
    expect(screen.getByTitle("归档 / 不再显示")).toBeTruthy();
  });
});
