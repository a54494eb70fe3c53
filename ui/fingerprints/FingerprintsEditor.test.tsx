import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Fingerprint, FingerprintCandidate } from "../kit/commands";
import type { FingerprintsPatch } from "../shell/hosted";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { FingerprintsEditor } from "./FingerprintsEditor";

const CHEF: Fingerprint = { name: "Vesk厨", aliases: ["厨房"], domains: ["veskchef.app"] };
const NOTE = "改了指纹之后,以前分错的图不会自动改正 —— 新规则只对之后分类的截图生效。";

let fake: FakeBridge;
let patches: FingerprintsPatch[];

beforeEach(() => {
  fake = installBridge({});
  patches = [];
});

// Plays the settings dialog: merges every patch into its working copy.
function Dialog({ enabled = true, fingerprints = [CHEF] }: { enabled?: boolean; fingerprints?: Fingerprint[] }) {
  const [cfg, setCfg] = useState({ fingerprints_enabled: enabled, fingerprints });
  return (
    <FingerprintsEditor
      enabled={cfg.fingerprints_enabled}
      fingerprints={cfg.fingerprints}
      onChange={(p) => {
        patches.push(p);
        setCfg((c) => ({ ...c, ...p }));
      }}
    />
  );
}

const fields = () => screen.getAllByRole("textbox") as HTMLInputElement[];
// A paragraph whose whole text (bold parts included) is `text`.
const para = (text: string) => screen.queryByText((_, el) => el?.tagName === "P" && el.textContent === text);
const type = (input: HTMLInputElement, value: string) => fireEvent.change(input, { target: { value } });

describe("FingerprintsEditor", () => {
  it("the switch reports fingerprints_enabled and hides everything below while off", () => {
    render(<Dialog enabled={false} />);
    expect(screen.queryAllByRole("textbox")).toHaveLength(0);
    expect(screen.queryByText("+ 手动添加")).toBeNull();
    fireEvent.click(screen.getByRole("checkbox", { name: /我在做自己的产品/ }));
    expect(patches).toEqual([{ fingerprints_enabled: true }]);
    expect(fields()).toHaveLength(3);
    expect(para(NOTE)).toBeTruthy();
  });

  it.each<[string, () => void, Fingerprint[]]>([
    ["name", () => type(fields()[0], "Vesk厨 Pro"), [{ ...CHEF, name: "Vesk厨 Pro" }]],
    ["aliases", () => type(fields()[1], " 小厨、Chef, 厨房，、 "), [{ ...CHEF, aliases: ["小厨", "Chef", "厨房"] }]],
    ["domains", () => type(fields()[2], "a.app b.com\tc.io、d.dev,e.co，"), [{ ...CHEF, domains: ["a.app", "b.com", "c.io", "d.dev", "e.co"] }]],
    ["remove", () => fireEvent.click(screen.getByRole("button", { name: "删除" })), []],
    ["add", () => fireEvent.click(screen.getByText("+ 手动添加")), [CHEF, { name: "", aliases: [], domains: [] }]],
  ])("%s reports the whole new list", (_what, act, expected) => {
    render(<Dialog />);
    act();
    expect(patches).toEqual([{ fingerprints: expected }]);
  });

  it("list fields show the joined list and keep a separator just typed", () => {
    render(<Dialog />);
    expect(fields()[1].value).toBe("厨房");
    expect(fields()[2].placeholder).toContain("、");
    type(fields()[1], "厨房、");
    expect(fields()[1].value).toBe("厨房、");
    type(fields()[1], "厨房、小厨");
    expect(patches.at(-1)).toEqual({ fingerprints: [{ ...CHEF, aliases: ["厨房", "小厨"] }] });
    fireEvent.blur(fields()[1]);
    expect(fields()[1].value).toBe("厨房、小厨");
  });

  it("accepting candidates appends them in selection order and switches fingerprints on", async () => {
    const found: FingerprintCandidate[] = [
      { text: "Vesk厨", kind: "name", count: 4, spread: 3, categories: ["media", "reference", "tool"], score: 8 },
      { text: "kitra.app", kind: "domain", count: 9, spread: 1, categories: ["tool"], score: 5 },
      { text: "Kitra", kind: "name", count: 3, spread: 2, categories: ["media", "tool"], score: 5.7 },
    ];
    let answer!: (c: FingerprintCandidate[]) => void;
    fake.handlers.discover_fingerprints = () => new Promise((r) => (answer = r));
    render(<Dialog />);
    fireEvent.click(screen.getByText("从我的截图里找找"));
    expect((screen.getByText("查找中…") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => {
      answer(found);
      await settle();
    });
    const panel = screen.getByTestId("candidates");
    expect(
      para("这几个名字在你的截图里反复出现,而且被分到了好几个不同的簇里 —— 自家产品的典型特征。是你自己做的吗?"),
    ).toBeTruthy();
    expect(within(panel).getByText("出现 4 次 · 现在散在 media / reference / tool 里")).toBeTruthy();
    const accept = () => within(panel).getByRole("button", { name: /^就是这些/ }) as HTMLButtonElement;
    expect(accept().disabled).toBe(true);
    fireEvent.click(within(panel).getByRole("checkbox", { name: /kitra\.app/ }));
    fireEvent.click(within(panel).getByRole("checkbox", { name: /^Kitra出现/ }));
    fireEvent.click(within(panel).getByRole("checkbox", { name: /Vesk厨/ }));
    expect(accept().textContent).toBe("就是这些(3)");
    fireEvent.click(accept());
    expect(patches).toEqual([
      {
        fingerprints: [
          CHEF,
          { name: "kitra.app", aliases: [], domains: ["kitra.app"] },
          { name: "Kitra", aliases: [], domains: [] },
          { name: "Vesk厨", aliases: [], domains: [] },
        ],
        fingerprints_enabled: true,
      },
    ]);
    expect(screen.queryByTestId("candidates")).toBeNull();
  });

  it("a failed discovery is logged and shown as an empty panel; 都不是 closes it", async () => {
    fake.handlers.discover_fingerprints = () => {
      throw "cache gone";
    };
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<Dialog fingerprints={[]} />);
    expect(para(NOTE)).toBeNull();
    fireEvent.click(screen.getByText("从我的截图里找找"));
    await act(() => settle());
    expect(log).toHaveBeenCalledWith("[discover_fingerprints]", "cache gone");
    expect(
      screen.getByText("没找到明显的候选 —— 可能是分类过的截图还不多,或者你的产品还没出现在截图里。手动添加也一样。"),
    ).toBeTruthy();
    fireEvent.click(screen.getByText("都不是"));
    expect(screen.queryByTestId("candidates")).toBeNull();
    expect(patches).toEqual([]);
  });
});
