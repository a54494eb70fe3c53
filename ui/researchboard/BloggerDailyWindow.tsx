import { memo, useEffect, useRef, useState, type CSSProperties } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { IndexSeries } from "../kit/commands";
import { GfmMarkdown } from "../kit/gfm";
import { openExternal } from "../kit/opener";
import { usePoll } from "../kit/usePoll";
import { MacroPage } from "./MacroPage";
import {
  changeColor,
  columnDef,
  COLUMNS,
  daysSince,
  embedSnapshot,
  FONT,
  headline,
  isTab,
  issues,
  keyValue,
  MUTED,
  NO_HEADLINE,
  numberedItems,
  oneLiner,
  scoreRows,
  shortDate,
  shortenTitle,
  signed,
  SOFT,
  statusLines,
  TABS,
  WARN,
  type ColumnDef,
  type ColumnKey,
  type Columns,
  type ColumnState,
  type TabKey,
} from "./model";
import { StatusLines } from "./StatusLines";
import { useColumns } from "./useColumns";
import "./researchboard.css";

declare global {
  interface Window {
    __finTab?: (tab: string) => void;
  }
}

const WEEKDAYS = "日一二三四五六";

function DateLine({ series, now }: { series: IndexSeries | null; now: Date }) {
  const sh = series?.series?.["上证指数"];
  const last = Array.isArray(sh) && sh.length > 0 ? sh[sh.length - 1] : null;
  return (
    <div className="text-[13px]" style={{ color: MUTED }} data-testid="date-line">
      {now.getMonth() + 1} 月 {now.getDate()} 日 · 周{WEEKDAYS[now.getDay()]}
      {last && typeof last.c === "number" && (
        <>
          {" · 上证 "}
          {last.c.toFixed(1)}{" "}
          <span style={{ color: changeColor(last.p) }}>{signed(last.p ?? 0, 2, "%")}</span>
        </>
      )}
    </div>
  );
}

function BloggerBody({ md }: { md: string }) {
  const items = numberedItems(md).slice(0, 2);
  if (items.length === 0) return <div className="text-[14px]">{oneLiner(md)}</div>;
  return (
    <div className="flex flex-col gap-1 text-[14px]">
      {items.map((it, i) => (
        <div key={i}>
          <span className="font-semibold">{it.title}</span>
          {it.note && <span style={{ color: MUTED }}>（{it.note}）</span>}
        </div>
      ))}
    </div>
  );
}

function ReportsBody({ md }: { md: string }) {
  const rows = scoreRows(md).slice(0, 3);
  return (
    <div className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5 text-[14px]">
      {rows.map((r, i) => (
        <div key={i} className="contents" style={i === 2 ? { color: SOFT } : undefined}>
          <span className={`tabular-nums ${i < 2 ? "font-semibold" : ""}`} style={i === 2 ? { color: SOFT } : undefined}>
            {r.score}
          </span>
          <span className="truncate" title={r.title} style={i === 2 ? { color: SOFT } : undefined}>
            {r.org.replace(/证券$/, "")}《{shortenTitle(r.title)}》
          </span>
        </div>
      ))}
    </div>
  );
}

function FanBody({ md }: { md: string }) {
  const line = (oneLiner(md) ?? "").replace(/^(弱市，|强市，)/, "").replace(/[。．.]$/, "");
  const unfolded = keyValue(md, "just_unfolded");
  return (
    <div className="text-[14px]">
      {line}
      {unfolded !== null && (
        <>
          ；<span className="font-semibold">{unfolded}</span> 只刚展开
        </>
      )}
      。
    </div>
  );
}

function sectionMeta(key: ColumnKey, s: ColumnState): string {
  const md = s.doc?.markdown ?? "";
  if (!s.doc) return "";
  if (key === "blogger") {
    const list = issues(md);
    return list.length === 0 ? "" : `${list.map((i) => i.name).join(" · ")} ${shortDate(list[0].date)}`;
  }
  if (key === "reports") {
    const count = keyValue(md, "count") ?? String(scoreRows(md).length);
    const max = Number(keyValue(md, "max_score") ?? 0);
    return `${count} 篇${max >= 9 ? "" : " · 没有到 9 分的"}`;
  }
  return `${shortDate(s.doc.date)} 收盘`;
}

function Overview({ cols, onOpen }: { cols: Columns; onOpen: (tab: ColumnKey) => void }) {
  const [series, setSeries] = useState<IndexSeries | null>(null);
  // A failing series only leaves the index out of the date line.
  usePoll(() => {
    invoke("get_index_series").then(
      (s) => setSeries(s ?? {}),
      () => {},
    );
  });
  const head = headline(cols);
  return (
    <div className="mx-auto w-full max-w-[820px] px-6 py-6" data-testid="overview">
      <DateLine series={series} now={new Date()} />
      <h1 className="mt-2 text-[25px] font-bold leading-snug" data-testid="headline">
        {head ?? NO_HEADLINE}
      </h1>
      <div className="mt-5">
        {COLUMNS.map((c) => {
          const s = cols[c.key];
          return (
            <button
              key={c.key}
              type="button"
              disabled={!s.doc}
              onClick={() => onOpen(c.key)}
              className="block w-full border-b border-[#eeece8] py-4 text-left disabled:cursor-default"
              data-testid={`section-${c.key}`}
            >
              <div className="flex items-center gap-2 text-[14px]">
                <span>{c.icon}</span>
                <span className="font-semibold">{c.name}</span>
                <span className="flex-1" />
                <span className="text-[12px]" style={{ color: MUTED }}>
                  {sectionMeta(c.key, s)}
                </span>
                <span style={{ color: MUTED }}>›</span>
              </div>
              {s.doc && (
                <div className="mt-2">
                  {c.key === "blogger" && <BloggerBody md={s.doc.markdown} />}
                  {c.key === "reports" && <ReportsBody md={s.doc.markdown} />}
                  {c.key === "fan" && <FanBody md={s.doc.markdown} />}
                </div>
              )}
              <StatusLines lines={statusLines(c, s, { quiet: true })} />
            </button>
          );
        })}
      </div>
    </div>
  );
}

// Converted again only when the document's text changes, not on every poll.
const ColumnDoc = memo(function ColumnDoc({ text }: { text: string }) {
  return <GfmMarkdown text={text} className="fin-doc mt-4" />;
});

function ColumnPage({ col, s }: { col: ColumnDef; s: ColumnState }) {
  const days = s.doc ? daysSince(s.doc.date) : null;
  return (
    <div className="mx-auto w-full max-w-[760px] px-6 py-6" data-testid={`column-${col.key}`}>
      {s.docError !== null && (
        <div className="text-[14px]" style={{ color: WARN }}>
          读不到{col.name}:{s.docError}
        </div>
      )}
      <StatusLines lines={statusLines(col, s, { quiet: true, withDocError: false })} />
      {s.doc && days !== null && days >= 2 && (
        <div className="mt-1 text-[13px]" style={{ color: WARN }} data-testid="stale">
          这份是 {s.doc.date} 的，已经 {days} 天没更新
        </div>
      )}
      {s.doc && <ColumnDoc text={s.doc.markdown} />}
    </div>
  );
}

/** The ledger tab: the finance agent's snapshot in a sandboxed frame of its own origin. */
export function LedgerPage() {
  const [html, setHtml] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  usePoll(() => {
    invoke("get_board_snapshot").then(
      (t) => {
        setHtml(t);
        setError(null);
      },
      (e) => setError(errorText(e)),
    );
  }, 300_000);
  if (error !== null)
    return (
      <div className="px-6 py-6 text-[14px]" style={{ color: WARN }}>
        台账读不到:{error}
      </div>
    );
  if (html === null)
    return (
      <div className="px-6 py-6 text-[14px]" style={{ color: MUTED }}>
        加载中…
      </div>
    );
  return <SnapshotFrame key={html} html={embedSnapshot(html)} />;
}

/**
 * The frame page is served sandboxed to an opaque origin: a script of the
 * snapshot can run, but it reaches neither this page nor the bridge. It asks
 * for the document once it is ready, and gets it once.
 */
function SnapshotFrame({ html }: { html: string }) {
  const frame = useRef<HTMLIFrameElement>(null);
  useEffect(() => {
    let sent = false;
    const onMessage = (e: MessageEvent) => {
      const win = frame.current?.contentWindow;
      if (sent || !win || e.source !== win || e.data !== "snapshot-frame-ready") return;
      sent = true;
      win.postMessage(html, "*");
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [html]);
  return (
    <iframe
      ref={frame}
      title="台账"
      src="/snapshot-frame.html"
      sandbox="allow-scripts"
      className="block h-full w-full border-0 bg-transparent"
      data-testid="ledger-frame"
    />
  );
}

function initialTab(): TabKey {
  const tab = new URLSearchParams(window.location.search).get("tab");
  return isTab(tab) ? tab : "home";
}

/** The blogger-daily side window: overview, the three column pages, macro and ledger. */
export function BloggerDailyWindow() {
  const [tab, setTab] = useState<TabKey>(initialTab);
  const { cols, setDocError } = useColumns();
  useEffect(() => {
    // The back end switches the tab of a window asked for again.
    window.__finTab = (t: string) => {
      if (isTab(t)) setTab(t);
    };
  }, []);
  const column = tab === "blogger" || tab === "reports" || tab === "fan" ? tab : null;
  const doc = column ? cols[column].doc : null;
  const page: CSSProperties = { background: "#fbfaf7", fontFamily: FONT, color: "#1a1a1a" };
  return (
    <div className="flex h-screen flex-col select-text" style={page} data-testid="blogger-daily-window">
      <div className="sticky top-0 z-10 border-b border-black/5 backdrop-blur" style={{ background: "rgba(251,250,247,0.9)" }}>
        <div className="mx-auto flex max-w-[820px] items-center px-6 py-2.5">
          <div className="flex rounded-full bg-[#efeeeb] p-0.5" role="tablist">
            {TABS.map((t) => (
              <button
                key={t.key}
                type="button"
                role="tab"
                aria-selected={t.key === tab}
                className={`rounded-full px-3 py-1 text-[13px] ${t.key === tab ? "bg-[#1a1a1a] text-white" : ""}`}
                onClick={() => setTab(t.key)}
              >
                {t.label}
              </button>
            ))}
          </div>
          <span className="flex-1" />
          {column && doc && (
            <button
              type="button"
              className="rounded-full px-3 py-1 text-[12px] hover:bg-[#efeeeb]"
              style={{ color: SOFT }}
              onClick={() => {
                openExternal(`obsidian://open?path=${encodeURIComponent(doc.path)}`).catch((e) =>
                  setDocError(column, `打不开 Obsidian:${errorText(e)}`),
                );
              }}
            >
              Obsidian ↗
            </button>
          )}
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        {tab === "home" && <Overview cols={cols} onOpen={setTab} />}
        {column && <ColumnPage col={columnDef(column)} s={cols[column]} />}
        {tab === "macro" && <MacroPage />}
        {tab === "ledger" && <LedgerPage />}
      </div>
    </div>
  );
}
