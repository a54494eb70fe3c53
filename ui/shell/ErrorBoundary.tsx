import { Component, useState, type ErrorInfo, type ReactNode } from "react";
import { DragStrip } from "../kit/drag";

export const CRASH_KEY = "veskos-last-crash";

function errorName(e: unknown): string {
  const name = e instanceof Error || (e && typeof e === "object") ? (e as { name?: unknown }).name : undefined;
  return typeof name === "string" && name !== "" ? name : "Error";
}

function errorMessage(e: unknown): string {
  const msg = e && typeof e === "object" ? (e as { message?: unknown }).message : undefined;
  return typeof msg === "string" ? msg : String(e);
}

function errorStack(e: unknown): string {
  const stack = e && typeof e === "object" ? (e as { stack?: unknown }).stack : undefined;
  return typeof stack === "string" ? stack : "";
}

/** The error block's text: name, message, an empty line and the stack. */
export function errorBlock(e: unknown): string {
  return `${errorName(e)}: ${errorMessage(e)}\n\n${errorStack(e)}`;
}

/** The text the copy button puts on the clipboard. */
export function crashReport(e: unknown, now: Date = new Date()): string {
  return [
    "VeskOS 前端崩溃报告",
    "时间: " + now.toISOString(),
    "页面: " + window.location.href,
    "UA: " + navigator.userAgent,
    "",
    `${errorName(e)}: ${errorMessage(e)}`,
    "",
    errorStack(e) || "(无堆栈)",
  ].join("\n");
}

export function storeCrash(e: unknown, componentStack: string | null | undefined, now: Date = new Date()): void {
  const record = {
    at: now.toISOString(),
    message: errorMessage(e),
    stack: errorStack(e),
    componentStack: componentStack ?? "",
  };
  try {
    window.localStorage.setItem(CRASH_KEY, JSON.stringify(record));
  } catch {
    // A crash record that cannot be stored is not worth a second failure.
  }
}

function ErrorPage({ error }: { error: unknown }) {
  const [copied, setCopied] = useState(false);
  const copy = () => {
    const done = (ok: boolean) => setCopied(ok);
    try {
      navigator.clipboard.writeText(crashReport(error)).then(
        () => done(true),
        () => done(false),
      );
    } catch {
      done(false);
    }
  };
  return (
    <div className="flex min-h-full items-center justify-center p-6">
      <DragStrip />
      <div className="w-[560px] max-w-full rounded-3xl bg-surface p-7 shadow-soft-lg">
        <h1 className="text-[17px] font-semibold text-ink">这一页出错了</h1>
        <p className="mt-2 text-[12.5px] leading-relaxed text-ink-soft">
          界面没能画出来。下面是真实的错误信息,复制后发给作者,基本一眼能定位。
        </p>
        <pre
          data-testid="error-block"
          className="mt-4 max-h-[220px] overflow-auto whitespace-pre-wrap break-all rounded-xl bg-canvas p-3 font-mono text-[11px] text-danger select-text"
        >
          {errorBlock(error)}
        </pre>
        <div className="mt-5 grid grid-cols-2 gap-3">
          <button
            type="button"
            className="rounded-full bg-surface-dim py-2 text-[12.5px] font-medium text-ink"
            onClick={copy}
          >
            {copied ? "已复制" : "复制错误"}
          </button>
          <button
            type="button"
            className="rounded-full bg-ink py-2 text-[12.5px] font-medium text-white"
            onClick={() => window.location.reload()}
          >
            回首页
          </button>
        </div>
      </div>
    </div>
  );
}

interface State {
  caught: boolean;
  error: unknown;
}

/** Replaces a root view that fails to render by the error page, until the page reloads. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { caught: false, error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { caught: true, error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[ErrorBoundary]", error, info.componentStack);
    storeCrash(error, info.componentStack);
  }

  render(): ReactNode {
    return this.state.caught ? <ErrorPage error={this.state.error} /> : this.props.children;
  }
}
