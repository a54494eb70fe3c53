import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { GfmMarkdown } from "./gfm";

describe("GfmMarkdown", () => {
  it("draws tables and task lists and drops the front matter", () => {
    const text = "---\ntitle: x\n---\n# 标题\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n";
    const { container } = render(<GfmMarkdown text={text} />);
    expect(container.querySelector("h1")?.textContent).toBe("标题");
    expect(container.querySelectorAll("td")).toHaveLength(2);
    expect(container.querySelectorAll('input[type="checkbox"]')).toHaveLength(2);
    expect(container.textContent).not.toContain("title: x");
  });

  it("never renders raw HTML", () => {
    const { container } = render(<GfmMarkdown text={'<img src=x onerror="alert(1)"><script>alert(2)</script>\n\nok'} />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("script")).toBeNull();
    expect(container.textContent).toContain("ok");
  });
});
