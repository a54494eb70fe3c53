import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../kit/bridge";
import type { KeyState } from "./slots";
import { keyErrorHint } from "./keyErrorHint";

export interface KeyRowProps {
  name: string;
  state: KeyState;
  tail: string;
  source: string;
  /** Labels of the slots (or uses) that need this key. */
  labels: string[];
  /** Replaces the state line while the row's status is being read or could not be read. */
  statusLine?: { text: string; error: boolean };
  placeholder: string;
  value: string;
  onChange: (key: string) => void;
  /** Tests a key; resolves with the service's verdict, rejects with its error. */
  onTest: (key: string) => Promise<string>;
  note?: ReactNode;
}

const DOT: Record<KeyState, string> = { ok: "bg-ok", missing: "bg-danger", idle: "bg-ink-muted/50" };

const SMALL_BUTTON = "shrink-0 rounded-full px-2.5 py-1 text-[11px] disabled:opacity-50";

export function KeyRow(p: KeyRowProps) {
  const [editing, setEditing] = useState(false);
  const [keyAtOpen, setKeyAtOpen] = useState("");
  const [result, setResult] = useState<string | null>(null);
  const [testing, setTesting] = useState(false);
  // A test answer counts only for the key it tested and only while the row is shown.
  const round = useRef(0);
  useEffect(() => () => void round.current++, []);

  const open = () => {
    setKeyAtOpen(p.value);
    setEditing(true);
  };
  const type = (text: string) => {
    round.current++;
    setResult(null);
    setTesting(false);
    p.onChange(text.trim());
  };
  const cancel = () => {
    round.current++;
    setResult(null);
    setTesting(false);
    p.onChange(keyAtOpen);
    setEditing(false);
  };
  const test = async () => {
    const mine = ++round.current;
    setTesting(true);
    setResult(null);
    let text: string;
    try {
      text = "✓ " + (await p.onTest(p.value));
    } catch (e) {
      text = "✕ " + keyErrorHint(errorText(e));
    }
    if (round.current !== mine) return;
    setResult(text);
    setTesting(false);
  };

  const state = p.statusLine ? (
    <span className={p.statusLine.error ? "text-danger select-text" : ""}>{p.statusLine.text}</span>
  ) : p.state === "ok" ? (
    <>
      <span className="font-mono">…{p.tail}</span>
      <span>{p.source}</span>
    </>
  ) : (
    <span>
      {"没填 · " + p.labels.join("、") + (p.state === "missing" ? "用不了" : "没填")}
    </span>
  );

  return (
    <div className="rounded-xl bg-pebble/25 px-3 py-2.5" data-testid={`key-row-${p.name}`}>
      <div className="flex items-center gap-2">
        <span className="shrink-0 text-[12.5px] font-medium text-ink">{p.name}</span>
        <span className={`h-1.5 w-1.5 shrink-0 rounded-full ${DOT[p.state]}`} data-state={p.state} />
        <span className="flex min-w-0 flex-1 items-center gap-1.5 truncate text-[11px] text-ink-muted">{state}</span>
        {p.state === "ok" && !p.statusLine && p.labels.length > 0 && (
          <span className="shrink-0 rounded-full bg-surface-dim px-2 py-0.5 text-[10px] text-ink-soft">
            {p.labels.join(" · ")}
          </span>
        )}
        {!editing && (
          <button type="button" className={`${SMALL_BUTTON} bg-surface text-ink shadow-soft`} onClick={open}>
            {p.state === "ok" ? "更换" : "填写"}
          </button>
        )}
      </div>
      {editing && (
        <div className="mt-2 flex items-center gap-1.5">
          <input
            type="password"
            autoFocus
            autoComplete="off"
            spellCheck={false}
            value={p.value}
            placeholder={p.placeholder}
            onChange={(e) => type(e.target.value)}
            className="min-w-0 flex-1 rounded-lg bg-surface px-2.5 py-1.5 font-mono text-[11.5px] text-ink outline-none placeholder:text-ink-muted focus:ring-2 focus:ring-ink/15"
          />
          <button
            type="button"
            className={`${SMALL_BUTTON} bg-surface text-ink shadow-soft`}
            disabled={testing || p.value === ""}
            onClick={() => void test()}
          >
            {testing ? "…" : "测一下"}
          </button>
          <button type="button" className={`${SMALL_BUTTON} text-ink-soft hover:bg-pebble/50`} onClick={cancel}>
            取消
          </button>
          <button type="button" className={`${SMALL_BUTTON} bg-ink font-medium text-white`} onClick={() => setEditing(false)}>
            完成
          </button>
        </div>
      )}
      {result !== null && (
        <div className={`mt-1.5 text-[11px] select-text ${result.startsWith("✓") ? "text-ok" : "text-danger"}`}>
          {result}
        </div>
      )}
      {p.note !== undefined && p.note !== null && p.note !== "" && (
        <div className="mt-1.5 text-[10.5px] text-warn">{p.note}</div>
      )}
    </div>
  );
}
