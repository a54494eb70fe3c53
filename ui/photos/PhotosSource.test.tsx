import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installBridge, settle } from "../test/fakeBridge";
import { photosHint, photosLabel } from "./access";
import { PhotosAccessBadge, PhotosAccessInline, PhotosSource } from "./PhotosSource";

const FULL = "系统设置 › 隐私与安全性 › 照片 里把 VeskOS 改成「完全访问」";
const REPAIR = "照片组件异常 —— 重装 VeskOS 可修复;在那之前可以先用「监听文件夹」";
const NOTE = "只读取截屏,原图导出到本机缓存后处理;不需要「完全磁盘访问」";

describe("Photos access labels", () => {
  it.each([
    ["authorized", "已授权", null],
    ["limited", "已授权(仅选定照片)", FULL],
    ["not-determined", "未授权", null],
    ["denied", "已拒绝", FULL],
    ["restricted", "受限", "受限通常来自 MDM 或屏幕使用时间,需要设备管理者放开"],
    ["unavailable", "组件缺失", REPAIR],
    ["unknown", "未知", null],
    ["", "检查中…", null],
    ["error: helper exit 1", "error: helper exit 1", REPAIR],
    ["sideways", "sideways", null],
  ])("status %o reads %s", (auth, label, hint) => {
    expect(photosLabel(auth)).toBe(label);
    expect(photosHint(auth)).toBe(hint);
  });
});

describe("Photos source control", () => {
  it("unchecked it shows only the checkbox and the note and reads no status", async () => {
    const fake = installBridge({ photos_auth_status: () => ({ status: "authorized" }) });
    const onChange = vi.fn();
    render(<PhotosSource enabled={false} onChange={onChange} />);
    await act(() => settle());
    expect(screen.getByText(NOTE)).toBeTruthy();
    expect(screen.queryByTestId("photos-access-row")).toBeNull();
    expect(fake.calls).toEqual([]);
    fireEvent.click(screen.getByRole("checkbox"));
    expect(onChange).toHaveBeenCalledWith(true);
  });

  it("asks for access, waits, and shows the answered status; focus reads it again", async () => {
    // The system prompt stays open until the test answers it.
    let answer!: (r: { status: string }) => void;
    let status = "not-determined";
    const fake = installBridge({
      photos_auth_status: () => ({ status }),
      photos_request_auth: () => new Promise((resolve) => (answer = resolve)),
    });
    render(<PhotosSource enabled onChange={() => {}} />);
    expect(screen.getByText("检查中…")).toBeTruthy();
    const button = (await screen.findByText("连接照片图库")) as HTMLButtonElement;
    expect(screen.getByText("未授权")).toBeTruthy();

    fireEvent.click(button);
    expect(screen.getByText("等待系统授权…").hasAttribute("disabled")).toBe(true);
    answer({ status: "authorized" });
    await waitFor(() => expect(screen.getByText("已授权").dataset.ok).toBe("true"));
    expect(screen.queryByText("连接照片图库")).toBeNull();

    status = "limited";
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(screen.getByText("已授权(仅选定照片)").dataset.ok).toBe("false"));
    expect(screen.getByText(FULL)).toBeTruthy();
    expect(fake.callsOf("photos_auth_status")).toHaveLength(2);
  });

  it("a failing status read counts as unavailable; a failing request changes nothing but the button", async () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = installBridge({
      photos_auth_status: () => {
        throw "bridge gone";
      },
    });
    const { unmount } = render(<PhotosSource enabled onChange={() => {}} />);
    await waitFor(() => expect(screen.getByText("组件缺失")).toBeTruthy());
    expect(screen.getByText(REPAIR)).toBeTruthy();
    unmount();

    fake.handlers.photos_auth_status = () => ({ status: "not-determined" });
    fake.handlers.photos_request_auth = () => {
      throw "spawn failed";
    };
    render(<PhotosSource enabled onChange={() => {}} />);
    fireEvent.click(await screen.findByText("连接照片图库"));
    await waitFor(() => expect(screen.getByText("连接照片图库").hasAttribute("disabled")).toBe(false));
    expect(screen.getByText("未授权")).toBeTruthy();
    expect(log).toHaveBeenCalledWith("[photos_request_auth]", "spawn failed");
  });
});

describe("onboarding Photos line and badge", () => {
  it.each([
    ["authorized", "✓ 已授权,可以读到你的截图了", false],
    ["not-determined", "允许访问照片", false],
    ["limited", null, true],
    ["error: helper exit 1", null, true],
  ])("status %o: line %o, badge %o", async (status, line, badge) => {
    installBridge({ photos_auth_status: () => ({ status }) });
    render(
      <>
        <div data-testid="line">
          <PhotosAccessInline />
        </div>
        <PhotosAccessBadge />
      </>,
    );
    expect(screen.getByTestId("line").textContent).toBe("检查中…");
    await act(() => settle());
    expect(screen.getByTestId("line").textContent).toBe(line ?? "");
    expect(screen.queryByText("?") !== null).toBe(badge);
    if (!badge) return;
    const button = screen.getByRole("button", { name: photosLabel(status) });
    expect(button.getAttribute("title")).toBe(photosLabel(status));
    fireEvent.click(button);
    const panel = screen.getByRole("note");
    expect(panel.textContent).toBe(photosLabel(status) + photosHint(status));
    expect(panel.firstElementChild!.className).toContain("text-danger");
    fireEvent.click(button);
    expect(screen.queryByRole("note")).toBeNull();
  });

  it("the wizard's button asks for access and the line follows the answer", async () => {
    const fake = installBridge({
      photos_auth_status: () => ({ status: "not-determined" }),
      photos_request_auth: () => ({ status: "authorized" }),
    });
    render(<PhotosAccessInline />);
    fireEvent.click(await screen.findByText("允许访问照片"));
    await screen.findByText("✓ 已授权,可以读到你的截图了");
    expect(fake.callsOf("photos_request_auth")).toHaveLength(1);
  });
});
