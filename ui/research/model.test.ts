import { describe, expect, it } from "vitest";
import {
  documentBody,
  figuresLine,
  footerText,
  handoffText,
  regionPreview,
  researchModel,
  splitPlan,
  suggestCategory,
  wheeled,
  withoutFrontMatter,
} from "./model";

describe("plan texts", () => {
  it("splits the follow-up turns off a plan", () => {
    expect(splitPlan("## 是什么\nx")).toEqual({ main: "## 是什么\nx", turns: [] });
    const plan = "---\nuuid: u\n---\n\n## 是什么\nx\n\n## 追问\n\nstray\n\n### 问:一 \n\n答一\n- 点\n\n### 问:二\n\n  答二  \n### 问:三";
    expect(splitPlan(plan)).toEqual({
      main: "---\nuuid: u\n---\n\n## 是什么\nx\n",
      turns: [
        { question: "一", answer: "答一\n- 点" },
        { question: "二", answer: "答二" },
        { question: "三", answer: "" },
      ],
    });
  });

  it.each([
    ["---\na: 1\n---\n\nbody", "body", "body"],
    ["---\nnever closed\nbody", "never closed\nbody", "---\nnever closed\nbody"],
    ["no front matter", "no front matter", "no front matter"],
    ["---\na\n---", "", ""],
  ])("front matter of %j", (text, panel, doc) => {
    expect(withoutFrontMatter(text)).toBe(panel);
    expect(documentBody(text)).toBe(doc);
  });

  it("the figures line names searches only when there were any", () => {
    expect(figuresLine({ model: "m", tokensIn: 10, tokensOut: 5, searches: 2 })).toBe("m · in 10 / out 5 tokens · 2 次 web search");
    expect(figuresLine({ model: "m", tokensIn: 1, tokensOut: 2, searches: 0 })).toBe("m · in 1 / out 2 tokens");
  });

  it("sends the stored model, or haiku", () => {
    expect(researchModel()).toBe("haiku");
    localStorage.setItem("veskshots-model", "");
    expect(researchModel()).toBe("haiku");
    localStorage.setItem("veskshots-model", "sonnet");
    expect(researchModel()).toBe("sonnet");
  });
});

describe("category suggestion", () => {
  it.each([
    ["已经买了", "", "watch"],
    ["这是我自己做的,包装设计也不错", "", "portfolio"],
    ["MOODBOARD 素材", "", "inspiration"],
    ["", "量子玄学科普", "reference"],
    ["不是我的截图", "", "noise"],
    ["想试试", "一个命令行工具", null],
  ])("%j + %j -> %s", (note, caption, category) => {
    expect(suggestCategory(note, caption)?.category ?? null).toBe(category);
  });
});

describe("hand-off text", () => {
  it("names the vault rules, the image, the reading and the plan", () => {
    expect(
      handoffText({ vaultDir: "/V", imagePath: "/s/a.png", category: "tool", caption: "cap", planPath: "/V/.plans/a.md" }),
    ).toBe(
      "我在 VeskShots 看了一张截图,想跟你深聊。请按 `/V/wiki/CLAUDE.md` 的规则 ingest 进 wiki/。\n\n" +
        "📷 图片(请用 Read 工具看):\n`/s/a.png`\n\n🤖 AI 初步判断:\n- 簇: tool\n- caption: cap\n\n" +
        "📝 研究助手已生成 plan(已在缓存,可直接 Read):\n`/V/.plans/a.md`\n\n---\n\n我的关注点:\n",
    );
    const bare = handoffText({ vaultDir: "", imagePath: null, category: null, caption: null, planPath: null });
    expect(bare).toContain("`(图片路径缺失)`\n");
    expect(bare).toContain("- 簇: 未分类\n- caption: (AI 未给出 caption)\n\n📝 (研究助手 plan 还没生成 / 没缓存)\n");
  });
});

describe("lightbox geometry", () => {
  it("zooms with the pinch, pans only while zoomed, snaps back near rest", () => {
    const z1 = wheeled({ s: 1, x: 0, y: 0 }, { ctrlKey: true, deltaX: 0, deltaY: -50 });
    expect(z1.s).toBeCloseTo(1.6);
    expect(wheeled({ s: 1, x: 0, y: 0 }, { ctrlKey: false, deltaX: 5, deltaY: 5 })).toEqual({ s: 1, x: 0, y: 0 });
    expect(wheeled({ s: 2, x: 0, y: 0 }, { ctrlKey: false, deltaX: 5, deltaY: -3 })).toEqual({ s: 2, x: -5, y: 3 });
    expect(wheeled({ s: 1.1, x: 9, y: 9 }, { ctrlKey: true, deltaX: 0, deltaY: 10 })).toEqual({ s: 1, x: 0, y: 0 });
    expect(wheeled({ s: 3.9, x: 0, y: 0 }, { ctrlKey: true, deltaX: 0, deltaY: -100 }).s).toBe(4);
  });

  it("the footer takes the size from the item, else from the loaded image", () => {
    expect(footerText(0, 3, "2026-05-01T09:41:33", { width: 100, height: 200 }, null)).toBe("1 / 3 · 2026-05-01 09:41 · 100×200");
    expect(footerText(1, 3, "2026-05-01T09:41:33", { width: 0, height: 0 }, { w: 8, h: 9 })).toBe("2 / 3 · 2026-05-01 09:41 · 8×9");
    expect(footerText(2, 3, "2026-05-01T09:41:33", { width: 0, height: 0 }, null)).toBe("3 / 3 · 2026-05-01 09:41");
  });

  it("a region preview shows only the region; a whole-image region sits at 0 %", () => {
    expect(regionPreview({ x: 0.25, y: 0.5, w: 0.5, h: 0.25 }, { w: 100, h: 200 })).toEqual({
      aspectRatio: 1,
      maxWidth: "11rem",
      backgroundSize: "200% 400%",
      backgroundPosition: "50% 66.66666666666666%",
    });
    expect(regionPreview({ x: 0, y: 0.2, w: 1, h: 0.5 }, { w: 100, h: 100 }).backgroundPosition).toBe("0% 40%");
  });
});
