// The board's background research: the research-everything button with its
// live count, and the banners that tell how a batch started and ended.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { AutoResearchStatus } from "../shell/hosted";
import { signalNeedKey } from "../research/signals";
import { useTimers } from "./useTimers";

export const BOARD_STATUS_POLL_MS = 3000;
export const FINISHED_BANNER_MS = 10_000;
export const STARTED_BANNER_MS = 8000;
export const NOTHING_BANNER_MS = 5000;
export const FAILED_BANNER_MS = 5000;

const IDLE: AutoResearchStatus = { running: false, total: 0, done: 0, failed: 0 };

export function finishedBanner(s: AutoResearchStatus): string {
  return `✨ 研究完成 · 成功 ${s.done} / 失败 ${s.failed} · 总 ${s.total} 条 · 飞书已通知`;
}

export function startedBanner(queued: number): string {
  return `✨ 已启动后台研究 · 共 ${queued} 条 · 每条约 30 秒 · 按钮上有实时进度`;
}

export const NOTHING_TO_RESEARCH = "没有需要研究的 todo · 都研究过了 / 或者没有 cat=tool 的截图";

/** The status (polled while the board is shown), the banner and the start action. */
export function useBoardResearch(onStarted: () => void) {
  const [status, setStatus] = useState<AutoResearchStatus>(IDLE);
  const [starting, setStarting] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const { alive, later, cancel } = useTimers();
  const bannerTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const last = useRef<AutoResearchStatus>(IDLE);

  const show = useCallback(
    (text: string, ms: number) => {
      cancel(bannerTimer.current);
      setBanner(text);
      bannerTimer.current = later(() => setBanner(null), ms);
    },
    [later, cancel],
  );

  const refresh = useCallback(() => {
    invoke("get_auto_research_status").then(
      (next) => {
        if (!alive.current) return;
        if (last.current.running && !next.running && next.total > 0) show(finishedBanner(next), FINISHED_BANNER_MS);
        last.current = next;
        setStatus(next);
      },
      () => {},
    );
  }, [show]);

  useEffect(() => {
    refresh();
    const t = setInterval(refresh, BOARD_STATUS_POLL_MS);
    return () => clearInterval(t);
  }, [refresh]);

  const start = async () => {
    setStarting(true);
    try {
      const { queued } = await invoke("auto_research_all");
      if (!alive.current) return;
      if (queued > 0) {
        show(startedBanner(queued), STARTED_BANNER_MS);
        // A batch has started: a quick batch that ends before the next poll is
        // still seen ending.
        const started = { running: true, total: queued, done: 0, failed: 0 };
        last.current = started;
        setStatus(started);
        refresh();
      } else {
        show(NOTHING_TO_RESEARCH, NOTHING_BANNER_MS);
      }
      onStarted();
    } catch (e) {
      if (!alive.current) return;
      if (!signalNeedKey(e)) show("启动研究失败:" + errorText(e), FAILED_BANNER_MS);
    } finally {
      if (alive.current) setStarting(false);
    }
  };

  const dismiss = () => {
    cancel(bannerTimer.current);
    setBanner(null);
  };

  return { status, starting, banner, start, dismiss };
}

const BTN = "rounded-full px-3 py-1.5 text-[12.5px] font-medium disabled:opacity-50";

export function ResearchAllButton({
  status,
  starting,
  onStart,
}: {
  status: AutoResearchStatus;
  starting: boolean;
  onStart: () => void;
}) {
  const label = status.running
    ? `✨ ${status.done + status.failed}/${status.total}`
    : starting
      ? "…"
      : "✨ 全部研究";
  const title = status.running
    ? "后台研究中 · 每条约 30 秒 · 跑完飞书通知"
    : "对所有 cat=tool 且未生成 .plans 的截图批量跑 research_one,后台异步,跑完飞书通知";
  return (
    <button
      type="button"
      data-testid="research-all"
      title={title}
      className={`${BTN} bg-mint text-ink`}
      disabled={starting || status.running}
      onClick={onStart}
    >
      {label}
    </button>
  );
}

export function ResearchBanner({ text, onClose }: { text: string; onClose: () => void }) {
  return (
    <div
      className="mx-auto mt-4 flex max-w-[640px] items-center gap-3 rounded-2xl bg-mint px-4 py-2.5 text-[13px] text-ink"
      data-testid="research-banner"
    >
      <span className="flex-1 select-text">{text}</span>
      <button type="button" className="px-1 text-ink-muted hover:text-ink" onClick={onClose}>
        ✕
      </button>
    </div>
  );
}
