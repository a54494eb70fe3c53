import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { deferred, installBridge, settle } from "../test/fakeBridge";
import { ResearchDocView } from "./ResearchDocView";

const DOC = "---\ntitle: 深聊\nuuid_list: [u1]\n---\n\n# 结论\n\n| 方案 | 价格 |\n|---|---|\n| A | ¥1 |\n\n- [x] 试用\n";

describe("research document view", () => {
  it("shows loading, then the document without its front matter, tables and task lists drawn", async () => {
    const answer = deferred<string>();
    const fake = installBridge({ read_research_doc: () => answer.promise, "plugin:opener|open_url": () => null });
    const onClose = vi.fn();
    render(<ResearchDocView filePath="/V/wiki/Research/a b.md" title="很长的标题" imagePath="/s/u1.png" onClose={onClose} />);
    expect(fake.callsOf("read_research_doc")).toEqual([{ filePath: "/V/wiki/Research/a b.md" }]);
    expect(screen.getByTestId("research-doc-body").textContent).toBe("加载中…");
    await act(async () => {
      answer.resolve(DOC);
      await settle();
    });
    const body = screen.getByTestId("research-doc-body");
    expect(body.querySelector("h1")?.textContent).toBe("结论");
    expect(body.querySelectorAll("td")).toHaveLength(2);
    expect(body.querySelectorAll('input[type="checkbox"]')).toHaveLength(1);
    expect(body.textContent).not.toContain("uuid_list");
    expect(screen.getByText("很长的标题").getAttribute("title")).toBe("很长的标题");

    // Image beside the text, until the full-text toggle hides it.
    expect(screen.getByTestId("research-doc").querySelector("img")).not.toBeNull();
    fireEvent.click(screen.getByTitle("隐藏图片,只看成文"));
    expect(screen.getByTestId("research-doc").querySelector("img")).toBeNull();
    expect(screen.getByTitle("回到图文并排").textContent).toBe("← 返回图文");

    fireEvent.click(screen.getByTitle("在 Obsidian 里打开"));
    expect(fake.callsOf("plugin:opener|open_url")).toEqual([{ url: "obsidian://open?path=%2FV%2Fwiki%2FResearch%2Fa%20b.md" }]);

    fireEvent.click(screen.getByTestId("research-doc"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId("research-doc-backdrop"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("shows the error of a document it cannot read", async () => {
    installBridge({ read_research_doc: () => Promise.reject("file_path 不在 wiki/Research/ 下") });
    render(<ResearchDocView filePath="/etc/passwd" title="t" imagePath={null} onClose={() => {}} />);
    await act(() => settle());
    expect(screen.getByTestId("research-doc-body").textContent).toBe("读不到文档:file_path 不在 wiki/Research/ 下");
    // Without an image there is one column and no full-text toggle.
    expect(screen.queryByTitle("隐藏图片,只看成文")).toBeNull();
  });

  it("shows a document whose front matter never closes whole", async () => {
    installBridge({ read_research_doc: () => "---\nnot closed\nstill text" });
    render(<ResearchDocView filePath="/V/wiki/Research/x.md" title="t" imagePath={null} onClose={() => {}} />);
    await act(() => settle());
    expect(screen.getByTestId("research-doc-body").textContent).toContain("not closed");
  });
});
