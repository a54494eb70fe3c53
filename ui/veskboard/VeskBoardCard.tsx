import { useEffect, useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import { useBoardLoad } from "./useBoardLoad";
import { allTopics, openCount, runProblem, statusText } from "./model";

const POLL_MS = 120_000;

/** The board: loaded on mount, every two minutes and when the window gains focus while shown. */
function useCardBoard() {
  const { board, error, load } = useBoardLoad();
  useEffect(() => {
    load();
    const timer = setInterval(load, POLL_MS);
    const onFocus = () => {
      if (document.visibilityState === "visible") load();
    };
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [load]);
  return { board, error };
}

/** The home card of the task board: open items, topics, where to go on, and the run state. */
export function VeskBoardCard() {
  const { board, error } = useCardBoard();
  const [openError, setOpenError] = useState<string | null>(null);
  const topics = board ? allTopics(board) : [];
  const open = topics.reduce((n, t) => n + openCount(t.topic.items), 0);
  const pending = topics.filter((t) => openCount(t.topic.items) > 0);
  const next = pending[0];
  return (
    <button
      type="button"
      title="打开Vesk总管"
      className="glass-frost flex h-full w-full flex-col rounded-3xl p-3 text-left transition-transform hover:-translate-y-0.5"
      onClick={() => invoke("open_vesk_manager").catch((e) => setOpenError(errorText(e)))}
      data-testid="vesk-board-card"
    >
      <div className="flex w-full items-center gap-2">
        <span className="flex h-6 w-6 items-center justify-center rounded-lg bg-gradient-to-br from-butter to-peach text-[13px]">
          🧺
        </span>
        <span className="flex flex-col leading-tight">
          <span className="text-[9.5px] uppercase tracking-wider text-ink-muted">agent</span>
          <span className="text-[13px] font-semibold text-ink">Vesk总管</span>
        </span>
        <span className="flex-1" />
        <span className="text-[11px] text-ink-muted">按话题处理 →</span>
      </div>
      {openError !== null && <div className="mt-1 text-[12px] text-danger">{openError}</div>}
      {error !== null ? (
        <div className="mt-2 text-[12px] text-danger" data-testid="vesk-card-error">
          {error}
        </div>
      ) : !board ? (
        <div className="mt-2 text-[12px] text-ink-muted">读取中…</div>
      ) : (
        <>
          <div className="mt-1.5 flex items-baseline gap-1" data-testid="vesk-card-body">
            <span className="text-[26px] font-semibold tabular-nums text-ink">{open}</span>
            <span className="text-[12px] text-ink-soft">
              条没处理 · {pending.length} 个话题
            </span>
          </div>
          {next && (
            <div className="truncate text-[12px] text-ink-soft">
              接着处理:{next.topic.name} · {next.group}
            </div>
          )}
          <span className="flex-1" />
          <div className="truncate text-[11px] text-ink-muted" data-testid="vesk-card-status">
            {statusText(board, true)}
            {runProblem(board) && <span className="text-warn"> · 上次整理有问题,点开看</span>}
          </div>
        </>
      )}
    </button>
  );
}
