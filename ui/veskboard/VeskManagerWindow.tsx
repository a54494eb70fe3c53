import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { convertFileSrc, errorText, invoke } from "../kit/bridge";
import type { VeskBoard, VeskItem } from "../kit/commands";
import {
  boardColumns,
  cellAlpha,
  cellItems,
  firstLook,
  firstLookFirst,
  groupColor,
  inSelection,
  KIND_LABELS,
  miniAlpha,
  openCount,
  problemLine,
  runProblem,
  sameSelection,
  scopeLabel,
  statusText,
  topicList,
  videoSeedText,
  withDone,
  type Selection,
  type TopicEntry,
} from "./model";
import { useBoardLoad } from "./useBoardLoad";
import "./veskboard.css";

interface Toast {
  text: string;
  error: boolean;
}

// ---- loading -------------------------------------------------------------------

/**
 * The board: loaded on mount, on focus and on every visibility change while
 * shown, every 4 s while a run is in progress, and on request. A failed load
 * keeps the last board but shows only the error.
 */
function useBoard() {
  const { board, setBoard, error, load } = useBoardLoad();
  useEffect(() => {
    load();
    const onShow = () => {
      if (document.visibilityState === "visible") load();
    };
    window.addEventListener("focus", onShow);
    document.addEventListener("visibilitychange", onShow);
    return () => {
      window.removeEventListener("focus", onShow);
      document.removeEventListener("visibilitychange", onShow);
    };
  }, [load]);
  const running = board?.running === true;
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(load, 4000);
    return () => clearInterval(timer);
  }, [running, load]);
  return { board, setBoard, error, load };
}

function useToast(): [Toast | null, (text: string, error?: boolean) => void] {
  const [toast, setToast] = useState<Toast | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const show = useCallback((text: string, error = false) => {
    if (timer.current) clearTimeout(timer.current);
    setToast({ text, error });
    timer.current = setTimeout(() => setToast(null), error ? 8000 : 3500);
  }, []);
  return [toast, show];
}

// ---- small parts ---------------------------------------------------------------

function Dot({ color, size = 8 }: { color: string; size?: number }) {
  return <span className="inline-block shrink-0 rounded-full border border-black/10" style={{ width: size, height: size, background: color }} />;
}

function Ring({ open, total }: { open: number; total: number }) {
  const share = total === 0 ? 0 : 1 - open / total;
  const c = 2 * Math.PI * 5.5;
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden className="shrink-0">
      <circle cx="7" cy="7" r="5.5" fill="none" stroke="#e8e6e1" strokeWidth="2" />
      <circle
        cx="7"
        cy="7"
        r="5.5"
        fill="none"
        stroke="#1a1a1a"
        strokeWidth="2"
        strokeDasharray={`${share * c} ${c}`}
        transform="rotate(-90 7 7)"
        data-testid="ring-arc"
      />
    </svg>
  );
}

function Bar({ done, total }: { done: number; total: number }) {
  return (
    <span className="block h-1 w-24 overflow-hidden rounded-full bg-pebble">
      <span className="block h-1 rounded-full bg-ink" style={{ width: `${total === 0 ? 0 : (done / total) * 100}%` }} />
    </span>
  );
}

function Badge() {
  return <span className="mr-1 rounded bg-butter px-1 text-[10.5px] font-semibold text-ink">先看</span>;
}

function Pill({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button
      type="button"
      className="rounded-full bg-white/95 px-2 py-0.5 text-[11px] text-ink shadow-sm hover:bg-white"
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

// ---- the matrix ------------------------------------------------------------------

function MiniMap({ board, sel }: { board: VeskBoard; sel: Selection | null }) {
  const columns = boardColumns(board);
  return (
    <span className="grid gap-px" style={{ gridTemplateColumns: `repeat(${columns.length}, 5px)` }} aria-hidden>
      {board.groups.flatMap((_, r) =>
        columns.map((__, c) => {
          const open = openCount(cellItems(board, r, c));
          const a = open > 0 ? miniAlpha(open) * (inSelection(sel, r, c) ? 1 : 0.22) : 0;
          return (
            <span
              key={`${r}-${c}`}
              className="block h-[5px] w-[5px] rounded-[1px] border border-black/5"
              style={{ background: open > 0 ? `rgba(31,111,235,${a})` : "transparent" }}
            />
          );
        }),
      )}
    </span>
  );
}

function Matrix({
  board,
  sel,
  onPick,
  onClose,
}: {
  board: VeskBoard;
  sel: Selection | null;
  onPick: (s: Selection | null) => void;
  onClose: () => void;
}) {
  const columns = boardColumns(board);
  const cells = board.groups.map((_, r) => columns.map((__, c) => cellItems(board, r, c)));
  const max = Math.max(1, ...cells.flat().map(openCount));
  const total = cells.flat().reduce((n, items) => n + openCount(items), 0);
  const colOpen = columns.map((_, c) => cells.reduce((n, row) => n + openCount(row[c]), 0));
  const outline = (on: boolean) => (on ? "outline outline-2 outline-accent" : "");
  return (
    <>
      <div className="fixed inset-0 z-30" onClick={onClose} data-testid="matrix-backdrop" />
      <div className="absolute left-3 top-[72px] z-40 w-[660px] rounded-2xl bg-white p-3 shadow-xl" data-testid="matrix">
        <div className="mb-2 flex items-center gap-3">
          <button
            type="button"
            className={`rounded-full px-3 py-1 text-[12px] ${sel ? "bg-pebble/60" : "bg-ink text-white"}`}
            onClick={() => onPick(null)}
          >
            全部 · {total}
          </button>
          <span className="text-[11px] text-ink-muted">点格子、行头或列头 · Esc 关闭</span>
        </div>
        <div className="max-h-[60vh] overflow-auto">
          <table className="border-separate border-spacing-1 text-[12px]">
            <thead>
              <tr>
                <th style={{ width: 128, minWidth: 128 }} />
                {columns.map((name, c) => (
                  <th key={c} className="font-normal">
                    <button
                      type="button"
                      title={name}
                      className={`max-w-[88px] truncate rounded px-1 ${outline(sel?.col === c && sel.row === undefined)}`}
                      onClick={() => onPick({ col: c })}
                    >
                      {name} <span className="text-ink-muted">{colOpen[c]}</span>
                    </button>
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {board.groups.map((g, r) => (
                <tr key={r}>
                  <th className="text-left font-normal">
                    <button
                      type="button"
                      className={`flex items-center gap-1.5 rounded px-1 ${outline(sel?.row === r && sel.col === undefined)}`}
                      onClick={() => onPick({ row: r })}
                    >
                      <Dot color={groupColor(g.name)} />
                      <span className="truncate">{g.name}</span>
                    </button>
                  </th>
                  {columns.map((_, c) => {
                    const items = cells[r][c];
                    const open = openCount(items);
                    const picked = sel?.row === r && sel?.col === c;
                    if (items.length === 0)
                      return (
                        <td key={c} className="text-center">
                          <span className="inline-block h-1.5 w-1.5 rounded-full bg-pebble" />
                        </td>
                      );
                    if (open === 0)
                      return (
                        <td key={c} className="text-center text-ink-muted">
                          ✓
                        </td>
                      );
                    const a = cellAlpha(open, max);
                    return (
                      <td key={c}>
                        <button
                          type="button"
                          className={`h-7 w-full min-w-[36px] rounded-md tabular-nums ${outline(picked)}`}
                          style={{ background: `rgba(31,111,235,${a.toFixed(2)})`, color: a > 0.5 ? "#fff" : "#1f4fa0" }}
                          onClick={() => onPick({ row: r, col: c })}
                          data-testid="matrix-cell"
                        >
                          {open}
                        </button>
                      </td>
                    );
                  })}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </div>
    </>
  );
}

// ---- the topic ---------------------------------------------------------------------

interface ItemActions {
  first: string | null;
  tick: (item: VeskItem) => void;
  chat: (item: VeskItem) => void;
  zoom: (item: VeskItem) => void;
}

function ShotTile({ item, a }: { item: VeskItem; a: ItemActions }) {
  const first = item.id === a.first && !item.done;
  return (
    <div className="group relative" data-testid="shot-tile">
      <div className="relative aspect-[4/5] overflow-hidden rounded-xl bg-pebble/60">
        {item.thumb_path ? (
          <img
            src={convertFileSrc(item.thumb_path)}
            alt=""
            className={`h-full w-full cursor-zoom-in object-cover ${item.done ? "opacity-35 grayscale" : ""}`}
            onClick={() => a.zoom(item)}
            draggable={false}
          />
        ) : (
          <div className="flex h-full items-center justify-center text-[12px] text-ink-muted">原图找不到了</div>
        )}
        {item.done && <span className="pointer-events-none absolute inset-0 flex items-center justify-center text-[28px] text-ink">✓</span>}
        {first && <span className="absolute left-1.5 top-1.5"><Badge /></span>}
        <div className="absolute bottom-1.5 right-1.5 hidden gap-1 group-hover:flex">
          {!item.done && <Pill onClick={() => a.chat(item)}>深聊</Pill>}
          <Pill onClick={() => a.tick(item)}>{item.done ? "撤回" : "划掉"}</Pill>
        </div>
      </div>
      <div className={`mt-1 line-clamp-2 text-[12px] ${item.done ? "text-ink-muted line-through" : "text-ink"}`} title={`${item.src} · ${item.title}`}>
        {item.title}
      </div>
    </div>
  );
}

function TodoRow({ item, a }: { item: VeskItem; a: ItemActions }) {
  return (
    <div className={`flex items-start gap-2 py-1.5 ${item.done ? "opacity-50" : ""}`} data-testid="todo-row">
      <button
        type="button"
        title={item.done ? "撤回" : "勾掉"}
        aria-label={item.done ? "撤回" : "勾掉"}
        className={`mt-0.5 flex h-4 w-4 shrink-0 items-center justify-center rounded-full border text-[10px] ${item.done ? "border-ink bg-ink text-white" : "border-ink-muted"}`}
        onClick={() => a.tick(item)}
      >
        {item.done ? "✓" : ""}
      </button>
      <div className="min-w-0">
        <div className={`text-[13px] ${item.done ? "line-through" : ""}`}>
          {item.id === a.first && !item.done && <Badge />}
          {item.title}
        </div>
        {item.note && <div className="text-[11.5px] text-ink-muted">{item.note}</div>}
      </div>
    </div>
  );
}

function VideoRow({ item, a }: { item: VeskItem; a: ItemActions }) {
  return (
    <div className={`group flex items-start gap-2 py-1.5 ${item.done ? "opacity-50" : ""}`} data-testid="video-row">
      <span className="flex h-9 w-12 shrink-0 items-center justify-center rounded-lg bg-ink text-[12px] text-white">▶</span>
      <div className="min-w-0 flex-1">
        <div className={`text-[13px] ${item.done ? "line-through" : ""}`}>
          {item.id === a.first && !item.done && <Badge />}
          {item.title}
        </div>
        {item.note && <div className="truncate text-[11.5px] text-ink-muted">{item.note}</div>}
      </div>
      <div className="hidden shrink-0 gap-1 group-hover:flex">
        {!item.done && <Pill onClick={() => a.chat(item)}>深聊</Pill>}
        <Pill onClick={() => a.tick(item)}>{item.done ? "撤回" : "跳过"}</Pill>
      </div>
    </div>
  );
}

function TopicView({ entry, a }: { entry: TopicEntry; a: ItemActions }) {
  const items = firstLookFirst(entry.topic.items, a.first);
  const shots = items.filter((i) => i.kind !== "todo" && i.kind !== "video");
  const todos = items.filter((i) => i.kind === "todo");
  const videos = items.filter((i) => i.kind === "video");
  const right = todos.length + videos.length > 0;
  const both = shots.length > 0 && right;
  return (
    <div className={`grid gap-6 ${both ? "grid-cols-[1.3fr_1fr]" : "grid-cols-1"}`}>
      {shots.length > 0 && (
        <section>
          <h3 className="mb-2 text-[12px] font-semibold text-ink-soft">
            截图 <span className="text-ink-muted">{shots.length}</span>
          </h3>
          <div className="grid gap-3" style={{ gridTemplateColumns: `repeat(${right ? 3 : 5}, minmax(0, 1fr))` }}>
            {shots.map((i) => (
              <ShotTile key={i.id} item={i} a={a} />
            ))}
          </div>
        </section>
      )}
      {right && (
        <section>
          {todos.length > 0 && (
            <>
              <h3 className="mb-1 text-[12px] font-semibold text-ink-soft">
                待办 <span className="text-ink-muted">{todos.length}</span>
              </h3>
              {todos.map((i) => (
                <TodoRow key={i.id} item={i} a={a} />
              ))}
            </>
          )}
          {videos.length > 0 && (
            <>
              <h3 className="mb-1 mt-3 text-[12px] font-semibold text-ink-soft">
                视频 <span className="text-ink-muted">{videos.length}</span>
              </h3>
              {videos.map((i) => (
                <VideoRow key={i.id} item={i} a={a} />
              ))}
            </>
          )}
        </section>
      )}
    </div>
  );
}

function kindCounts(items: VeskItem[]): string {
  return (["shot", "video", "todo"] as const)
    .map((k) => [k, items.filter((i) => i.kind === k).length] as const)
    .filter(([, n]) => n > 0)
    .map(([k, n]) => `${KIND_LABELS[k]} ${n}`)
    .join(" · ");
}

// ---- the window ------------------------------------------------------------------------

/** The board manager window: topic by topic through the board the agent sorted. */
export function VeskManagerWindow() {
  const { board, setBoard, error, load } = useBoard();
  const [sel, setSel] = useState<Selection | null>(null);
  const [pos, setPos] = useState(0);
  const [matrixOpen, setMatrixOpen] = useState(false);
  const [entry, setEntry] = useState(0);
  const [zoomed, setZoomed] = useState<VeskItem | null>(null);
  const [toast, showToast] = useToast();
  const railRef = useRef<HTMLDivElement>(null);

  const list = board ? topicList(board, sel) : [];
  const current = list.length === 0 ? null : Math.min(pos, list.length - 1);
  const entryNow = current === null ? null : list[current];

  const move = useCallback((to: number) => {
    setPos(to);
    setEntry((n) => n + 1);
  }, []);

  useEffect(() => {
    const el = railRef.current?.querySelector('[data-current="true"]');
    if (el && typeof (el as HTMLElement).scrollIntoView === "function") (el as HTMLElement).scrollIntoView({ block: "nearest" });
  }, [current, sel, entry]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        if (zoomed) setZoomed(null);
        else setMatrixOpen(false);
        return;
      }
      if (zoomed || matrixOpen || current === null) return;
      if (e.key === "ArrowRight" && current < list.length - 1) move(current + 1);
      if (e.key === "ArrowLeft" && current > 0) move(current - 1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [zoomed, matrixOpen, current, list.length, move]);

  const tick = useCallback(
    (item: VeskItem) => {
      const done = !item.done;
      setBoard((b) => (b ? withDone(b, item.id, done) : b));
      const call =
        item.kind === "todo"
          ? invoke("toggle_manual_todo", { uuid: item.ref_id })
          : item.kind === "video"
            ? done
              ? invoke("video_inbox_mark_skipped", { filePath: item.ref_id })
              : invoke("video_inbox_mark_ready", { filePath: item.ref_id })
            : invoke("mark_listened", { uuid: item.ref_id, value: done });
      call.catch((e) => {
        setBoard((b) => (b ? withDone(b, item.id, item.done) : b));
        showToast(`没改成:${errorText(e)}`, true);
      });
    },
    [setBoard, showToast],
  );

  const chat = useCallback(
    async (item: VeskItem) => {
      try {
        const seed = item.kind === "video" ? videoSeedText(item.ref_id) : await invoke("start_research", { uuid: item.ref_id });
        await navigator.clipboard.writeText(seed);
        showToast("已拷贝深聊种子 · 去知识库目录的 Claude 会话粘贴");
      } catch (e) {
        showToast(`没拷成:${errorText(e)}`, true);
      }
    },
    [showToast],
  );

  const startRun = () => {
    invoke("vesk_run", { rebuild: false }).then(
      () => {
        showToast("开始整理,跑完会自动换上新的归类");
        setTimeout(load, 800);
      },
      (e) => showToast(errorText(e), true),
    );
  };

  const pick = (s: Selection | null) => {
    setSel((old) => (s === null || sameSelection(old, s) ? null : s));
    setMatrixOpen(false);
    move(0);
  };

  if (error !== null)
    return (
      <div className="flex h-screen items-center justify-center bg-white text-[14px] text-danger" data-testid="vesk-error">
        {error}
      </div>
    );
  if (!board)
    return (
      <div className="flex h-screen items-center justify-center bg-white text-[14px] text-ink-muted">读取中…</div>
    );

  const scope = scopeLabel(board, sel);
  const listItems = list.flatMap((e) => e.topic.items);
  const listOpen = openCount(listItems);
  const problem = runProblem(board);
  const actions: ItemActions = {
    first: entryNow ? firstLook(entryNow.topic) : null,
    tick,
    chat: (i) => void chat(i),
    zoom: (i) => i.thumb_path && setZoomed(i),
  };

  return (
    <div className="relative flex h-screen bg-white text-ink" data-testid="vesk-manager-window">
      <aside className="flex w-[272px] shrink-0 flex-col border-r border-black/5 bg-canvas/50">
        <button
          type="button"
          className="m-3 flex items-center gap-3 rounded-2xl bg-white p-3 text-left shadow-sm"
          onClick={() => setMatrixOpen((o) => !o)}
          data-testid="scope-button"
        >
          <MiniMap board={board} sel={sel} />
          <span className="min-w-0 flex-1">
            <span className="block truncate text-[13px] font-semibold" data-testid="scope-label">
              {scope}
            </span>
            <span className="block text-[11.5px] text-ink-muted" data-testid="scope-counts">
              {list.length} 题 · 剩 {listOpen} 条
            </span>
          </span>
          <span className={`text-ink-muted transition-transform ${matrixOpen ? "rotate-180" : ""}`}>⌄</span>
        </button>
        <div ref={railRef} className="min-h-0 flex-1 overflow-auto px-2" data-testid="rail">
          {list.map((e, i) => {
            const open = openCount(e.topic.items);
            const heading = i === 0 || list[i - 1].group !== e.group;
            return (
              <div key={`${e.groupIndex}-${e.topic.id}-${i}`}>
                {heading && (
                  <div className="mt-3 flex items-center gap-1.5 px-2 text-[11px] font-semibold text-ink-soft" data-testid="rail-group">
                    <Dot color={groupColor(e.group)} />
                    {e.group}
                  </div>
                )}
                <button
                  type="button"
                  data-current={i === current}
                  className={`mt-0.5 flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-left text-[13px] ${i === current ? "bg-pebble/70" : "hover:bg-pebble/40"}`}
                  onClick={() => move(i)}
                  data-testid="rail-topic"
                >
                  <Ring open={open} total={e.topic.items.length} />
                  <span className={`min-w-0 flex-1 truncate ${open === 0 ? "text-ink-muted line-through" : ""}`}>{e.topic.name}</span>
                  <span className="text-[11px] tabular-nums text-ink-muted">{open === 0 ? "✓" : open}</span>
                </button>
              </div>
            );
          })}
        </div>
        <div className="border-t border-black/5 p-3">
          <div className="text-[11.5px] text-ink-muted" data-testid="rail-status">
            {statusText(board, false)}
          </div>
          <button
            type="button"
            disabled={board.running}
            className="mt-2 w-full rounded-full bg-ink px-3 py-1.5 text-[13px] text-white disabled:opacity-40"
            onClick={startRun}
          >
            现在整理
          </button>
          {problem && (
            <div className="mt-2 text-[11.5px] text-warn" data-testid="rail-problem">
              {problemLine(problem)}
            </div>
          )}
        </div>
      </aside>
      {matrixOpen && <Matrix board={board} sel={sel} onPick={pick} onClose={() => setMatrixOpen(false)} />}
      <main className="relative flex min-w-0 flex-1 flex-col">
        {entryNow ? (
          <>
            <div
              className="pointer-events-none absolute inset-x-0 top-0 h-40 opacity-70"
              style={{ background: `linear-gradient(180deg, ${groupColor(entryNow.group)}, transparent)` }}
            />
            <div key={entry} className="vesk-entry relative min-h-0 flex-1 overflow-auto px-8 pt-6" data-testid="topic">
              <div className="flex items-center gap-2 text-[12px] text-ink-soft">
                <Dot color={groupColor(entryNow.group)} />
                {entryNow.group}
                {sel?.col !== undefined && <span>× {boardColumns(board)[sel.col]}</span>}
              </div>
              <div className="mt-1 flex items-end gap-4">
                <div className="min-w-0 flex-1">
                  <h1 className="text-[26px] font-semibold leading-tight" data-testid="topic-name">
                    {entryNow.topic.name}
                  </h1>
                  {entryNow.topic.why && <p className="mt-1 text-[13px] text-ink-soft">{entryNow.topic.why}</p>}
                  <div className="mt-1 text-[12px] text-ink-muted">{kindCounts(entryNow.topic.items)}</div>
                </div>
                <div className="shrink-0 text-right text-[12px] text-ink-soft">
                  这一题 {entryNow.topic.items.length - openCount(entryNow.topic.items)} / {entryNow.topic.items.length}
                  <Bar done={entryNow.topic.items.length - openCount(entryNow.topic.items)} total={entryNow.topic.items.length} />
                </div>
              </div>
              <div className="mt-5 pb-6">
                <TopicView entry={entryNow} a={actions} />
              </div>
            </div>
            <div className="flex items-center gap-3 border-t border-black/5 px-8 py-3 text-[12px] text-ink-soft" data-testid="main-footer">
              <span>
                {scope} · {listItems.length - listOpen} / {listItems.length}
              </span>
              <Bar done={listItems.length - listOpen} total={listItems.length} />
              <span className="flex-1" />
              {current !== null && current < list.length - 1 ? (
                <>
                  <span>下一题 · {list[current + 1].topic.name}</span>
                  <button type="button" className="rounded-full bg-ink px-3 py-1 text-white" onClick={() => move(current + 1)}>
                    下一题 <kbd className="ml-1 rounded bg-white/20 px-1">→</kbd>
                  </button>
                </>
              ) : (
                <span>{listOpen > 0 ? "这一块最后一题" : "这一块清完了 ✓"}</span>
              )}
            </div>
          </>
        ) : (
          <div className="flex flex-1 items-center justify-center text-[14px] text-ink-muted" data-testid="main-empty">
            {board.running ? "正在整理…" : "这一块都处理完了 ✓"}
          </div>
        )}
      </main>
      {zoomed?.thumb_path && (
        <div className="fixed inset-0 z-50 flex flex-col items-center justify-center bg-black/80" onClick={() => setZoomed(null)} data-testid="zoom">
          <img src={convertFileSrc(zoomed.thumb_path)} alt="" className="max-h-[82vh] max-w-[80vw] object-contain" />
          <div className="mt-3 text-[13px] text-white">{zoomed.title}</div>
        </div>
      )}
      {toast && (
        <div
          className={`fixed bottom-6 left-1/2 z-50 -translate-x-1/2 rounded-full px-4 py-2 text-[13px] text-white shadow-lg ${toast.error ? "bg-danger" : "bg-ink"}`}
          data-testid="toast"
        >
          {toast.text}
        </div>
      )}
    </div>
  );
}
