import { useEffect, useMemo, useRef, useState, type CSSProperties, type PointerEvent } from "react";
import { channel, convertFileSrc, errorText, invoke } from "../kit/bridge";
import type { ClassifyProgress, CostEstimate, ScreenshotItem } from "../kit/commands";
import { HeaderBar, readGlassMode } from "../kit/header";
import { keyErrorHint } from "../engines/keyErrorHint";
import type { ClusterBoardProps, ClusterRecord } from "../shell/hosted";
import { bucketByCluster, findCluster, resolveCluster, useClusters } from "../taxonomy/store";
import {
  clampPos,
  clearPositions,
  COST_DIALOG_ABOVE,
  DRAG_THRESHOLD,
  EMPTIED_LINGER_MS,
  failedItems,
  fileAllActions,
  fileAllItems,
  fileAllSummary,
  filedCategories,
  filedUuids,
  FLIGHT_MS,
  MODEL_KEY,
  pendingReason,
  progressFraction,
  readLocal,
  readSavedPositions,
  restGrid,
  restHeight,
  RESULT_HIGHLIGHT_MS,
  runningGrid,
  savePositions,
  TRIAL_BATCH,
  waitingItems,
  type Pos,
} from "./model";
import { ResearchAllButton, ResearchBanner, useBoardResearch } from "./research";
import { useTimers } from "./useTimers";
import "./board.css";

type Phase = "idle" | "running" | "done" | "error";

interface Flight {
  id: number;
  key: string;
  path: string | null;
}

const NO_UUIDS: ReadonlySet<string> = new Set();

const BTN = "rounded-full px-3 py-1.5 text-[12.5px] font-medium disabled:opacity-50";

function Chip({ item, className = "", style }: { item: ScreenshotItem; className?: string; style?: CSSProperties }) {
  return (
    <div
      className={`h-[64px] w-[48px] overflow-hidden rounded-[6px] border-2 border-white bg-surface-dim shadow-soft ${className}`}
      style={style}
    >
      {item.ismissing ? (
        <div className="flex h-full w-full items-center justify-center text-[14px] text-ink-muted">☁︎</div>
      ) : item.path ? (
        <img src={convertFileSrc(item.path)} alt="" className="h-full w-full object-cover" draggable={false} />
      ) : null}
    </div>
  );
}

/** The cost question before a large run. */
function CostDialog({
  count,
  estimate,
  onChoose,
  onBack,
}: {
  count: number;
  estimate: CostEstimate | null;
  onChoose: (size: number) => void;
  onBack: () => void;
}) {
  const trial = Math.min(TRIAL_BATCH, count);
  const text = estimate?.measured
    ? "用 " +
      estimate.model_label +
      ",大约花 " +
      "¥" +
      estimate.total_cny.toFixed(2) +
      "(每张约 ¥" +
      estimate.per_image_cny +
      ")。这笔钱走你自己的 API key。"
    : "用 " + (estimate?.model_label || "当前引擎") + "。这笔调用走你自己的 API key,具体费用看你那家的计价。";
  return (
    <div className="fixed inset-0 z-[300] flex items-center justify-center bg-ink/30 backdrop-blur-[8px]">
      <div role="dialog" aria-modal="true" className="w-[420px] max-w-[92vw] rounded-2xl bg-surface p-6 shadow-soft-lg">
        <h2 className="text-[15px] font-semibold text-ink">要分类 {count} 张截图</h2>
        <p className="mt-2 text-[12.5px] leading-relaxed text-ink-soft">{text}</p>
        <p className="mt-2 text-[12px] leading-relaxed text-ink-muted">
          第一次用建议先试一批,看看分得准不准、<span className="font-medium text-ink">「我的作品」</span>
          认得对不对,再决定要不要把剩下的都跑了。
        </p>
        <div className="mt-5 flex flex-wrap justify-end gap-2">
          <button type="button" className={`${BTN} text-ink-soft hover:bg-pebble/50`} onClick={onBack}>
            先不分类,返回
          </button>
          <button type="button" className={`${BTN} bg-pebble text-ink`} onClick={() => onChoose(count)}>
            全部 {count} 张
          </button>
          <button type="button" className={`${BTN} bg-ink text-white`} onClick={() => onChoose(trial)}>
            先试 {trial} 张
          </button>
        </div>
      </div>
    </div>
  );
}

interface FolderProps {
  cluster: ClusterRecord;
  items: ScreenshotItem[];
  pos: Pos;
  order: number;
  highlight: boolean;
  vanishing: boolean;
  dragging: boolean;
  glass: string;
  onPointerDown: (e: PointerEvent<HTMLDivElement>) => void;
  onPointerMove: (e: PointerEvent<HTMLDivElement>) => void;
  onPointerUp: (e: PointerEvent<HTMLDivElement>) => void;
}

const TILTS = [-7, 4, -2];

function Folder(p: FolderProps) {
  const { cluster, items } = p;
  return (
    <div
      data-testid={`folder-${cluster.key}`}
      data-highlight={p.highlight}
      data-vanishing={p.vanishing}
      data-dragging={p.dragging}
      className="board-folder absolute w-[30%] min-w-[200px] cursor-pointer touch-none select-none"
      style={{ left: `${p.pos.x}%`, top: `${p.pos.y}%`, animationDelay: p.vanishing ? "0ms" : `${p.order * 70}ms` }}
      onPointerDown={p.onPointerDown}
      onPointerMove={p.onPointerMove}
      onPointerUp={p.onPointerUp}
    >
      <div className="relative mx-auto flex h-[80px] w-[160px] items-end justify-center">
        {items.length === 0 ? (
          <div className={`h-[56px] w-[44px] rounded-[6px] ${cluster.color}`} style={{ transform: "rotate(-6deg)" }} />
        ) : (
          items.slice(0, 3).map((it, i) => (
            <Chip
              key={it.uuid}
              item={it}
              className="absolute bottom-0"
              style={{ transform: `translateX(${(i - 1) * 34}px) rotate(${TILTS[i]}deg)`, zIndex: 3 - i }}
            />
          ))
        )}
        {p.highlight && (
          <span className="absolute -right-1 -top-1 rounded-full bg-ok px-1.5 text-[11px] font-semibold text-white">
            +1
          </span>
        )}
      </div>
      <div className={`board-card mt-[-8px] rounded-2xl p-3 shadow-soft ${p.glass}`}>
        <div className="flex items-center gap-2 text-[14px] font-semibold text-ink">
          <span>{cluster.emoji}</span>
          <span className="truncate">{cluster.label}</span>
          <span className="ml-auto text-[12px] font-normal text-ink-muted">{items.length} 张</span>
        </div>
        <div className="mt-1 truncate text-[11.5px] text-ink-muted">{cluster.hint}</div>
      </div>
    </div>
  );
}

export function ClusterBoard({
  items,
  classifications,
  update,
  onBack,
  onPick,
  lastBatch,
  processed,
  onFileAll,
  onAutoFiling,
  onAutoResearch,
  onRevive,
  onDismiss,
}: ClusterBoardProps) {
  const research = useBoardResearch(onAutoResearch);
  const clusters = useClusters();
  const [phase, setPhase] = useState<Phase>(() => (Object.keys(classifications).length > 0 ? "done" : "idle"));
  const [error, setError] = useState("");
  const [batchSize, setBatchSize] = useState<number | null>(null);
  const [estimate, setEstimate] = useState<CostEstimate | null>(null);
  const [costCount, setCostCount] = useState<number | null>(null);
  const [progressText, setProgressText] = useState("");
  const [highlight, setHighlight] = useState<string | null>(null);
  const [landed, setLanded] = useState<{ key: string; caption: string } | null>(null);
  const [flights, setFlights] = useState<Flight[]>([]);
  const [stopping, setStopping] = useState(false);
  const [filing, setFiling] = useState(false);
  const [vanishing, setVanishing] = useState<string[]>([]);
  const [saved, setSaved] = useState<Record<string, Pos>>(readSavedPositions);
  const [drag, setDrag] = useState<{ key: string; pos: Pos } | null>(null);

  const itemsRef = useRef(items);
  itemsRef.current = items;
  const clsRef = useRef(classifications);
  clsRef.current = classifications;
  const { alive, later } = useTimers();
  const boardRef = useRef<HTMLDivElement>(null);
  const press = useRef<{ key: string; x: number; y: number; start: Pos; moved: boolean } | null>(null);
  const flightId = useRef(0);
  // The run under way: what it asked for, and whether anything was classified
  // (only then does the back end file the run's screenshots when it ends).
  const run = useRef<{ uuids: Set<string>; classified: boolean } | null>(null);
  const [runsEnded, setRunsEnded] = useState(0);
  // The ended run's screenshots while the back end files them on its own.
  const [autoFiling, setAutoFiling] = useState<ReadonlySet<string>>(NO_UUIDS);
  const filingToken = useRef(0);

  const { buckets, pending } = useMemo(
    () => bucketByCluster(items, classifications),
    // The store's list decides the buckets too.
    [items, classifications, clusters],
  );
  const waiting = waitingItems(items, classifications);
  const classified = items.length - pending.length;

  // A folder that just lost its last screenshot fades out instead of vanishing.
  const nonEmpty = useRef<Set<string>>(new Set());
  useEffect(() => {
    const now = new Set(clusters.filter((c) => (buckets[c.key]?.length ?? 0) > 0).map((c) => c.key));
    const emptied = [...nonEmpty.current].filter((k) => !now.has(k) && clusters.some((c) => c.key === k));
    nonEmpty.current = now;
    if (emptied.length === 0) return;
    setVanishing((v) => [...v, ...emptied]);
    later(() => setVanishing((v) => v.filter((k) => !emptied.includes(k))), EMPTIED_LINGER_MS);
  }, [buckets, clusters]);

  const onMessage = (msg: ClassifyProgress) => {
    if (!alive.current) return;
    switch (msg.kind) {
      case "replay": {
        const results = msg.results ?? [];
        update((m) => {
          const next = { ...m };
          for (const r of results) next[r.uuid] = r;
          return next;
        });
        break;
      }
      case "progress": {
        const r = msg.result;
        if (!r) break;
        if (run.current) run.current.classified = true;
        update((m) => ({ ...m, [r.uuid]: r }));
        if (msg.message) setProgressText(msg.message);
        const key = resolveCluster(r.category);
        if (key === undefined) break;
        const item = itemsRef.current.find((it) => it.uuid === r.uuid);
        const id = ++flightId.current;
        setFlights((f) => [...f, { id, key, path: item?.path ?? null }]);
        later(() => setFlights((f) => f.filter((x) => x.id !== id)), FLIGHT_MS);
        setHighlight(key);
        later(() => setHighlight((h) => (h === key ? null : h)), RESULT_HIGHLIGHT_MS);
        setLanded({ key, caption: typeof r.caption === "string" && r.caption ? r.caption : "…" });
        break;
      }
      case "done":
      case "cancelled":
        // Set with the phase, so no frame offers what is being filed.
        if (run.current?.classified) setAutoFiling(run.current.uuids);
        setPhase("done");
        setStopping(false);
        setRunsEnded((n) => n + 1);
        break;
      case "error":
        setError(msg.message || "分类出错");
        setPhase("error");
        setStopping(false);
        break;
    }
  };
  const onMessageRef = useRef(onMessage);
  onMessageRef.current = onMessage;

  // A run starts whenever the board is idle, and again when a batch size is chosen.
  useEffect(() => {
    if (phase !== "idle") return;
    const wait = waitingItems(itemsRef.current, clsRef.current);
    if (wait.length === 0) {
      setPhase("done");
      return;
    }
    if (batchSize === null && wait.length > COST_DIALOG_ABOVE) {
      setCostCount(wait.length);
      invoke("estimate_classify_cost", { count: wait.length }).then(
        (est) => alive.current && setEstimate(est),
        (e) => console.error("[estimate_classify_cost]", errorText(e)),
      );
      return;
    }
    const batch = batchSize !== null ? wait.slice(0, batchSize) : wait;
    run.current = { uuids: new Set(batch.map((it) => it.uuid)), classified: false };
    setPhase("running");
    setProgressText("");
    setLanded(null);
    let onEvent: string;
    try {
      onEvent = channel<ClassifyProgress>((m) => onMessageRef.current(m));
    } catch (e) {
      setError(errorText(e));
      setPhase("error");
      return;
    }
    invoke("classify_batch_stream", {
      items: batch.map((it) => ({ uuid: it.uuid, path: it.path as string })),
      model: readLocal(MODEL_KEY, "haiku"),
      onEvent,
    }).catch((e) => {
      if (!alive.current) return;
      setError(errorText(e));
      setPhase("error");
      setStopping(false);
    });
  }, [phase, batchSize]);

  const stop = () => {
    setStopping(true);
    invoke("cancel_classify").catch(() => {});
  };

  const retry = (uuids: string[]) => {
    invoke("clear_classify_cache", { uuids }).catch((e) => console.error("[clear_classify_cache]", errorText(e)));
    const gone = new Set(uuids);
    update((m) => Object.fromEntries(Object.entries(m).filter(([k]) => !gone.has(k))));
    setPhase("idle");
  };

  const acceptable = fileAllItems(items, classifications, processed);
  // What the back end is filing on its own is not offered meanwhile.
  const offered = acceptable.filter((it) => !autoFiling.has(it.uuid));

  // Read after the render that holds the run's last results: the shell follows
  // the automatic filing of those the board would otherwise offer to file,
  // and tells when it is over.
  useEffect(() => {
    const ended = run.current;
    if (runsEnded === 0 || !ended) return;
    run.current = null;
    const token = ++filingToken.current;
    const uuids = ended.classified ? acceptable.filter((it) => ended.uuids.has(it.uuid)).map((it) => it.uuid) : [];
    void Promise.resolve(onAutoFiling(uuids)).finally(() => {
      if (alive.current && token === filingToken.current) setAutoFiling(NO_UUIDS);
    });
  }, [runsEnded]);
  const fileAll = async () => {
    setFiling(true);
    try {
      const actions = fileAllActions(offered, clsRef.current);
      const out = await invoke("apply_actions", { actions });
      const uuids = filedUuids(out);
      const filed = new Set(uuids);
      onFileAll({
        uuids,
        summary: fileAllSummary(out, filed.size),
        items: offered.filter((it) => filed.has(it.uuid)),
        categories: filedCategories(actions),
      });
    } catch (e) {
      window.alert("入库失败:" + errorText(e));
    } finally {
      if (alive.current) setFiling(false);
    }
  };

  const running = phase === "running";
  const shown = running
    ? clusters
    : clusters.filter((c) => (buckets[c.key]?.length ?? 0) > 0 || vanishing.includes(c.key));
  const grid = running ? runningGrid(clusters.map((c) => c.key)) : restGrid(shown.map((c) => c.key));
  const posOf = (key: string): Pos => {
    if (drag?.key === key) return drag.pos;
    return running ? grid[key] : (saved[key] ?? grid[key]);
  };
  const height = running ? Math.max(690, window.innerHeight - 300) : restHeight(shown.length);
  const glass = readGlassMode() === "liquid" ? "glass-liquid" : "glass-frosted";

  const pointerDown = (key: string) => (e: PointerEvent<HTMLDivElement>) => {
    e.currentTarget.setPointerCapture?.(e.pointerId);
    press.current = { key, x: e.clientX, y: e.clientY, start: posOf(key), moved: false };
  };
  const pointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p || running) return;
    const dx = e.clientX - p.x;
    const dy = e.clientY - p.y;
    if (!p.moved && Math.abs(dx) + Math.abs(dy) <= DRAG_THRESHOLD) return;
    p.moved = true;
    const rect = boardRef.current?.getBoundingClientRect();
    const w = rect?.width || 1;
    const h = rect?.height || 1;
    setDrag({ key: p.key, pos: clampPos({ x: p.start.x + (dx / w) * 100, y: p.start.y + (dy / h) * 100 }) });
  };
  const pointerUp = (e: PointerEvent<HTMLDivElement>) => {
    const p = press.current;
    press.current = null;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    if (!p) return;
    if (p.moved && drag) {
      const all: Record<string, Pos> = {};
      for (const c of shown) all[c.key] = c.key === drag.key ? drag.pos : (saved[c.key] ?? grid[c.key]);
      savePositions(all);
      setSaved(all);
      setDrag(null);
      return;
    }
    setDrag(null);
    if ((buckets[p.key]?.length ?? 0) > 0) onPick(p.key);
  };

  const landedCluster = landed ? clusters.find((c) => c.key === landed.key) : undefined;
  const failed = failedItems(pending, classifications);
  const reason = phase === "done" && failed.length > 0
    ? pendingReason(failed, classifications, findCluster, resolveCluster, keyErrorHint)
    : null;
  const fraction = progressFraction(progressText, classified, items.length);

  return (
    <div className="min-h-screen bg-canvas px-6 pb-10">
      <HeaderBar>
        <button
          type="button"
          title="返回首页"
          className="flex h-8 w-8 items-center justify-center rounded-full bg-surface text-ink-soft hover:text-ink"
          onClick={onBack}
        >
          ←
        </button>
        {running ? (
          <div className="flex min-w-0 flex-1 items-center gap-3 text-[13px]">
            <span className="font-semibold text-ink">AI 分类中</span>
            <span className="text-ink-muted" data-testid="progress-text">
              {progressText}
            </span>
            <div className="h-1.5 w-[160px] overflow-hidden rounded-full bg-pebble">
              <div
                data-testid="progress-bar"
                className="h-full rounded-full bg-ink transition-[width]"
                style={{ width: `${Math.min(100, fraction * 100)}%` }}
              />
            </div>
            <span className="text-ink-soft">
              {classified} / {items.length}
            </span>
            <button
              type="button"
              className={`${BTN} ml-auto bg-surface text-ink`}
              disabled={stopping}
              onClick={stop}
            >
              {stopping ? "停止中…" : "停止"}
            </button>
          </div>
        ) : (
          <div className="flex min-w-0 flex-1 items-center gap-2 text-[13px]">
            {phase === "error" && <span className="truncate text-danger select-text">⚠ {error}</span>}
            {phase === "done" && (
              <span className="text-ink">
                ✓ 已分成 {clusters.length} 簇<span className="text-ink-muted"> · 点簇进入 review · 文件夹可拖拽</span>
              </span>
            )}
            <div className="ml-auto flex items-center gap-2">
              <button
                type="button"
                title="把所有文件夹收拢成整齐网格"
                className={`${BTN} bg-surface text-ink-soft`}
                onClick={() => {
                  clearPositions();
                  setSaved({});
                }}
              >
                ⌗ 整理
              </button>
              <ResearchAllButton
                status={research.status}
                starting={research.starting}
                onStart={() => void research.start()}
              />
              {offered.length > 0 && (
                <button
                  type="button"
                  title="把所有已分类的截图一次性入 Vault(noise 簇跳过,可单独处理)"
                  className={`${BTN} bg-ink text-white`}
                  disabled={filing}
                  onClick={() => void fileAll()}
                >
                  {filing ? "入库中…" : `✓ 全部入库 · ${offered.length}`}
                </button>
              )}
            </div>
          </div>
        )}
      </HeaderBar>

      {running && landed && (
        <div className="mt-3 truncate text-center text-[12.5px] text-ink-soft" data-testid="landed">
          {landedCluster?.emoji} {landedCluster?.label} ← {landed.caption}
        </div>
      )}

      {research.banner && <ResearchBanner text={research.banner} onClose={research.dismiss} />}

      {lastBatch && (
        <div className="mx-auto mt-4 flex max-w-[640px] items-center gap-3 rounded-2xl bg-mint px-4 py-3">
          <div className="min-w-0 flex-1">
            <div className="text-[13px] font-medium text-ink">
              {lastBatch.count} 张已入 Vault · 来自「{lastBatch.clusterLabel}」
            </div>
            <div className="text-[12px] text-ink-soft">
              接受 {lastBatch.summary.accepted} · 改类 {lastBatch.summary.changed} · 删 {lastBatch.summary.deleted}
            </div>
          </div>
          <button
            type="button"
            title="把这批截图加回来重新 review(Vault 中已写入的不会自动删除)"
            className={`${BTN} bg-surface text-ink`}
            onClick={onRevive}
          >
            ↶ 撤销
          </button>
          <button type="button" title="关闭" className="px-1 text-ink-muted hover:text-ink" onClick={onDismiss}>
            ✕
          </button>
        </div>
      )}

      {phase === "done" && waiting.length > 0 && (
        <div className="mx-auto mt-4 flex max-w-[640px] items-center gap-3 rounded-2xl bg-butter px-4 py-2.5 text-[13px]">
          <span className="flex-1 text-ink">还有 {waiting.length} 张没分类</span>
          <button
            type="button"
            className={`${BTN} bg-ink text-white`}
            onClick={() => {
              setBatchSize(null);
              setEstimate(null);
              setPhase("idle");
            }}
          >
            继续分类
          </button>
        </div>
      )}

      {reason && (
        <div className="mx-auto mt-4 max-w-[640px] rounded-2xl bg-surface px-4 py-3 shadow-soft" data-testid="pending">
          <div className="flex items-center gap-1.5">
            {failed.slice(0, 6).map((it) => (
              <Chip key={it.uuid} item={it} className="!h-[40px] !w-[30px]" />
            ))}
          </div>
          <div className="mt-2 text-[13px] font-medium text-warn">⚠ {failed.length} 张未分类</div>
          <div className="mt-1 text-[12px] text-ink-soft select-text" data-testid="pending-reason">
            {reason.line}
          </div>
          {reason.needsKey && (
            <div className="mt-1 text-[12px] text-danger">重试解决不了这个 —— 先去「设置 › 分类引擎」填 API key</div>
          )}
          <button
            type="button"
            className={`${BTN} mt-2 bg-pebble text-ink`}
            disabled={reason.needsKey}
            title={reason.needsKey ? "先填 API key,重试才有意义" : undefined}
            onClick={() => retry(failed.map((it) => it.uuid))}
          >
            ↻ 重试
          </button>
        </div>
      )}
      {phase === "error" && pending.length > 0 && (
        <div className="mt-4 text-center text-[12.5px] text-warn">还有 {pending.length} 张未分类</div>
      )}

      <div ref={boardRef} className="relative mx-auto mt-6 max-w-[1100px]" style={{ height }}>
        {shown.map((c) => (
          <Folder
            key={c.key}
            cluster={c}
            items={buckets[c.key] ?? []}
            pos={posOf(c.key)}
            order={clusters.findIndex((x) => x.key === c.key)}
            highlight={highlight === c.key}
            vanishing={vanishing.includes(c.key) && (buckets[c.key]?.length ?? 0) === 0 && !running}
            dragging={drag?.key === c.key}
            glass={glass}
            onPointerDown={pointerDown(c.key)}
            onPointerMove={pointerMove}
            onPointerUp={pointerUp}
          />
        ))}
        {running && (
          <div className="pointer-events-none absolute left-1/2 top-[42%] flex -translate-x-1/2 flex-col items-center">
            <div className="relative h-[70px] w-[90px]">
              {pending.slice(0, 4).map((it, i) => (
                <Chip
                  key={it.uuid}
                  item={it}
                  className="board-wiggle absolute left-[21px] top-0"
                  style={{ ["--tilt" as string]: `${(i - 1.5) * 4}deg`, animationDelay: `${i * 120}ms` }}
                />
              ))}
            </div>
            <div className="mt-2 text-[13px] font-medium text-ink">待分类 {pending.length}</div>
            <div className="text-[11.5px] text-ink-muted">完成的会飞向对应文件夹</div>
          </div>
        )}
        {flights.map((f) => {
          const to = grid[f.key] ?? { x: 50, y: 50 };
          const style = {
            ["--from-left" as string]: "47%",
            ["--from-top" as string]: "42%",
            ["--to-left" as string]: `${to.x + 12}%`,
            ["--to-top" as string]: `${to.y}%`,
          } as CSSProperties;
          return (
            <div key={f.id} className="board-flight" style={style} data-testid="flight">
              <Chip item={{ uuid: "", date: "", width: 0, height: 0, filename: "", path: f.path, ismissing: false }} />
            </div>
          );
        })}
      </div>

      {costCount !== null && (
        <CostDialog
          count={costCount}
          estimate={estimate}
          onBack={onBack}
          onChoose={(size) => {
            setCostCount(null);
            setBatchSize(size);
          }}
        />
      )}
    </div>
  );
}
