import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { BloggerDaily, BloggerDailyRun } from "../kit/commands";
import { installBridge, settle } from "../test/fakeBridge";
import { ResearchBoardCard } from "./ResearchBoardCard";

const NOW = new Date(2025, 2, 10, 9, 0);

const docs: Record<string, BloggerDaily | undefined> = {
  blogger: {
    date: "2025-03-08",
    path: "/v/b.md",
    markdown: "issues: {甲: 2025-03-05, 乙: 2025-03-04, 丙: 2025-03-07}\n> **今天一句话**: 博主说",
  },
  reports: { date: "2025-03-07", path: "/v/r.md", markdown: "max_score: 9.1" },
  fan: undefined,
};

function setup(runs: Record<string, BloggerDailyRun | null> = {}) {
  return installBridge({
    get_blogger_daily: ({ kind }) => docs[kind as string] ?? Promise.reject(`没有${kind as string}`),
    get_blogger_daily_run: ({ kind }) => runs[kind as string] ?? null,
    open_blogger_daily: () => null,
  });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
});

describe("research board card", () => {
  it("a column without a document raises its error instead of the headline", async () => {
    setup();
    render(<ResearchBoardCard />);
    await act(settle);
    expect(screen.queryByTestId("card-headline")).toBeNull();
    expect(screen.getByTestId("card-trouble").textContent).toBe("扇形转折读不到:没有fan");
  });

  it("the headline, the footer and the clicks", async () => {
    docs.fan = { date: "2025-03-07", path: "/v/f.md", markdown: "just_unfolded: 4" };
    const fake = setup({ fan: { at: "2025-03-07 22:00", status: "skipped", note: null, problems: [] } });
    render(<ResearchBoardCard />);
    await act(settle);
    // A skipped run is a quiet line: the card shows its headline.
    expect(screen.getByTestId("card-headline").textContent).toBe("博主说");
    // 甲 and 丙 are within three days of the document, 乙 is four days older.
    expect(screen.getByTestId("card-foot-blogger").textContent).toBe("博主2 人 · 03-07");
    expect(screen.getByTestId("card-foot-reports").textContent).toBe("研报最高9.1 分");
    expect(screen.getByTestId("card-foot-fan").textContent).toBe("刚展开4 只");
    fireEvent.click(screen.getByTestId("card-foot-fan"));
    fireEvent.click(screen.getByTitle("打开投研看板"));
    expect(fake.callsOf("open_blogger_daily")).toEqual([{ kind: "fan" }, { kind: "home" }]);

    fake.handlers.open_blogger_daily = () => Promise.reject("博主日报窗口创建失败:no display");
    await act(async () => fireEvent.click(screen.getByTestId("card-headline")));
    expect(screen.getByTestId("card-trouble").textContent).toBe("看板打不开:博主日报窗口创建失败:no display");
    docs.fan = undefined;
  });

  it("a failed or partial run is raised; the footer dashes for missing documents", async () => {
    const fake = setup({
      blogger: { at: "2025-03-08 07:00", status: "partial", note: null, problems: ["抓推特"] },
    });
    fake.handlers.get_blogger_daily = ({ kind }) => (kind === "blogger" ? docs.blogger : Promise.reject("x"));
    render(<ResearchBoardCard />);
    await act(settle);
    expect(screen.getByTestId("card-trouble").textContent).toContain("博主日报 2025-03-08 07:00 有 1 步没做成:抓推特");
    expect(screen.getByTestId("card-foot-reports").textContent).toBe("研报最高—");
    expect((screen.getByTestId("card-foot-reports") as HTMLButtonElement).disabled).toBe(true);
  });
});
