import { describe, expect, it } from "vitest";
import { needKeyFromError } from "./needKey";

describe("need-key rule", () => {
  it.each([
    [
      "NEED_RESEARCH_KEY:gemini:  没有 Gemini key \n去设置里填 ",
      { kind: "research", engine: "gemini", message: "没有 Gemini key \n去设置里填" },
    ],
    [
      "研究失败: NEED_SEARCH_KEY: x NEED_RESEARCH_KEY:openai_compat:缺 key",
      { kind: "research", engine: "openai_compat", message: "缺 key" },
    ],
    ["NEED_SEARCH_KEY: 先填博查或 Tavily", { kind: "search", engine: "", message: "先填博查或 Tavily" }],
    ["a NEED_SEARCH_KEY:one NEED_SEARCH_KEY: two ", { kind: "search", engine: "", message: "two" }],
    ["  NEED_SEARCH_KEY without colon  ", { kind: "search", engine: "", message: "NEED_SEARCH_KEY without colon" }],
    ["NEED_RESEARCH_KEY:no-second-colon", null],
    ["net: timeout", null],
  ])("%j", (text, detail) => expect(needKeyFromError(text)).toEqual(detail));
});
