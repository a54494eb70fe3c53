// What the blogger-daily window and the research board card read out of the
// research agents' files: the three columns, the shared display rules, the
// lines picked from a daily document, the headline and the status lines.
import type { BloggerDaily, BloggerDailyRun } from "../kit/commands";

export type ColumnKey = "blogger" | "reports" | "fan";
export type TabKey = "home" | ColumnKey | "macro" | "ledger";

export interface ColumnDef {
  key: ColumnKey;
  icon: string;
  name: string;
  schedule: string;
}

export const COLUMNS: ColumnDef[] = [
  { key: "blogger", icon: "📰", name: "博主日报", schedule: "每天 07:00、14:30" },
  { key: "reports", icon: "📑", name: "研报评分", schedule: "交易日 21:40" },
  { key: "fan", icon: "📈", name: "扇形转折", schedule: "交易日 22:00" },
];

export const TABS: { key: TabKey; label: string }[] = [
  { key: "home", label: "总览" },
  { key: "blogger", label: "博主" },
  { key: "reports", label: "研报" },
  { key: "fan", label: "扇形" },
  { key: "macro", label: "宏观" },
  { key: "ledger", label: "台账" },
];

export function isTab(v: unknown): v is TabKey {
  return typeof v === "string" && TABS.some((t) => t.key === v);
}

export function columnDef(key: ColumnKey): ColumnDef {
  return COLUMNS.find((c) => c.key === key)!;
}

// ---- display rules ---------------------------------------------------------

export const UP = "#c8473b";
export const DOWN = "#2f8a5b";
export const INK = "#1a1a1a";
export const SOFT = "#55524c";
export const MUTED = "#9b9892";
export const WARN = "#b3812a";
export const FONT = '"PingFang SC", system-ui, -apple-system, sans-serif';

/** Red for a rise, green for a fall (the local market convention); nothing for zero or none. */
export function changeColor(v: number | null | undefined): string | undefined {
  if (typeof v !== "number" || v === 0 || Number.isNaN(v)) return undefined;
  return v > 0 ? UP : DOWN;
}

/** "+1.23", "−1.23" (U+2212) or "0.00", then the unit. */
export function signed(v: number, decimals = 2, unit = ""): string {
  const sign = v > 0 ? "+" : v < 0 ? "\u2212" : "";
  return `${sign}${Math.abs(v).toFixed(decimals)}${unit}`;
}

/** "MM-DD" of "YYYY-MM-DD". */
export function shortDate(date: string): string {
  return date.slice(5);
}

function parseDay(date: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (!m) return null;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  if (d.getFullYear() !== Number(m[1]) || d.getMonth() !== Number(m[2]) - 1 || d.getDate() !== Number(m[3])) return null;
  return d;
}

/** Whole days from the date's local midnight to today's; null when the date does not parse. */
export function daysSince(date: string, now: Date = new Date()): number | null {
  const d = parseDay(date);
  if (!d) return null;
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((today.getTime() - d.getTime()) / 86_400_000);
}

// ---- what a daily document says ----------------------------------------------

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** The value of the first "key: value" line anywhere in the text. */
export function keyValue(md: string, key: string): string | null {
  const m = new RegExp(`^${escapeRe(key)}:[ \\t]*(.*)$`, "m").exec(md);
  return m ? m[1].trim() : null;
}

/** The "> **今天一句话**:" line's text. */
export function oneLiner(md: string): string | null {
  const m = /^>[ \t]*\*\*今天一句话\*\*[:：][ \t]*(.*)$/m.exec(md);
  return m ? m[1].trim() : null;
}

export interface NumberedItem {
  title: string;
  note: string;
}

/** Every "**1. title**（note）" line of a blogger document. */
export function numberedItems(md: string): NumberedItem[] {
  const out: NumberedItem[] = [];
  for (const line of md.split("\n")) {
    const m = /^\*\*\d+\.[ \t]*(.+?)\*\*(?:（(.*)）)?[ \t]*$/.exec(line.replace(/\r$/, ""));
    if (m) out.push({ title: m[1], note: m[2] ?? "" });
  }
  return out;
}

export interface Issue {
  name: string;
  date: string;
}

/** The "issues: {name: date, ...}" line; parts without a date are dropped. */
export function issues(md: string): Issue[] {
  const m = /^issues:[ \t]*\{(.*)\}/m.exec(md);
  if (!m) return [];
  const out: Issue[] = [];
  for (const part of m[1].split(",")) {
    const colon = part.indexOf(":");
    if (colon < 0) continue;
    const name = part.slice(0, colon).trim();
    const date = part.slice(colon + 1).trim();
    if (date === "" || date === "null") continue;
    out.push({ name, date });
  }
  return out;
}

export interface ScoreRow {
  score: string;
  org: string;
  title: string;
}

/** Every table row "| **9.1** | org | title |" of a reports document. */
export function scoreRows(md: string): ScoreRow[] {
  const out: ScoreRow[] = [];
  for (const line of md.split("\n")) {
    const m = /^\|[ \t]*\*\*([\d.]+)\*\*[ \t]*\|([^|]*)\|([^|]*)\|/.exec(line);
    if (m) out.push({ score: m[1], org: m[2].trim(), title: m[3].trim() });
  }
  return out;
}

/** A report title without a leading "xx报告:" style label. */
export function shortenTitle(title: string): string {
  return title.replace(/^[^《》：:]{0,12}(?:报告|研究|点评|专题)[：:]\s*/u, "");
}

// ---- the columns' state ------------------------------------------------------

export interface ColumnState {
  doc: BloggerDaily | null;
  docError: string | null;
  run: BloggerDailyRun | null;
  runError: string | null;
}

export const EMPTY_COLUMN: ColumnState = { doc: null, docError: null, run: null, runError: null };
export type Columns = Record<ColumnKey, ColumnState>;

/** The overview's and the card's title line: the newer of the blogger and fan one-liners. */
export function headline(cols: Columns): string | null {
  const blogger = cols.blogger.doc;
  const fan = cols.fan.doc;
  const b = blogger ? oneLiner(blogger.markdown) : null;
  const f = fan ? oneLiner(fan.markdown) : null;
  if (!blogger || !fan || !b || !f) return b ?? f ?? null;
  const fanDate = keyValue(fan.markdown, "date") ?? fan.date;
  const scanned = keyValue(blogger.markdown, "fan_scan") ?? blogger.date;
  return fanDate > scanned ? f : b;
}

export const NO_HEADLINE = "今天的投研日报还没出";

export interface StatusLine {
  text: string;
  tone: "warn" | "error" | "muted";
  title?: string;
}

/**
 * A column's status lines in their order; `quiet` adds the "skipped" line
 * (the window's pages), `withDocError` the document error (not on a column's
 * own page, which shows it on its own).
 */
export function statusLines(
  col: ColumnDef,
  s: ColumnState,
  { quiet, withDocError = true }: { quiet: boolean; withDocError?: boolean },
): StatusLine[] {
  const out: StatusLine[] = [];
  if (withDocError && s.docError !== null) out.push({ text: `${col.name}读不到:${s.docError}`, tone: "warn" });
  if (s.runError !== null) out.push({ text: `读不到${col.name}的运行状态:${s.runError}`, tone: "warn" });
  const run = s.run;
  if (run) {
    const all = run.problems.join("\n");
    if (run.status === "error") {
      out.push({ text: `${col.name} ${run.at} 没跑成:${run.note || run.problems[0] || "原因没写"}`, tone: "error", title: all });
    } else if (run.status === "partial" && run.problems.length > 0) {
      out.push({ text: `${col.name} ${run.at} 有 ${run.problems.length} 步没做成:${run.problems[0]}`, tone: "warn", title: all });
    } else if (run.status === "skipped" && quiet) {
      out.push({ text: `${run.at.slice(5)} 查过，没有新的：${run.note || "原因没写"} · 下次 ${col.schedule}`, tone: "muted" });
    }
  }
  return out;
}

/** Whether a column has something the card must raise instead of its headline. */
export function hasTrouble(s: ColumnState): boolean {
  if (s.docError !== null || s.runError !== null) return true;
  return s.run?.status === "error" || (s.run?.status === "partial" && s.run.problems.length > 0);
}

/** The issues of the blogger document that are recent: at most three days older than the document. */
export function recentIssues(doc: BloggerDaily, now: Date = new Date()): Issue[] {
  const docDays = daysSince(doc.date, now) ?? 0;
  return issues(doc.markdown).filter((i) => (daysSince(i.date, now) ?? 99) <= docDays + 3);
}

/** The snapshot with the script that asks it for its embedded view. */
export function embedSnapshot(html: string): string {
  const script = '<script>window.__EMBED_VIEW = "roundtable";</script>';
  const at = html.indexOf("<head>");
  if (at < 0) return script + html;
  const end = at + "<head>".length;
  return html.slice(0, end) + script + html.slice(end);
}
