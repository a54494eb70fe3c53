import { useRef, useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { DismissBatchButtonProps } from "../shell/hosted";
import { useTimers } from "./useTimers";

/** How long the undo pill stays after a batch is hidden. */
export const UNDO_WINDOW_MS = 5000;

/** A widget header's "hide everything shown" button, with a short undo. */
export function DismissBatchButton({ uuids, label, onDismissed, onUndo }: DismissBatchButtonProps) {
  const [working, setWorking] = useState(false);
  const [undo, setUndo] = useState<string[] | null>(null);
  const { alive, later, cancel } = useTimers();
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const dismiss = async () => {
    if (working || uuids.length === 0) return;
    const batch = [...uuids];
    setWorking(true);
    try {
      await invoke("dismiss_batch", { uuids: batch });
      onDismissed();
      if (!alive.current) return;
      setUndo(batch);
      cancel(timer.current);
      timer.current = later(() => setUndo(null), UNDO_WINDOW_MS);
    } catch (e) {
      console.error("[dismiss_batch]", errorText(e));
    } finally {
      if (alive.current) setWorking(false);
    }
  };

  const restore = async () => {
    const batch = undo ?? [];
    cancel(timer.current);
    setUndo(null);
    try {
      await invoke("undismiss_batch", { uuids: batch });
      onUndo?.();
    } catch (e) {
      console.error("[undismiss_batch]", errorText(e));
    }
  };

  if (uuids.length === 0 && undo === null) return null;
  return (
    <span className="relative inline-flex items-center">
      {uuids.length > 0 && (
        <button
          type="button"
          title={`清空整个「${label}」(本批) · 5 秒内可撤销`}
          className="h-5 w-5 rounded-full text-[11px] text-ink-muted opacity-0 transition-opacity group-hover:opacity-100 hover:bg-pebble/60 hover:text-ink focus:opacity-100"
          onClick={(e) => {
            e.stopPropagation();
            void dismiss();
          }}
        >
          {working ? "…" : "✕"}
        </button>
      )}
      {undo !== null && (
        <span className="ml-1 inline-flex items-center gap-1.5 whitespace-nowrap rounded-full bg-ink px-2.5 py-0.5 text-[11px] text-white">
          已清空 {undo.length} 条
          <button
            type="button"
            className="font-medium text-white/90 underline-offset-2 hover:underline"
            onClick={(e) => {
              e.stopPropagation();
              void restore();
            }}
          >
            ↩ 撤销
          </button>
        </span>
      )}
    </span>
  );
}
