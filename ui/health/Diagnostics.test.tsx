import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { HealthItem } from "../kit/commands";
import { hosted } from "../shell/hosted";
import { deferred, installBridge, settle, type FakeBridge } from "../test/fakeBridge";
import { Diagnostics, HealthList } from "./Diagnostics";
import "./index";

const ITEMS: HealthItem[] = [
  { key: "sources", title: "截图来源", status: "fail", detail: "一个来源都没启用", fix: "添加一个截图文件夹" },
  { key: "vault", title: "知识库", status: "ok", detail: "可写入:/Users/me/Vault" },
  { key: "photos", title: "「照片」图库", status: "info", detail: "今天还没有新截屏" },
  { key: "folders", title: "监听文件夹", status: "warn", detail: "1 个目录当前访问不到", fix: "确认这些目录还在" },
  { key: "ai", title: "分类引擎", status: "skip", detail: "跳过" },
  { key: "workspace", title: "本机工作区", status: "odd", detail: "/Users/me/.veskshots" },
];


let fake: FakeBridge;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  fake = installBridge({ health_check: () => ITEMS });
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
});

async function mount() {
  const view = render(<Diagnostics />);
  await act(() => settle());
  return view;
}

const button = (name: string) => screen.getByText(name) as HTMLButtonElement;

describe("HealthList", () => {
  it("shows rows with dot colours by status and the fix after an arrow", () => {
    render(<HealthList items={ITEMS} loading={false} error={null} />);
    const colours: [string, string][] = [
      ["sources", "bg-danger"],
      ["vault", "bg-ok"],
      ["photos", "bg-ink-muted"],
      ["folders", "bg-warn"],
      ["ai", "bg-pebble"],
      ["workspace", "bg-pebble"],
    ];
    for (const [key, colour] of colours) expect(screen.getByTestId(`dot-${key}`).className).toContain(colour);
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "截图来源一个来源都没启用→ 添加一个截图文件夹",
      "知识库可写入:/Users/me/Vault",
      "「照片」图库今天还没有新截屏",
      "监听文件夹1 个目录当前访问不到→ 确认这些目录还在",
      "分类引擎跳过",
      "本机工作区/Users/me/.veskshots",
    ]);
  });

  it.each([
    ["running", { loading: true, error: "boom" }, "正在检查链路…"],
    ["failed", { loading: false, error: "boom" }, "✕ 链路检查没跑成:boom"],
  ])("while %s shows only its line", (_name, props, text) => {
    render(<HealthList items={ITEMS} {...props} />);
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryAllByRole("listitem")).toHaveLength(0);
  });
});

describe("Diagnostics", () => {
  it("is registered as the settings dialog's diagnostics view, fetched when drawn", async () => {
    const Slot = hosted.settings.Diagnostics!;
    render(<Slot />);
    expect(await screen.findByText("正在检查链路…")).toBeTruthy();
    // The view's text can show before its effect has run: the call is waited for.
    await waitFor(() => expect(fake.callsOf("health_check")).toHaveLength(1));
    await act(() => settle());
    expect(fake.callsOf("health_check")).toHaveLength(1);
  });

  it("runs the check on mount and again on 重新检查, disabling the buttons meanwhile", async () => {
    const first = deferred<HealthItem[]>();
    fake.handlers.health_check = () => first.promise;
    render(<Diagnostics />);
    expect(screen.getByText("正在检查链路…")).toBeTruthy();
    expect(button("检查中…").disabled).toBe(true);
    expect(button("复制结果").disabled).toBe(true);
    await act(async () => {
      first.resolve(ITEMS.slice(0, 2));
      await settle();
    });
    expect(screen.getAllByRole("listitem")).toHaveLength(2);
    expect(button("复制结果").disabled).toBe(false);

    fake.handlers.health_check = () => {
      throw "命令 health_check 出错";
    };
    fireEvent.click(button("重新检查"));
    await act(() => settle());
    expect(screen.getByText("✕ 链路检查没跑成:命令 health_check 出错")).toBeTruthy();
    expect(button("复制结果").disabled).toBe(true);

    fake.handlers.health_check = () => ITEMS;
    fireEvent.click(button("重新检查"));
    expect(screen.queryByText(/链路检查没跑成/)).toBeNull();
    await act(() => settle());
    expect(screen.getAllByRole("listitem")).toHaveLength(ITEMS.length);
    expect(fake.callsOf("health_check")).toHaveLength(3);
  });

  it("copies the results as report lines, and ignores a refused clipboard", async () => {
    await mount();
    fireEvent.click(button("复制结果"));
    expect(writeText).toHaveBeenCalledWith(
      [
        "VeskOS 链路诊断",
        "[fail] 截图来源: 一个来源都没启用 → 添加一个截图文件夹",
        "[ok] 知识库: 可写入:/Users/me/Vault",
        "[info] 「照片」图库: 今天还没有新截屏",
        "[warn] 监听文件夹: 1 个目录当前访问不到 → 确认这些目录还在",
        "[skip] 分类引擎: 跳过",
        "[odd] 本机工作区: /Users/me/.veskshots",
      ].join("\n"),
    );
    writeText.mockImplementation(() => Promise.reject(new Error("denied")));
    fireEvent.click(button("复制结果"));
    await act(() => settle());
    expect(screen.getAllByRole("listitem")).toHaveLength(ITEMS.length);
  });

  it.each([
    [
      "success",
      (p: ReturnType<typeof deferred<string>>) => p.resolve("/Users/me/Desktop/VeskOS-诊断-x.txt"),
      "✓ 已导出到 /Users/me/Desktop/VeskOS-诊断-x.txt(key 已打码,发 issue 前可自己通读一遍)",
      "text-ok",
    ],
    [
      "failure",
      (p: ReturnType<typeof deferred<string>>) => p.reject("写 /Users/me/Desktop/x.txt 失败:No such file"),
      "✕ 写 /Users/me/Desktop/x.txt 失败:No such file",
      "text-danger",
    ],
  ])("exports the file and shows the %s", async (_name, settleExport, text, colour) => {
    await mount();
    fake.handlers.export_diagnostics = () => "/old.txt";
    fireEvent.click(button("导出诊断文件"));
    await act(() => settle());
    expect(screen.getByText(/已导出到 \/old.txt/)).toBeTruthy();

    const answer = deferred<string>();
    fake.handlers.export_diagnostics = () => answer.promise;
    fireEvent.click(button("导出诊断文件"));
    expect(screen.queryByText(/已导出到/)).toBeNull();
    expect(button("导出中…").disabled).toBe(true);
    await act(async () => {
      settleExport(answer);
      await settle();
    });
    const shown = screen.getByText(text);
    expect(shown.className).toContain(colour);
    expect(button("导出诊断文件").disabled).toBe(false);
    expect(fake.callsOf("export_diagnostics")).toEqual([{}, {}]);
  });
});
