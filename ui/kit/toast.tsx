import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { emitPageEvent, onPageEvent } from "./events";
import { Line } from "./icons";

export type ToastKind = "accept" | "change" | "delete" | "undo";
export type ToastStyle = "ink" | "vivid";

export interface ToastRecord {
  id: number;
  message: string;
  kind: ToastKind;
}

export const TOAST_STYLE_KEY = "veskos.toastStyle";
export const TOAST_LIFE_MS = 1500;

// A style whose write failed still holds for the rest of this page.
let unsavedStyle: ToastStyle | null = null;

export function readToastStyle(): ToastStyle {
  if (unsavedStyle) return unsavedStyle;
  try {
    return window.localStorage.getItem(TOAST_STYLE_KEY) === "vivid" ? "vivid" : "ink";
  } catch {
    return "ink";
  }
}

export function writeToastStyle(style: ToastStyle): void {
  try {
    window.localStorage.setItem(TOAST_STYLE_KEY, style);
    unsavedStyle = null;
  } catch {
    unsavedStyle = style;
  }
  emitPageEvent("veskos:toast-style");
}

/** The current toast style and its setter; instances in one window follow each other. */
export function useToastStyle(): [ToastStyle, (style: ToastStyle) => void] {
  const [style, setStyle] = useState<ToastStyle>(readToastStyle);
  useEffect(() => onPageEvent("veskos:toast-style", () => setStyle(readToastStyle())), []);
  const set = useCallback((next: ToastStyle) => {
    setStyle(next);
    writeToastStyle(next);
  }, []);
  return [style, set];
}

const INK_BG = "rgba(26, 26, 26, 0.9)";

const LOOK: Record<ToastKind, { ink: string; vivid: string; stroke: number; shapes: readonly string[] }> = {
  accept: { ink: "#6fd29c", vivid: "oklch(69.6% 0.17 162.48 / 0.95)", stroke: 1.8, shapes: ["M3.5 8.5l3 3 6-7"] },
  change: { ink: "#7fb0ff", vivid: "rgba(31, 111, 235, 0.95)", stroke: 1.6, shapes: ["M3 8h10M9 4l4 4-4 4"] },
  delete: {
    ink: "#ff8f84",
    vivid: "oklch(63.7% 0.237 25.331 / 0.95)",
    stroke: 1.4,
    shapes: ["M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5M7 7v4M9 7v4"],
  },
  undo: {
    ink: "rgba(255, 255, 255, 0.6)",
    vivid: "oklch(44.6% 0.043 257.281 / 0.95)",
    stroke: 1.5,
    shapes: ["M6 3.5L2.5 7 6 10.5M3 7h6.5a3.5 3.5 0 0 1 0 7H8"],
  },
};

/** How one toast is drawn: its background and icon colour. */
export function toastColors(kind: ToastKind, style: ToastStyle): { background: string; icon: string } {
  const look = LOOK[kind];
  return style === "vivid" ? { background: look.vivid, icon: "#fff" } : { background: INK_BG, icon: look.ink };
}

export function Toast({ toast, style }: { toast: ToastRecord; style: ToastStyle }) {
  const { background, icon } = toastColors(toast.kind, style);
  const look = LOOK[toast.kind];
  const box: CSSProperties = { background, boxShadow: "0 8px 24px rgba(26,26,26,0.22)" };
  return (
    <div
      role="status"
      data-kind={toast.kind}
      data-style={style}
      className="animate-toast flex items-center gap-2 whitespace-nowrap rounded-full py-2 pl-3 pr-4 text-[12.5px] font-medium text-white backdrop-blur-md"
      style={box}
    >
      <Line
        shapes={look.shapes}
        box={16}
        stroke={look.stroke}
        className="h-[13px] w-[13px]"
        style={{ color: icon }}
      />
      <span>{toast.message}</span>
    </div>
  );
}

/** The shown toasts, newest last, at the top right of the window. */
export function ToastStack({ toasts }: { toasts: ToastRecord[] }) {
  const [style] = useToastStyle();
  return (
    <div className="pointer-events-none fixed right-6 top-6 z-[60] flex flex-col items-end gap-2">
      {toasts.map((t) => (
        <Toast key={t.id} toast={t} style={style} />
      ))}
    </div>
  );
}

/** A list of toasts numbered from a counter; each leaves 1500 ms after it was added. */
export function useToastQueue(): { toasts: ToastRecord[]; push: (message: string, kind: ToastKind) => void } {
  const [toasts, setToasts] = useState<ToastRecord[]>([]);
  const counter = useRef(0);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const live = timers.current;
    return () => {
      live.forEach(clearTimeout);
      live.clear();
    };
  }, []);
  const push = useCallback((message: string, kind: ToastKind) => {
    const id = ++counter.current;
    setToasts((list) => [...list, { id, message, kind }]);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setToasts((list) => list.filter((t) => t.id !== id));
    }, TOAST_LIFE_MS);
    timers.current.add(timer);
  }, []);
  return { toasts, push };
}
