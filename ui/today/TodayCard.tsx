import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { TodaySummary } from "../shell/appState";
import { hosted, type AutoResearchStatus } from "../shell/hosted";

export const SCAN_POLL_MS = 3000;
export const FINISHED_BANNER_MS = 8000;

const IDLE: AutoResearchStatus = { running: false, total: 0, done: 0, failed: 0 };

/** Screenshots still to sort: the day's count less those already marked as noise. */
export function pendingOf(today: TodaySummary | null): { pending: number | undefined; noise: number } {
  if (!today) return { pending: undefined, noise: 0 };
  const count = today.count ?? 0;
  const noise = Math.min(today.noise ?? 0, count);
  return { pending: count - noise, noise };
}

export interface TodayCardProps {
  todayShots: TodaySummary | null;
  refreshing: boolean;
  onRefresh: () => void;
  onEnter: () => void;
}

interface ScanState {
  running: boolean;
  lastError: string | null;
}

/** Polls the quick scan; when a scan it knew of has ended, asks for a fresh count once. */
function useQuickScan(onRefresh: () => void): [ScanState, () => void] {
  const [scan, setScan] = useState<ScanState>({ running: false, lastError: null });
  const running = useRef(false);
  const refresh = useRef(onRefresh);
  refresh.current = onRefresh;
  // A poll sent before a scan was started says nothing about that scan.
  const started = useRef(0);

  useEffect(() => {
    let live = true;
    const poll = () => {
      const startedBefore = started.current;
      invoke("get_quick_scan_status").then(
        (s) => {
          if (!live || started.current !== startedBefore) return;
          const lastError = s?.last_error ?? null;
          const now = s?.running === true;
          if (running.current && !now) refresh.current();
          running.current = now;
          setScan({ running: now, lastError });
        },
        () => {},
      );
    };
    poll();
    const timer = setInterval(poll, SCAN_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  const start = () => {
    if (running.current) return;
    invoke("quick_scan_today").then(
      () => {
        started.current++;
        running.current = true;
        setScan((s) => ({ ...s, running: true }));
      },
      (e) => console.error("[quick_scan]", errorText(e)),
    );
  };
  return [scan, start];
}

/** The shared automatic-research status, and the finished banner seen by this card. */
function useAutoResearch(): [AutoResearchStatus, AutoResearchStatus | null] {
  const [status, setStatus] = useState<AutoResearchStatus>(IDLE);
  const [finished, setFinished] = useState<AutoResearchStatus | null>(null);
  const last = useRef<AutoResearchStatus>(IDLE);
  useEffect(() => {
    const store = hosted.autoResearch;
    if (!store) return;
    return store.subscribe((next) => {
      if (last.current.running && !next.running && next.total > 0) setFinished(next);
      last.current = next;
      setStatus(next);
    });
  }, []);
  useEffect(() => {
    if (!finished) return;
    const t = setTimeout(() => setFinished(null), FINISHED_BANNER_MS);
    return () => clearTimeout(t);
  }, [finished]);
  return [status, finished];
}

function Lines({ head, body, clamp }: { head: ReactNode; body: ReactNode; clamp: string }) {
  return (
    <>
      <div className="text-[20px] font-semibold leading-tight text-ink">{head}</div>
      <div className={`mt-1 break-all text-[12px] leading-snug text-ink-soft ${clamp}`}>{body}</div>
    </>
  );
}

function MainArea({ today }: { today: TodaySummary | null }) {
  const { pending, noise } = pendingOf(today);
  if (pending === undefined) return <Lines head="—" body="点右下 ↻ 扫描" clamp="" />;
  if (pending > 0) {
    const total = today?.total;
    return (
      <>
        <div className="flex items-baseline gap-1 text-ink">
          <span className="font-logo text-[34px] leading-none tabular-nums">{pending}</span>
          <span className="text-[13px] font-medium">张</span>
        </div>
        <div className="mt-1 text-[12px] text-ink-soft">今天的新截屏待整理</div>
        {noise > 0 && <div className="text-[11px] text-ink-muted">另有 {noise} 张无关待确认删除</div>}
        {typeof total === "number" && total > pending && <div className="text-[11px] text-ink-muted">今天共 {total}</div>}
      </>
    );
  }
  if (noise > 0) return <Lines head="全部分好了" body={`${noise} 张无关截图等你确认删除`} clamp="" />;
  if (today?.error) return <Lines head="读不到截图" body={today.error} clamp="line-clamp-3" />;
  if (today?.hint) return <Lines head="还没读到截图" body={today.hint} clamp="line-clamp-4" />;
  return <Lines head="✓ 全清" body="今天没有新截屏 · 干净" clamp="" />;
}

export function TodayCard({ todayShots, refreshing, onRefresh, onEnter }: TodayCardProps) {
  const [scan, startScan] = useQuickScan(onRefresh);
  const [research, finished] = useAutoResearch();

  // The buttons act on their own: no click in their corner, disabled or not, reaches the card.
  const stop = (e: MouseEvent) => e.stopPropagation();
  const onKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onEnter();
    }
  };

  const failed = !scan.running && scan.lastError !== null;
  const scanTitle = scan.running ? "正在扫描…" : failed ? `上次快扫失败:${scan.lastError}` : "快扫:后台拉新截图,不打开 Stack";
  const scanLook = scan.running
    ? "animate-pulse text-ink-soft"
    : failed
      ? "text-danger"
      : "text-ink-soft opacity-0 group-hover:opacity-100 hover:text-ink";
  const progressed = research.done + research.failed;

  return (
    <div
      role="button"
      tabIndex={0}
      onClick={() => onEnter()}
      onKeyDown={onKey}
      data-testid="today-card"
      className="glass-frost group relative flex h-full w-full cursor-pointer flex-col rounded-3xl p-4 transition-transform duration-200 hover:-translate-y-0.5"
    >
      <div className="flex shrink-0 items-center gap-2.5">
        <div className="min-w-0 flex-1 leading-tight">
          <div className="text-[9.5px] font-semibold uppercase tracking-wider text-ink-muted">app</div>
          <div className="font-logo text-[14px] text-ink">VeskShots</div>
        </div>
        <span className="shrink-0 text-[11px] text-ink-muted group-hover:text-ink">截屏消化 →</span>
      </div>

      {research.running && (
        <div className="mt-2 shrink-0 rounded-xl bg-mint/70 px-2.5 py-1.5" data-testid="research-running">
          <div className="flex items-center gap-1.5 text-[11px] text-ink-soft">
            <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-ok" />
            <span className="flex-1">自动研究中</span>
            <span className="tabular-nums">{`${progressed}/${research.total}`}</span>
          </div>
          <div className="mt-1 h-1 overflow-hidden rounded-full bg-white/70">
            <div
              className="h-full rounded-full bg-ok transition-[width]"
              style={{ width: `${(100 * progressed) / Math.max(research.total, 1)}%` }}
            />
          </div>
        </div>
      )}
      {finished && (
        <div className="mt-2 shrink-0 rounded-xl bg-mint/70 px-2.5 py-1.5 text-[11px] text-ink-soft" data-testid="research-finished">
          {`✨ 研究完成 · 成功 ${finished.done} / 失败 ${finished.failed}`}
        </div>
      )}

      <div className="mt-2 min-h-0 flex-1 overflow-hidden pr-16" data-testid="today-main">
        <MainArea today={todayShots} />
      </div>

      <div className="absolute bottom-3 right-3 flex items-center gap-1" onClick={stop}>
        <button
          type="button"
          title={scanTitle}
          aria-label="快扫"
          disabled={scan.running}
          onClick={() => startScan()}
          className={`flex h-7 w-7 items-center justify-center rounded-full bg-white/70 text-[13px] transition-opacity ${scanLook}`}
        >
          {scan.running ? "…" : failed ? "⚠" : "⚡"}
        </button>
        <button
          type="button"
          title="刷新今天的截屏数"
          aria-label="刷新"
          disabled={refreshing}
          onClick={() => onRefresh()}
          className="flex h-7 w-7 items-center justify-center rounded-full bg-white/70 text-[14px] text-ink-soft hover:text-ink disabled:opacity-60"
        >
          <span className={refreshing ? "inline-block animate-spin" : "inline-block"}>↻</span>
        </button>
      </div>
    </div>
  );
}
