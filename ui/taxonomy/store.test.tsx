import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ClusterInfo } from "../kit/commands";
import { emitPageEvent } from "../kit/events";
import type { ClassificationMap } from "../shell/appState";
import { installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { builtins, custom } from "./testClusters";

type Store = typeof import("./store");
let store: Store;
let fake: FakeBridge;
let answer: ClusterInfo[];

// The store is module state shared by the page; every test starts from a fresh module.
beforeEach(async () => {
  vi.resetModules();
  store = await import("./store");
  answer = builtins();
  fake = installBridge({ get_taxonomy: () => structuredClone(answer) });
});

function Labels() {
  const list = store.useClusters();
  return <div data-testid="labels">{list.map((c) => c.label).join(",")}</div>;
}

const labels = () => screen.getByTestId("labels").textContent;
const loads = () => fake.callsOf("get_taxonomy").length;

async function changed() {
  act(() => emitPageEvent("veskos:taxonomy-changed"));
  await act(() => settle());
}

const cls = (category: string | null) => ({ category }) as ClassificationMap[string];

describe("taxonomy store", () => {
  it("shows the fallback until the back end answers, then the back end's list", async () => {
    answer = builtins({ book: { enabled: false } });
    expect(store.currentClusters()).toHaveLength(9);
    expect(store.currentClusters()[0].label).toBe("待研究工具");
    expect(store.findCluster("tool")).toBeUndefined();
    expect(store.resolveCluster("book")).toBe("book");

    render(<Labels />);
    expect(labels()).toMatch(/^待研究工具,想看想听,待看 \/ 关注,参考资料,/);
    await act(() => settle());
    expect(labels()).toBe("想试的工具,想看想听,待看事件,知识沉淀,投研关注,灵感,我的作品,无关");
    expect(store.currentClusters()[0]).toEqual({ key: "tool", label: "想试的工具", emoji: "🧪", color: "bg-sky", hint: "tool hint" });
    expect(store.findCluster("book")).toMatchObject({ key: "book", label: "想读的书", enabled: false });
    expect(store.findCluster("kitra")).toBeUndefined();
    expect(store.resolveCluster("book")).toBeUndefined();
  });

  it("falls back when nothing is enabled and keeps its list when a load fails", async () => {
    answer = [...builtins(), custom("custom-1", "旅行")].map((c) => ({ ...c, enabled: false }));
    render(<Labels />);
    await act(() => settle());
    expect(store.currentClusters()[0].label).toBe("待研究工具");
    expect(store.findCluster("custom-1")?.enabled).toBe(false);

    answer = [custom("custom-1", "旅行"), ...builtins({ tool: { enabled: false } })];
    await changed();
    expect(labels()).toMatch(/^旅行,想看想听,/);

    fake.handlers.get_taxonomy = () => {
      throw "bridge down";
    };
    await changed();
    expect(loads()).toBe(3);
    expect(labels()).toMatch(/^旅行,想看想听,/);
    expect(store.findCluster("tool")?.enabled).toBe(false);
  });

  it("every mounted view reloads on the page event; an older answer never replaces a newer one", async () => {
    const view = render(<Labels />);
    await act(() => settle());
    expect(loads()).toBe(1);
    await changed();
    expect(loads()).toBe(2);

    const held: ((list: ClusterInfo[]) => void)[] = [];
    fake.handlers.get_taxonomy = () => new Promise((resolve) => held.push(resolve));
    await changed();
    await changed();
    act(() => held[1]([custom("custom-new", "新的")]));
    await act(() => settle());
    act(() => held[0](builtins()));
    await act(() => settle());
    expect(labels()).toBe("新的");

    view.unmount();
    await changed();
    expect(loads()).toBe(4);
  });

  it("resolves categories to enabled clusters only, legacy names included", async () => {
    answer = [...builtins({ investing: { enabled: false } }), custom("custom-a", "旅行"), custom("custom-b", "猫", { enabled: false })];
    render(<Labels />);
    await act(() => settle());
    const cases: [string | null | undefined, string | undefined][] = [
      [undefined, undefined],
      [null, undefined],
      ["", undefined],
      ["tool", "tool"],
      ["noise", "noise"],
      ["custom-a", "custom-a"],
      ["custom-b", undefined], // archived custom
      ["custom-gone", undefined], // removed
      ["investing", undefined], // archived built-in
      ["knowledge", "reference"],
      ["kitra", "portfolio"],
      ["watchlist", undefined], // stands for the archived investing
      ["Tool", undefined],
      ["constructor", undefined],
    ];
    for (const [category, key] of cases) expect([category, store.resolveCluster(category)]).toEqual([category, key]);
  });

  it("buckets items by cluster in input order and leaves the rest pending", async () => {
    render(<Labels />);
    await act(() => settle());
    const items = ["a", "b", "c", "d", "e", "f", "g", "h"].map((uuid) => ({ uuid }));
    const map: ClassificationMap = {
      a: cls("tool"),
      b: cls("knowledge"),
      c: cls(null),
      d: cls("custom-gone"),
      f: cls("tool"),
      g: cls("reference"),
      h: cls("watchlist"),
    };
    const first = store.bucketByCluster(items, map);
    expect(Object.keys(first.buckets)).toEqual(["tool", "media", "watch", "reference", "investing", "inspiration", "portfolio", "book", "noise"]);
    expect(first.buckets.tool.map((i) => i.uuid)).toEqual(["a", "f"]);
    expect(first.buckets.reference.map((i) => i.uuid)).toEqual(["b", "g"]);
    expect(first.buckets.investing.map((i) => i.uuid)).toEqual(["h"]);
    expect(first.buckets.media).toEqual([]);
    expect(first.pending.map((i) => i.uuid)).toEqual(["c", "d", "e"]);

    answer = builtins({ reference: { enabled: false } });
    await changed();
    const second = store.bucketByCluster(items, map);
    expect(second.buckets.reference).toBeUndefined();
    expect(second.pending.map((i) => i.uuid)).toEqual(["b", "c", "d", "e", "g"]);
  });
});
