import { useEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type ReactNode } from "react";
import { convertFileSrc, errorText, invoke } from "../kit/bridge";
import type { RegionView } from "../kit/commands";
import { GfmMarkdown } from "../kit/gfm";
import { MiniMarkdown } from "../kit/markdown";
import { openExternal } from "../kit/opener";
import {
  figuresLine,
  figuresOf,
  KEY_MISSING_CHAT,
  obsidianPathUrl,
  regionNumber,
  regionPreview,
  researchModel,
  splitPlan,
  withoutFrontMatter,
  type RunFigures,
  type Turn,
} from "./model";
import { signalNeedKey } from "./signals";

/** What the lightbox knows of a screenshot's own research while it is open. */
export interface WholeState {
  loading: boolean;
  markdown: string | null;
  deep: string | null;
  deepTitle: string | null;
  deepFilePath: string | null;
  error: string | null;
  cached: boolean;
  meta: RunFigures | null;
}

/** A region's research run; its plan itself lives in the region list. */
export interface RegionState {
  loading: boolean;
  error: string | null;
  cached: boolean;
  meta: RunFigures | null;
}

export type Tab = "basics" | "deep";

function Pulse() {
  return <span className="inline-block h-2 w-2 animate-pulse rounded-full bg-accent" aria-hidden />;
}

/** One of the two tabs of a shot's research: the basic plan, or the finished document. */
export function TabPill({
  active,
  enabled,
  title,
  onClick,
  children,
}: {
  active: boolean;
  enabled: boolean;
  title?: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      disabled={!enabled}
      title={title}
      className={`rounded-full px-3 py-0.5 text-[12px] disabled:opacity-40 ${active ? "bg-ink text-white" : "bg-pebble/60 text-ink-soft"}`}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

function Figures({ meta }: { meta: RunFigures }) {
  return (
    <div className="mt-2 text-[11px] text-ink-muted" data-testid="figures">
      {figuresLine(meta)}
    </div>
  );
}

/** The follow-up chat under a plan: its turns, and the question box fixed at the panel's bottom. */
export function RegionChat({
  uuid,
  region,
  path,
  turns,
  onAnswered,
}: {
  uuid: string;
  region: string | null;
  path: string;
  turns: Turn[];
  onAnswered: (uuid: string, region: string | null, markdown: string) => void;
}) {
  const [input, setInput] = useState("");
  const [pending, setPending] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [figures, setFigures] = useState<RunFigures | null>(null);
  const end = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [turns.length, pending]);

  // The box grows with its text, up to 128 px.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(128, el.scrollHeight)}px`;
  }, [input]);

  const send = async () => {
    const question = input.trim();
    if (!question || pending !== null) return;
    setPending(question);
    setError(null);
    setFigures(null);
    setInput("");
    try {
      const out = await invoke("research_chat", { uuid, region, path, question, model: researchModel() });
      if (!live.current) return;
      onAnswered(uuid, region, out.markdown);
      setFigures(figuresOf(out));
    } catch (e) {
      if (!live.current) return;
      setError(signalNeedKey(e) ? KEY_MISSING_CHAT : errorText(e));
      setInput(question);
    } finally {
      if (live.current) setPending(null);
    }
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void send();
    }
  };

  return (
    <div data-testid="region-chat">
      {(turns.length > 0 || pending !== null || error !== null) && (
        <div className="mt-4 border-t border-pebble pt-3">
          <div className="mb-2 text-[11.5px] font-semibold text-ink-muted">追问 · 每轮自动存进这份研究</div>
          {turns.map((t, i) => (
            <div key={i} className="mb-3" data-testid="chat-turn">
              <div className="ml-auto w-fit max-w-[85%] rounded-2xl rounded-br-md bg-ink px-3 py-1.5 text-[12.5px] text-white">
                {t.question}
              </div>
              <div className="mt-1.5 text-[13px]">
                <MiniMarkdown text={t.answer} />
              </div>
            </div>
          ))}
          {pending !== null && (
            <div className="mb-3">
              <div className="ml-auto w-fit max-w-[85%] rounded-2xl rounded-br-md bg-ink px-3 py-1.5 text-[12.5px] text-white">
                {pending}
              </div>
              <div className="mt-1.5 flex items-center gap-2 text-[12px] text-ink-muted">
                <Pulse /> 正在搜索并回答…(10-30 秒)
              </div>
            </div>
          )}
          {error !== null && (
            <div className="mb-3 text-[12px] text-danger" data-testid="chat-error">
              <div>⚠ 追问失败(问题已放回输入框)</div>
              <pre className="mt-1 whitespace-pre-wrap break-all rounded-lg bg-blush/60 px-2 py-1 font-mono text-[11px] select-text">
                {error}
              </pre>
            </div>
          )}
          {figures && pending === null && <Figures meta={figures} />}
          <div ref={end} />
        </div>
      )}
      <div className="sticky bottom-0 -mx-4 mt-3 border-t border-pebble bg-surface px-4 pb-3 pt-2">
        <div className="flex items-end gap-2">
          <textarea
            ref={box}
            rows={1}
            value={input}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={onKey}
            placeholder={region ? "追问框 " + regionNumber(region) + " 里这块…" : "追问这张图…"}
            className="max-h-[128px] min-h-[34px] flex-1 resize-none rounded-xl bg-surface-dim px-3 py-1.5 text-[13px] text-ink outline-none focus:ring-1 focus:ring-accent"
          />
          <button
            type="button"
            title="发送(Enter)"
            disabled={input.trim() === "" || pending !== null}
            className="flex h-[34px] w-[34px] shrink-0 items-center justify-center rounded-full bg-ink text-[15px] text-white disabled:opacity-30"
            onClick={() => void send()}
          >
            ↑
          </button>
        </div>
        <div className="mt-1 text-[10.5px] text-ink-muted">Enter 发送 · Shift+Enter 换行 · 会联网搜索</div>
      </div>
    </div>
  );
}

export interface PanelProps {
  uuid: string;
  path: string | null;
  usable: boolean;
  regions: RegionView[] | string | undefined;
  selected: string | null;
  onSelect: (id: string | null) => void;
  drawing: boolean;
  onToggleDrawing: () => void;
  whole: WholeState | undefined;
  regionStates: Record<string, RegionState>;
  tab: Tab;
  onTab: (tab: Tab) => void;
  natural: { w: number; h: number };
  onResearchWhole: (force: boolean) => void;
  onResearchRegion: (id: string, force: boolean) => void;
  onDeleteRegion: (region: RegionView) => void;
  onAnswered: (uuid: string, region: string | null, markdown: string) => void;
  onClose: () => void;
}

const SMALL_BTN = "rounded-full bg-pebble/70 px-2.5 py-0.5 text-[11.5px] text-ink-soft hover:bg-pebble hover:text-ink disabled:opacity-40";

function Failure({ title, error, onRetry }: { title: string; error: string; onRetry: () => void }) {
  return (
    <div className="mt-3" data-testid="research-error">
      <div className="text-[13px] font-medium text-danger">{title}</div>
      <pre className="mt-1.5 whitespace-pre-wrap break-all rounded-lg bg-blush/60 px-2 py-1.5 font-mono text-[11px] text-ink-soft select-text">
        {error}
      </pre>
      <button type="button" className="mt-1 text-[12px] text-accent underline" onClick={onRetry}>
        重试
      </button>
    </div>
  );
}

function Plan({ text }: { text: string }) {
  return <GfmMarkdown text={text} className="vesk-gfm-light text-[13.5px] text-ink-soft" />;
}

/** The lightbox's right-hand column: the research of the screenshot or of the selected region. */
export function ResearchPanel(p: PanelProps) {
  const regions = Array.isArray(p.regions) ? p.regions : [];
  const region = p.selected ? regions.find((r) => r.id === p.selected) : undefined;
  const rstate = region ? p.regionStates[p.uuid + "/" + region.id] : undefined;
  const running = !!rstate?.loading;
  const whole = p.whole;

  const cachedBadge = region ? !!region.plan && (!rstate || rstate.cached) : !!whole?.cached;
  const rerun = region
    ? !running && (!!region.plan || !!rstate?.error)
    : !!whole && !whole.loading;

  const header = (
    <div className="flex shrink-0 items-center gap-2 border-b border-pebble px-4 py-3">
      <span className="text-[14px]">🔬</span>
      <span className="text-[14px] font-semibold text-ink">
        研究助手{region ? " · 框 " + regionNumber(region.id) : ""}
      </span>
      {cachedBadge && <span className="rounded-full bg-sky px-1.5 py-px text-[10.5px] text-ink-soft">缓存</span>}
      <span className="flex-1" />
      {p.usable && (
        <button
          type="button"
          className={SMALL_BTN}
          title="在图上框出一块,只研究这部分"
          disabled={typeof p.regions === "string"}
          onClick={p.onToggleDrawing}
        >
          {p.drawing ? "取消框选" : "✂️ 框选"}
        </button>
      )}
      {rerun && (
        <button
          type="button"
          className={SMALL_BTN}
          title={region ? "忽略缓存重跑这个框" : "忽略缓存重跑"}
          onClick={() => (region ? p.onResearchRegion(region.id, true) : p.onResearchWhole(true))}
        >
          ↻ 重跑
        </button>
      )}
      <button type="button" className="px-1 text-[14px] text-ink-muted hover:text-ink" onClick={p.onClose}>
        ✕
      </button>
    </div>
  );

  const choices = regions.length > 0 && (
    <div className="flex flex-wrap items-center gap-1.5 px-4 pt-3" data-testid="region-choices">
      <button
        type="button"
        className={`rounded-full px-2.5 py-0.5 text-[11.5px] ${!region ? "bg-ink text-white" : "bg-pebble/60 text-ink-soft"}`}
        onClick={() => p.onSelect(null)}
      >
        整图
      </button>
      {regions.map((r) => (
        <button
          key={r.id}
          type="button"
          className={`rounded-full px-2.5 py-0.5 text-[11.5px] ${region?.id === r.id ? "bg-ink text-white" : "bg-pebble/60 text-ink-soft"}`}
          onClick={() => p.onSelect(r.id)}
        >
          {"✂️ 框 " + regionNumber(r.id) + (r.plan ? "" : " · 未研究")}
        </button>
      ))}
      {region && !running && (
        <button
          type="button"
          title="框和它的研究(含追问)一起删"
          className="ml-auto text-[11.5px] text-danger hover:underline"
          onClick={() => p.onDeleteRegion(region)}
        >
          删除这个框
        </button>
      )}
    </div>
  );

  let body: ReactNode;
  if (region) {
    const preview = regionPreview(region, p.natural);
    const style: CSSProperties = {
      aspectRatio: String(preview.aspectRatio),
      maxWidth: preview.maxWidth,
      backgroundImage: p.path ? `url("${convertFileSrc(p.path)}")` : undefined,
      backgroundSize: preview.backgroundSize,
      backgroundPosition: preview.backgroundPosition,
      backgroundRepeat: "no-repeat",
    };
    const split = region.plan ? splitPlan(region.plan) : null;
    body = (
      <>
        <div className="mx-auto w-full rounded-xl bg-surface-dim shadow-soft" style={style} data-testid="region-preview" />
        {running ? (
          <div className="mt-4 flex items-center gap-2 text-[12.5px] text-ink-soft">
            <Pulse /> 正在看这块 + 搜索网络…(10-60 秒)
          </div>
        ) : rstate?.error ? (
          <Failure title="⚠ 这个框研究失败" error={rstate.error} onRetry={() => p.onResearchRegion(region.id, true)} />
        ) : split ? (
          <div className="mt-3">
            <Plan text={withoutFrontMatter(split.main)} />
            {rstate?.meta && !rstate.cached && <Figures meta={rstate.meta} />}
            {p.path && (
              <RegionChat
                key={p.uuid + "/" + region.id}
                uuid={p.uuid}
                region={region.id}
                path={p.path}
                turns={split.turns}
                onAnswered={p.onAnswered}
              />
            )}
          </div>
        ) : (
          <div className="mt-4 text-center">
            <div className="text-[12.5px] text-ink-soft">这个框还没研究过</div>
            <button
              type="button"
              className="mt-2 rounded-full bg-ink px-4 py-1.5 text-[12.5px] font-medium text-white"
              onClick={() => p.onResearchRegion(region.id, false)}
            >
              🔍 研究这块
            </button>
          </div>
        )}
      </>
    );
  } else if (!whole) {
    body = (
      <div className="flex items-center gap-2 text-[12.5px] text-ink-muted">
        <Pulse /> 查本地缓存…
      </div>
    );
  } else if (whole.loading) {
    body = (
      <div className="flex items-center gap-2 text-[12.5px] text-ink-soft">
        <Pulse /> 正在看图 + 搜索网络…(10-30 秒)
      </div>
    );
  } else if (whole.error) {
    body = <Failure title="⚠ 研究失败" error={whole.error} onRetry={() => p.onResearchWhole(true)} />;
  } else if (whole.markdown === null && whole.deep === null) {
    body = (
      <div className="mt-2 text-center">
        <div className="text-[12.5px] text-ink-soft">这张图还没研究过</div>
        <button
          type="button"
          className="mt-2 rounded-full bg-ink px-4 py-1.5 text-[12.5px] font-medium text-white disabled:opacity-40"
          disabled={!p.path}
          onClick={() => p.onResearchWhole(false)}
        >
          🔍 开始研究
        </button>
        <div className="mt-1.5 text-[11px] text-ink-muted">将调用 AI + web search · 约 10-30 秒 · 结果会缓存</div>
      </div>
    );
  } else if (p.tab === "deep" && whole.deep !== null) {
    body = (
      <>
        {whole.deepTitle && <h2 className="mb-1 text-[15px] font-semibold text-ink">{whole.deepTitle}</h2>}
        <Plan text={withoutFrontMatter(whole.deep)} />
      </>
    );
  } else if (whole.markdown !== null) {
    const split = splitPlan(whole.markdown);
    body = (
      <>
        <Plan text={withoutFrontMatter(split.main)} />
        {whole.meta && !whole.cached && <Figures meta={whole.meta} />}
        {p.path && (
          <RegionChat key={p.uuid} uuid={p.uuid} region={null} path={p.path} turns={split.turns} onAnswered={p.onAnswered} />
        )}
      </>
    );
  }

  const tabs = !region && whole && !whole.loading && (whole.markdown !== null || whole.deep !== null) && (
    <div className="flex items-center gap-1.5 px-4 pt-3">
      <TabPill active={p.tab === "basics"} enabled={whole.markdown !== null} onClick={() => p.onTab("basics")}>
        基础
      </TabPill>
      <TabPill active={p.tab === "deep"} enabled={whole.deep !== null} onClick={() => p.onTab("deep")}>
        {"成文 " + (whole.deep !== null ? "✓" : "")}
      </TabPill>
      {p.tab === "deep" && whole.deepFilePath && (
        <button
          type="button"
          className="ml-auto text-[11.5px] text-ink-muted hover:text-ink"
          onClick={() => void openExternal(obsidianPathUrl(whole.deepFilePath as string)).catch(() => {})}
        >
          Obsidian ↗
        </button>
      )}
    </div>
  );

  return (
    <aside
      className="flex h-full w-[40%] min-w-[400px] flex-col bg-surface shadow-soft-lg"
      data-testid="research-panel"
      onClick={(e) => e.stopPropagation()}
    >
      {header}
      {choices}
      {tabs}
      <div className="min-h-0 flex-1 overflow-y-auto px-4 pt-3 select-text" data-testid="research-panel-body">
        {body}
      </div>
    </aside>
  );
}

/** Loads the stored research of a screenshot into a fresh panel state. */
export async function loadWholeState(uuid: string): Promise<WholeState | null> {
  try {
    const c = await invoke("get_research_content", { uuid });
    return {
      loading: false,
      markdown: c.basics,
      deep: c.deep_content,
      deepTitle: c.deep_title,
      deepFilePath: c.deep_file_path,
      error: null,
      cached: c.basics !== null || c.deep_content !== null,
      meta: null,
    };
  } catch (e) {
    console.error("[get_research_content]", errorText(e));
    return null;
  }
}
