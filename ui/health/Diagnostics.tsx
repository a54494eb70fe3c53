import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { HealthItem } from "../kit/commands";

const DOT: Record<string, string> = {
  ok: "bg-ok",
  info: "bg-ink-muted",
  warn: "bg-warn",
  fail: "bg-danger",
};
const PALE_DOT = "bg-pebble";

/** The dot colour class of a status; "skip" and anything unknown are pale grey. */
export function dotClass(status: string): string {
  return Object.prototype.hasOwnProperty.call(DOT, status) ? DOT[status] : PALE_DOT;
}

/** One item as a line of the diagnostics report. */
export function itemLine(item: HealthItem): string {
  return `[${item.status}] ${item.title}: ${item.detail}${item.fix != null ? ` → ${item.fix}` : ""}`;
}

/** The check results as copied to the clipboard. */
export function resultsText(items: HealthItem[]): string {
  return ["VeskOS 链路诊断", ...items.map(itemLine)].join("\n");
}

export interface HealthListProps {
  items: HealthItem[];
  loading: boolean;
  error: string | null;
}

/** The check-item list; the onboarding wizard's last step shows it too. */
export function HealthList({ items, loading, error }: HealthListProps) {
  if (loading) return <div className="text-[11px] text-ink-muted">正在检查链路…</div>;
  if (error !== null)
    return <div className="text-[11px] text-danger wrap-anywhere select-text">{"✕ 链路检查没跑成:" + error}</div>;
  return (
    <ul className="flex flex-col gap-2.5">
      {items.map((item) => (
        <li key={item.key} className="flex items-start gap-2.5">
          <span
            data-testid={`dot-${item.key}`}
            className={`mt-[5px] h-2 w-2 shrink-0 rounded-full ${dotClass(item.status)}`}
          />
          <div className="min-w-0 flex-1">
            <div className="text-[12.5px] font-medium text-ink">{item.title}</div>
            <div className="text-[11px] text-ink-soft wrap-anywhere select-text">{item.detail}</div>
            {item.fix != null && (
              <div className="text-[11px] text-ink-muted wrap-anywhere select-text">{"→ " + item.fix}</div>
            )}
          </div>
        </li>
      ))}
    </ul>
  );
}

const BUTTON = "shrink-0 rounded-full bg-surface px-2.5 py-1 text-[11px] text-ink shadow-soft disabled:opacity-50";

type ExportMessage = { ok: boolean; text: string };

/** The settings dialog's diagnostics section: live check, copy as text, export to a file. */
export function Diagnostics() {
  const [items, setItems] = useState<HealthItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);
  const [message, setMessage] = useState<ExportMessage | null>(null);
  // Only the latest run may fill the list, and nothing after unmount.
  const run = useRef(0);

  const check = useCallback(() => {
    const mine = ++run.current;
    setLoading(true);
    setError(null);
    invoke("health_check").then(
      (answer) => {
        if (run.current !== mine) return;
        setItems(answer);
        setLoading(false);
      },
      (e: unknown) => {
        if (run.current !== mine) return;
        setItems([]);
        setError(errorText(e));
        setLoading(false);
      },
    );
  }, []);

  useEffect(() => {
    check();
    return () => {
      run.current++;
    };
  }, [check]);

  const copy = () => {
    const text = resultsText(items);
    try {
      navigator.clipboard?.writeText(text).catch(() => {});
    } catch {
      // The results stay on screen; a refused clipboard changes nothing.
    }
  };

  const exportFile = () => {
    setMessage(null);
    setExporting(true);
    invoke("export_diagnostics").then(
      (path) => {
        setMessage({ ok: true, text: "已导出到 " + path + "(key 已打码,发 issue 前可自己通读一遍)" });
        setExporting(false);
      },
      (e: unknown) => {
        setMessage({ ok: false, text: errorText(e) });
        setExporting(false);
      },
    );
  };

  return (
    <div className="flex flex-col gap-3">
      <HealthList items={items} loading={loading} error={error} />
      <div className="flex flex-wrap items-center gap-2">
        <button type="button" className={BUTTON} disabled={loading} onClick={check}>
          {loading ? "检查中…" : "重新检查"}
        </button>
        <button type="button" className={BUTTON} disabled={loading || items.length === 0} onClick={copy}>
          复制结果
        </button>
        <button type="button" className={BUTTON} disabled={exporting} onClick={exportFile}>
          {exporting ? "导出中…" : "导出诊断文件"}
        </button>
      </div>
      {message !== null && (
        <div className={`text-[11px] wrap-anywhere select-text ${message.ok ? "text-ok" : "text-danger"}`}>
          {(message.ok ? "✓ " : "✕ ") + message.text}
        </div>
      )}
    </div>
  );
}
