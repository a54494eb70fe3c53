import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installBridge, settle } from "../test/fakeBridge";
import { MiniMarkdown, parseBlocks, parseInline, stripFrontMatter } from "./markdown";

describe("front matter", () => {
  it.each([
    ["---\ntitle: x\n---\n\n## Plan", "## Plan"],
    ["---\ntitle: x\nno close", "---\ntitle: x\nno close"],
    ["--- not front matter\n---\nrest", "--- not front matter\n---\nrest"],
    ["---\n---\nrest", "---\n---\nrest"],
    ["---\n\n---  \n  body", "body"],
  ])("%j -> %j", (input, out) => expect(stripFrontMatter(input)).toBe(out));
});

describe("blocks", () => {
  it.each([
    ["## Title", [{ kind: "h2", text: "Title" }]],
    ["### Sub", [{ kind: "h3", text: "Sub" }]],
    ["# one hash", [{ kind: "p", text: "# one hash" }]],
    ["#no space", [{ kind: "p", text: "#no space" }]],
    ["#### four", [{ kind: "p", text: "#### four" }]],
    ["1) not a list", [{ kind: "p", text: "1) not a list" }]],
    ["12. item", [{ kind: "ol", items: ["item"] }]],
    ["- a\n- b", [{ kind: "ul", items: ["a", "b"] }]],
    [
      "- a\n1. b",
      [
        { kind: "ul", items: ["a"] },
        { kind: "ol", items: ["b"] },
      ],
    ],
    [
      "- a\n\n- b",
      [
        { kind: "ul", items: ["a"] },
        { kind: "ul", items: ["b"] },
      ],
    ],
    [
      "para   \n---\n- x",
      [{ kind: "p", text: "para" }, { kind: "hr" }, { kind: "ul", items: ["x"] }],
    ],
    [
      "- a\ntext",
      [
        { kind: "ul", items: ["a"] },
        { kind: "p", text: "text" },
      ],
    ],
  ])("%j", (input, blocks) => expect(parseBlocks(input)).toEqual(blocks));
});

describe("inline marks", () => {
  it.each([
    ["plain", [{ kind: "text", text: "plain" }]],
    [
      "see [doc](https://x.y/a) now",
      [
        { kind: "text", text: "see " },
        { kind: "link", text: "doc", href: "https://x.y/a" },
        { kind: "text", text: " now" },
      ],
    ],
    ["[**b**](u)", [{ kind: "link", text: "**b**", href: "u" }]],
    [
      "a **b** `c`",
      [
        { kind: "text", text: "a " },
        { kind: "bold", text: "b" },
        { kind: "text", text: " " },
        { kind: "code", text: "c" },
      ],
    ],
    ["**open only", [{ kind: "text", text: "**open only" }]],
    ["empty **** and ``", [{ kind: "text", text: "empty **** and ``" }]],
    [
      "**`x`**",
      [{ kind: "bold", text: "`x`" }],
    ],
    ["[](u) []()", [{ kind: "text", text: "[](u) []()" }]],
  ])("%j", (input, parts) => expect(parseInline(input)).toEqual(parts));

  it("headings keep their text plain", () => {
    render(<MiniMarkdown text={"## **not bold**"} />);
    expect(screen.getByRole("heading").textContent).toBe("**not bold**");
  });
});

describe("links", () => {
  it.each([
    ["[site](https://example.com)", "plugin:opener|open_url", { url: "https://example.com" }],
    ["[folder](file:///tmp/My%20Dir)", "plugin:opener|reveal_item_in_dir", { path: "/tmp/My Dir" }],
  ])("%s opens outside the web view", async (md, cmd, args) => {
    const fake = installBridge({ "plugin:opener|open_url": () => null, "plugin:opener|reveal_item_in_dir": () => null });
    render(<MiniMarkdown text={md} />);
    const link = screen.getByRole("link");
    const notPrevented = fireEvent.click(link);
    expect(notPrevented).toBe(false);
    await settle();
    expect(fake.calls).toEqual([{ cmd, args }]);
  });

  it("a refused address does nothing", async () => {
    installBridge({
      "plugin:opener|open_url": () => {
        throw "not allowed";
      },
    });
    render(<MiniMarkdown text="[x](ftp://x)" />);
    fireEvent.click(screen.getByRole("link"));
    await settle();
  });
});
