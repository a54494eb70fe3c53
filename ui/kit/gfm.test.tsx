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

  it("shows a picture as a link to its address and never loads it", () => {
    const cases = [
      ["![持仓](https://evil.example/p.png?d=secret)", "https://evil.example/p.png?d=secret", "🖼 持仓"],
      ["![][r]\n\n[r]: https://evil.example/r.png", "https://evil.example/r.png", "🖼 https://evil.example/r.png"],
      ["| a |\n|---|\n| ![x](http://evil.example/t.png) |", "http://evil.example/t.png", "🖼 x"],
    ];
    for (const [text, href, label] of cases) {
      const { container, unmount } = render(<GfmMarkdown text={text} />);
      expect(container.querySelector("img")).toBeNull();
      expect(container.querySelector(`a[href="${href}"]`)?.textContent).toBe(label);
      unmount();
    }
  });

  it("never renders raw HTML", () => {
    const { container } = render(<GfmMarkdown text={'<img src=x onerror="alert(1)"><script>alert(2)</script>\n\nok'} />);
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("script")).toBeNull();
    expect(container.textContent).toContain("ok");
  });
});
