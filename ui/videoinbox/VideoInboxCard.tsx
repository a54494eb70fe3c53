import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { errorText, invoke, listen } from "../kit/bridge";
import type { VideoInboxStatus, VideoProgress, VideoSeed } from "../kit/commands";
import { openExternal } from "../kit/opener";
import {
  charCount,
  deepChatLine,
  displayTitle,
  failureText,
  groupsOf,
  isReady,
  platformLabel,
  progressLine,
  rowDate,
  seedGroup,
  withoutScheme,
  workingFolder,
} from "./model";

const PROGRESS_POLL_MS = 2000;
const LINKS_POLL_MS = 60_000;
const FOCUS_GAP_MS = 30_000;
const UNDO_MS = 5000;
const AUTO_LIMIT = 3;
const LONG_TRANSCRIPT = 200;

interface RunRequest {
  auto: boolean;
  retryFailed: boolean;
  retryOnly: string[];
}
const AUTO: RunRequest = { auto: true, retryFailed: false, retryOnly: [] };
const ALL: RunRequest = { auto: false, retryFailed: false, retryOnly: [] };

export function VideoInboxCard() {
  const [seeds, setSeeds] = useState<VideoSeed[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The last run's failure: kept through reloads until a later run answers.
  const [runError, setRunError] = useState<string | null>(null);
  const [progress, setProgress] = useState<VideoProgress | null>(null);
  const [blocked, setBlocked] = useState<string | null>(null);
  const [status, setStatus] = useState<VideoInboxStatus | null>(null);
  const [failedOpen, setFailedOpen] = useState(false);
  const [group, setGroup] = useState<string | null>(null);
  const [openRow, setOpenRow] = useState<string | null>(null);
  const [detail, setDetail] = useState<string | null>(null);
  const [processedOpen, setProcessedOpen] = useState(false);
  const [removed, setRemoved] = useState<VideoSeed | null>(null);

  const started = useRef(false);
  const polling = useRef(false);
  const inFlight = useRef(false);
  // Counts the ends of this card's runs: a progress answer asked for before
  // the run ended is not shown after it.
  const runsEnded = useRef(0);
  const lastMtime = useRef<number | null>(null);
  const lastFocusStart = useRef(0);
  const pollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const undoTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);

  const reload = (): Promise<void> => {
    invoke("video_inbox_status").then(
      (s) => {
        if (mounted.current) setStatus(s);
      },
      (e) => mounted.current && setError("读收件箱状态失败:" + errorText(e)),
    );
    return invoke("video_inbox_list").then(
      (list) => {
        if (!mounted.current) return;
        setSeeds(Array.isArray(list) ? list : []);
        setError(null);
      },
      (e) => {
        if (mounted.current) setError("读种子卡失败:" + errorText(e));
      },
    );
  };

  const pollProgress = () => {
    if (polling.current || !mounted.current) return;
    polling.current = true;
    const again = () => {
      pollTimer.current = setTimeout(tick, PROGRESS_POLL_MS);
    };
    const tick = () => {
      pollTimer.current = null;
      if (!mounted.current) return;
      const ended = runsEnded.current;
      invoke("video_inbox_progress").then(
        (p) => {
          if (!mounted.current) return;
          if (p && ended === runsEnded.current) {
            setProgress(p);
            again();
          } else if (p || inFlight.current) {
            // A record read before this card's run ended is not shown after it.
            setProgress(null);
            again();
          } else {
            polling.current = false;
            setProgress(null);
            void reload();
          }
        },
        (e) => {
          polling.current = false;
          if (!mounted.current) return;
          setProgress(null);
          setError("读进度失败:" + errorText(e));
        },
      );
    };
    tick();
  };

  // A run's failure, its blocked text and the links-file error stay on the
  // card until a later run answers; its progress line goes when it ends.
  const run = (req: RunRequest) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    setError(null);
    pollProgress();
    reload()
      .then(() =>
        invoke("video_inbox_process_native", {
          limit: req.auto ? AUTO_LIMIT : null,
          retryFailed: req.retryFailed,
          retryOnly: req.retryOnly,
        }),
      )
      .then((out) => {
        runsEnded.current += 1;
        if (!mounted.current) return;
        if (out.busy) {
          pollProgress();
        } else {
          setProgress(null);
          setRunError(null);
          setBlocked(out.blocked ?? null);
        }
        if (out.failed > 0) setFailedOpen(true);
        return reload();
      })
      .catch((e) => {
        runsEnded.current += 1;
        if (!mounted.current) return;
        setProgress(null);
        setRunError(errorText(e));
      })
      .finally(() => {
        inFlight.current = false;
        if (mounted.current) setBusy(false);
      });
  };

  // The listeners below are set up once; they reach the latest closures here.
  const latest = useRef({ run, reload });
  latest.current = { run, reload };

  useEffect(() => {
    mounted.current = true;
    if (!started.current) {
      started.current = true;
      latest.current.run(AUTO);
    }
    const readTime = () =>
      invoke("video_inbox_links_mtime").then(
        (t) => {
          if (lastMtime.current !== null && t > lastMtime.current) latest.current.run(AUTO);
          lastMtime.current = t;
        },
        // A file that is not there yet (the first run makes it) has no time:
        // the first reading that finds it counts as a change.
        () => {
          if (lastMtime.current === null) lastMtime.current = 0;
        },
      );
    void readTime();
    const timer = setInterval(readTime, LINKS_POLL_MS);
    // Where the host tells of a change to the file, it is read at once.
    let gone = false;
    let unlisten: (() => void) | undefined;
    listen("video:links-changed", () => void readTime()).then(
      (stop) => {
        if (gone) stop();
        else unlisten = stop;
      },
      () => {},
    );
    const onFocus = () => {
      const now = Date.now();
      if (lastFocusStart.current !== 0 && now - lastFocusStart.current < FOCUS_GAP_MS) return;
      lastFocusStart.current = now;
      latest.current.run(AUTO);
    };
    window.addEventListener("focus", onFocus);
    return () => {
      mounted.current = false;
      gone = true;
      unlisten?.();
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
      if (pollTimer.current) clearTimeout(pollTimer.current);
      if (undoTimer.current) clearTimeout(undoTimer.current);
      polling.current = false;
    };
  }, []);

  const remove = (seed: VideoSeed) => {
    invoke("video_inbox_mark_skipped", { filePath: seed.file_path }).then(
      () => {
        setRemoved(seed);
        if (undoTimer.current) clearTimeout(undoTimer.current);
        undoTimer.current = setTimeout(() => {
          undoTimer.current = null;
          setRemoved(null);
        }, UNDO_MS);
        void reload();
      },
      (e) => setError("没拿掉:" + errorText(e)),
    );
  };

  const undo = () => {
    const seed = removed;
    if (undoTimer.current) clearTimeout(undoTimer.current);
    undoTimer.current = null;
    setRemoved(null);
    if (!seed) return;
    invoke("video_inbox_mark_ready", { filePath: seed.file_path }).then(
      () => void reload(),
      (e) => setError("没撤销成:" + errorText(e)),
    );
  };

  const ignore = (url: string) => {
    invoke("video_inbox_ignore_failed", { urls: [url] }).then(
      () => void reload(),
      (e) => setError(errorText(e)),
    );
  };

  const putBack = (seed: VideoSeed) => {
    invoke("video_inbox_mark_ready", { filePath: seed.file_path }).then(
      () => void reload(),
      (e) => setError("没放回成:" + errorText(e)),
    );
  };

  const ready = seeds.filter(isReady);
  const processed = seeds.filter((s) => !isReady(s));
  const groups = groupsOf(ready);
  const activeGroup = group !== null && groups.some((g) => g.name === group) ? group : null;
  const shown = activeGroup === null ? ready : ready.filter((s) => seedGroup(s) === activeGroup);
  const expanded = openRow !== null && shown.some((s) => s.file_path === openRow) ? openRow : null;
  const detailSeed = detail === null ? null : (seeds.find((s) => s.file_path === detail) ?? null);
  const failed = status?.failed ?? [];
  const pending = status?.pending ?? 0;
  const errors = [...new Set([runError, status?.links_error ?? null, error].filter((t): t is string => !!t))];

  return (
    <div className="glass-frost relative flex h-full w-full flex-col rounded-3xl p-4" data-testid="video-inbox-card">
      {removed && (
        <div className="absolute left-1/2 top-2 z-10 flex -translate-x-1/2 items-center gap-2 rounded-full bg-ink px-3 py-1 text-[11.5px] text-white shadow">
          <span>已拿掉</span>
          <button type="button" className="font-medium text-butter hover:underline" onClick={undo}>
            ↩ 撤销
          </button>
        </div>
      )}

      <div className="flex shrink-0 items-center gap-2.5">
        <div
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-[10px] text-[16px]"
          style={{ background: "linear-gradient(135deg, var(--color-peach), var(--color-lilac))" }}
        >
          🎬
        </div>
        <div className="min-w-0 flex-1">
          <div className="text-[10px] uppercase tracking-wide text-ink-muted">app</div>
          <div className="flex items-baseline gap-2">
            <span className="text-[14px] font-semibold text-ink">Video Input</span>
            {ready.length > 0 && (
              <span className="text-[11px] text-ink-muted" data-testid="video-ready-count">
                {ready.length + " 张待聊"}
              </span>
            )}
          </div>
        </div>
        <button
          type="button"
          aria-label="重新收取"
          title={busy ? "正在收取…" : "重新收取(不限条数)"}
          disabled={busy}
          onClick={() => run(ALL)}
          className="flex h-7 w-7 items-center justify-center rounded-full text-[15px] text-ink-soft hover:bg-surface-dim disabled:opacity-60"
        >
          <span className={busy ? "inline-block animate-spin" : "inline-block"}>↻</span>
        </button>
      </div>

      {progress && (
        <div className="mt-2 shrink-0 truncate text-[11.5px] text-accent" data-testid="video-progress">
          {progressLine(progress)}
        </div>
      )}
      {errors.length > 0 && (
        <div className="mt-2 line-clamp-3 shrink-0 text-[11.5px] text-danger" title={errors.join("\n")} data-testid="video-error">
          {errors.map((t) => (
            <div key={t}>{t}</div>
          ))}
        </div>
      )}
      {blocked && (
        <div className="mt-2 line-clamp-3 shrink-0 text-[11.5px] text-ink-muted" title={blocked} data-testid="video-blocked">
          {blocked}
        </div>
      )}

      {!busy && (pending > 0 || failed.length > 0) && (
        <div className="mt-2 flex shrink-0 flex-wrap items-center gap-x-3 text-[11.5px] text-ink-soft">
          {pending > 0 && (
            <button
              type="button"
              className="hover:text-ink"
              title="自动收取每次最多 3 条;点这里把剩下的一次收完"
              onClick={() => run(ALL)}
            >
              {"还有 " + pending + " 条待收 →"}
            </button>
          )}
          {failed.length > 0 && (
            <button type="button" className="text-warn hover:underline" onClick={() => setFailedOpen((o) => !o)}>
              {failed.length + " 条没收成 " + (failedOpen ? "▴" : "▾")}
            </button>
          )}
        </div>
      )}

      {!busy && failedOpen && failed.length > 0 && (
        <div className="mt-1.5 max-h-[40%] shrink-0 overflow-y-auto rounded-xl bg-blush/40 px-2 py-1" data-testid="video-failed">
          {failed.map((f) => {
            const label = platformLabel(f.url);
            return (
              <div key={f.url} className="border-b border-pebble/60 py-1 last:border-0" data-testid="video-failed-item">
                <div className="truncate text-[11.5px] text-ink" title={f.url}>
                  {(label ? label + " · " : "") + withoutScheme(f.url)}
                </div>
                <div className="line-clamp-2 text-[10.5px] text-ink-muted" title={f.error}>
                  {failureText(f.error)}
                </div>
                <div className="mt-0.5 flex gap-3 text-[11px]">
                  <button
                    type="button"
                    className="text-accent hover:underline"
                    title={f.stage === "classify" ? "只重跑分类,不重新转译" : "重新提交转译,按条计费"}
                    onClick={() => run({ auto: false, retryFailed: true, retryOnly: [f.url] })}
                  >
                    重试
                  </button>
                  <button type="button" className="text-ink-soft hover:underline" onClick={() => ignore(f.url)}>
                    忽略
                  </button>
                </div>
              </div>
            );
          })}
          <button
            type="button"
            className="my-1 text-[11px] text-accent hover:underline"
            title="每条会重新走一次转译,按条计费"
            onClick={() => run({ auto: false, retryFailed: true, retryOnly: [] })}
          >
            全部重试
          </button>
        </div>
      )}

      {groups.length >= 2 && (
        <div className="mt-2 flex shrink-0 flex-wrap gap-1.5" data-testid="video-groups">
          <Chip on={activeGroup === null} onClick={() => setGroup(null)}>
            全部
          </Chip>
          {groups.map((g) => (
            <Chip
              key={g.name}
              on={activeGroup === g.name}
              onClick={() => {
                setGroup(g.name);
                setOpenRow(null);
              }}
            >
              {g.name + " " + g.count}
            </Chip>
          ))}
        </div>
      )}

      <div className="mt-2 min-h-0 flex-1 overflow-y-auto" data-testid="video-seeds">
        {seeds.length === 0 && !busy && errors.length === 0 && (
          <div className="py-6 text-center text-[12px] text-ink-muted">还没有卡。手机上把视频分享给快捷指令,回来这里就有了。</div>
        )}
        {seeds.length > 0 && ready.length === 0 && (
          <div className="py-4 text-center text-[12px] text-ink-muted">待聊的都清完了。</div>
        )}
        {shown.map((s) => (
          <SeedRow
            key={s.file_path}
            seed={s}
            open={expanded === s.file_path}
            onToggle={() => setOpenRow(expanded === s.file_path ? null : s.file_path)}
            onRemove={() => remove(s)}
            onDetail={() => setDetail(s.file_path)}
          />
        ))}
        {processed.length > 0 && (
          <div className="mt-2">
            <button
              type="button"
              className="text-[11px] text-ink-muted hover:text-ink"
              onClick={() => setProcessedOpen((o) => !o)}
            >
              {"已处理 " + processed.length + (processedOpen ? " ▴" : " ▾")}
            </button>
            {processedOpen &&
              processed.map((s) => (
                <div key={s.file_path} className="flex items-center gap-2 py-0.5 text-[11.5px]" data-testid="video-processed-row">
                  <button type="button" className="min-w-0 flex-1 truncate text-left text-ink-soft hover:text-ink" onClick={() => setDetail(s.file_path)}>
                    {displayTitle(s)}
                  </button>
                  <span className="shrink-0 text-[10.5px] text-ink-muted">{s.status === "talked" ? "已聊" : "已拿掉"}</span>
                  <button type="button" className="shrink-0 text-[10.5px] text-accent hover:underline" onClick={() => putBack(s)}>
                    放回
                  </button>
                </div>
              ))}
          </div>
        )}
      </div>

      {detailSeed && (
        <SeedDetail
          seed={detailSeed}
          onClose={() => setDetail(null)}
          onPutBack={() => {
            void reload();
            setDetail(null);
          }}
        />
      )}
    </div>
  );
}

function Chip({ on, onClick, children }: { on: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      onClick={onClick}
      className={`rounded-full px-2 py-0.5 text-[10.5px] ${on ? "bg-ink text-white" : "bg-pebble/70 text-ink-soft hover:bg-pebble"}`}
    >
      {children}
    </button>
  );
}

function SeedRow(p: { seed: VideoSeed; open: boolean; onToggle: () => void; onRemove: () => void; onDetail: () => void }) {
  const { seed } = p;
  const title = displayTitle(seed);
  return (
    <div className="group relative border-b border-pebble/60 py-1.5 last:border-0" data-testid="video-seed-row">
      <button type="button" className="flex w-full items-start gap-2 text-left" onClick={p.onToggle} aria-expanded={p.open}>
        <div className="min-w-0 flex-1">
          <div className={`text-[12.5px] font-medium text-ink ${p.open ? "whitespace-normal" : "truncate"}`}>{title}</div>
          {title !== seed.caption && seed.caption !== "" && (
            <div className="truncate text-[10.5px] text-ink-muted">{seed.caption}</div>
          )}
        </div>
        <div className="shrink-0 text-right text-[10.5px] text-ink-muted transition-opacity group-hover:opacity-0">
          <div className="tabular-nums">{rowDate(seed)}</div>
          {seed.author && (
            <div className="max-w-[6rem] truncate" title={seed.author}>
              {seed.author}
            </div>
          )}
        </div>
      </button>
      <button
        type="button"
        aria-label="拿掉"
        title="从待聊里拿掉(卡片仍留在知识库)· 5 秒内可撤销"
        onClick={p.onRemove}
        className="absolute right-0 top-1.5 hidden h-6 w-6 items-center justify-center rounded-full text-[12px] text-ink-muted hover:bg-surface-dim hover:text-danger group-hover:flex"
      >
        ✕
      </button>
      {p.open && (
        <div className="mt-1 flex flex-col gap-1.5">
          {seed.why && <div className="text-[11px] text-ink-soft">{seed.why}</div>}
          <div className="flex items-center gap-3">
            <DeepChatButton filePath={seed.file_path} />
            <button type="button" className="text-[11px] text-accent hover:underline" onClick={p.onDetail}>
              看全文
            </button>
          </div>
        </div>
      )}
    </div>
  );
}

function DeepChatButton({ filePath, large = false }: { filePath: string; large?: boolean }) {
  const [copied, setCopied] = useState(false);
  const [hint, setHint] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = () => {
    const write = navigator.clipboard?.writeText(deepChatLine(filePath)) ?? Promise.reject(new Error("no clipboard"));
    write.then(
      () => {
        setCopied(true);
        setHint("去 Claude 会话粘贴,接着写想聊什么");
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(() => {
          timer.current = null;
          setCopied(false);
          setHint(null);
        }, 4000);
      },
      (e) => {
        console.error("[video-deep-chat]", errorText(e));
        setHint("没拷成,再点一次");
      },
    );
  };
  return (
    <span className="inline-flex items-center gap-2">
      <button
        type="button"
        title={"拷贝一行带这条视频路径的开场;在 " + workingFolder(filePath) + " 里开 Claude 会话粘贴,接着写你想聊什么"}
        onClick={copy}
        className={
          large
            ? "rounded-full bg-ink px-3 py-1 text-[12px] text-white hover:bg-ink-soft"
            : "rounded-full bg-pebble px-2 py-0.5 text-[11px] text-ink hover:bg-pebble/70"
        }
      >
        {copied ? "已拷贝 ✓" : "深聊"}
      </button>
      {hint && <span className="text-[10.5px] text-ink-muted">{hint}</span>}
    </span>
  );
}

function SeedDetail({ seed, onClose, onPutBack }: { seed: VideoSeed; onClose: () => void; onPutBack: () => void }) {
  const [transcript, setTranscript] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [expanded, setExpanded] = useState(false);
  const path = seed.file_path;

  useEffect(() => {
    let live = true;
    setTranscript(null);
    setProblem(null);
    setExpanded(false);
    invoke("video_inbox_transcript", { filePath: path }).then(
      (t) => live && setTranscript(t),
      (e) => live && setProblem(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [path]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const title = displayTitle(seed);
  const meta = [seed.author, platformLabel(seed.source_url), seed.saved_at || seed.created].filter((x) => x !== "").join(" · ");
  const loading = transcript === null && problem === null;
  const long = transcript !== null && charCount(transcript) > LONG_TRANSCRIPT;

  const putBack = () =>
    invoke("video_inbox_mark_ready", { filePath: path }).then(onPutBack, (e) => setProblem(errorText(e)));
  const openSource = () =>
    openExternal(seed.source_url).catch((e) => setProblem("打不开原视频:" + errorText(e)));

  return createPortal(
    <div className="fixed inset-0 z-[100] flex items-center justify-center bg-ink/40" onClick={onClose} data-testid="video-detail-backdrop">
      <div
        role="dialog"
        aria-label={title}
        className="flex max-h-[82vh] w-[600px] max-w-[94vw] flex-col gap-2 overflow-y-auto rounded-2xl bg-surface p-5 text-ink shadow-xl"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex items-start gap-2">
          <div className="min-w-0 flex-1 text-[11px] text-ink-muted">{meta}</div>
          <button type="button" aria-label="关闭" className="text-ink-muted hover:text-ink" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="text-[16px] font-semibold">{title}</div>
        <div className="flex flex-wrap gap-1.5">
          {seed.category && <span className="rounded-full bg-sky px-2 py-0.5 text-[11px]">{seed.category}</span>}
          {seed.projects.map((p, i) => (
            <span key={i} className="rounded-full bg-mint px-2 py-0.5 text-[11px]" title={"相关度 " + p.relevance}>
              {p.name}
            </span>
          ))}
        </div>
        {seed.caption && seed.caption !== title && <div className="text-[12.5px] text-ink-soft">{seed.caption}</div>}
        {seed.why && (
          <div>
            <div className="text-[11px] font-semibold text-ink-muted">为什么存它</div>
            <div className="text-[12.5px] text-ink-soft">{seed.why}</div>
          </div>
        )}
        <div>
          <DeepChatButton filePath={path} large />
        </div>
        {!isReady(seed) && (
          <div className="flex items-center gap-3 rounded-xl bg-butter/60 px-3 py-2 text-[12px]">
            <span className="flex-1">{seed.status === "talked" ? "已聊过" : "已从待聊里拿掉"}</span>
            <button type="button" className="text-accent hover:underline" onClick={putBack}>
              放回待聊
            </button>
          </div>
        )}
        <div className="mt-1">
          <div className="text-[11px] font-semibold text-ink-muted">转译全文</div>
          {loading && <div className="text-[12px] text-ink-muted">读取中…</div>}
          {transcript !== null && (
            <>
              <div
                className={`whitespace-pre-wrap text-[12.5px] leading-relaxed text-ink-soft ${expanded ? "" : "line-clamp-6"}`}
                data-testid="video-transcript"
              >
                {transcript}
              </div>
              {long && (
                <button type="button" className="mt-1 text-[11px] text-accent hover:underline" onClick={() => setExpanded((x) => !x)}>
                  {expanded ? "收起" : "展开全文(" + charCount(transcript) + " 字)"}
                </button>
              )}
            </>
          )}
          {problem && <div className="mt-1 text-[12px] text-danger">{problem}</div>}
        </div>
        {seed.source_url && (
          <div>
            <button type="button" className="rounded-full bg-pebble px-3 py-1 text-[12px] hover:bg-pebble/70" onClick={openSource}>
              看原视频 ↗
            </button>
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}
