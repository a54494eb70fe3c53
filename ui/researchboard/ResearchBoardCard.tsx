import { useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import { Line } from "../kit/icons";
import { StatusLines } from "./StatusLines";
import {
  columnDef,
  COLUMNS,
  FONT,
  hasTrouble,
  headline,
  INK,
  keyValue,
  NO_HEADLINE,
  recentIssues,
  shortDate,
  statusLines,
  type ColumnKey,
  type TabKey,
} from "./model";
import { useColumns } from "./useColumns";

const TREND = ["M2 11.5 6 7.5l3 3L14 5", "M10.5 5H14v3.5"];

function TrendIcon() {
  return <Line shapes={TREND} box={16} stroke={1.6} className="h-3.5 w-3.5" />;
}

/** The home card of the research columns: headline or trouble, and one button per column. */
export function ResearchBoardCard() {
  const { cols } = useColumns();
  const [error, setError] = useState<string | null>(null);
  const open = (kind: TabKey) => {
    invoke("open_blogger_daily", { kind }).catch((e) => setError(`看板打不开:${errorText(e)}`));
  };
  const trouble = error !== null || COLUMNS.some((c) => hasTrouble(cols[c.key]));
  const blogger = cols.blogger.doc;
  const recent = blogger ? recentIssues(blogger) : [];
  const latest = recent.map((i) => i.date).sort().at(-1);
  const maxScore = cols.reports.doc ? keyValue(cols.reports.doc.markdown, "max_score") : null;
  const unfolded = cols.fan.doc ? keyValue(cols.fan.doc.markdown, "just_unfolded") : null;
  const footer: { key: ColumnKey; label: string; value: string }[] = [
    {
      key: "blogger",
      label: "博主",
      value: recent.length > 0 ? `${recent.length} 人 · ${shortDate(latest!)}` : blogger ? "没有新一期" : "—",
    },
    { key: "reports", label: "研报最高", value: maxScore !== null ? `${maxScore} 分` : "—" },
    { key: "fan", label: "刚展开", value: unfolded !== null ? `${unfolded} 只` : "—" },
  ];
  return (
    <div
      className="flex h-full w-full flex-col rounded-[24px] p-4 text-white shadow-[0_6px_24px_rgba(0,0,0,0.18)] transition-transform hover:-translate-y-0.5"
      style={{ background: INK, fontFamily: FONT }}
      data-testid="research-board-card"
    >
      <button type="button" title="打开投研看板" className="flex items-center gap-2 text-left" onClick={() => open("home")}>
        <span className="flex h-7 w-7 items-center justify-center rounded-lg bg-white/10">
          <TrendIcon />
        </span>
        <span className="flex flex-col leading-tight">
          <span className="text-[10px] uppercase tracking-wider text-white/50">Quorrex</span>
          <span className="text-[14px] font-semibold">投研看板</span>
        </span>
        <span className="flex-1" />
        {blogger && <span className="text-[11px] text-white/50">{shortDate(blogger.date)}</span>}
      </button>
      <button type="button" className="mt-2 min-h-0 flex-1 overflow-hidden text-left" onClick={() => open("home")}>
        {trouble ? (
          <div className="h-full overflow-auto" data-testid="card-trouble">
            {error !== null && <div className="text-[12.5px] text-amber-300">{error}</div>}
            {COLUMNS.map((c) => (
              <StatusLines key={c.key} lines={statusLines(c, cols[c.key], { quiet: false })} dark />
            ))}
          </div>
        ) : (
          <div className="line-clamp-2 text-[15px] font-semibold leading-snug" data-testid="card-headline">
            {headline(cols) ?? NO_HEADLINE}
          </div>
        )}
      </button>
      <div className="mt-2 flex border-t border-white/10 pt-2">
        {footer.map((f) => (
          <button
            key={f.key}
            type="button"
            title={`打开${columnDef(f.key).name}`}
            disabled={!cols[f.key].doc}
            className="flex flex-1 flex-col items-start text-left disabled:opacity-60"
            onClick={() => open(f.key)}
            data-testid={`card-foot-${f.key}`}
          >
            <span className="text-[10px] text-white/50">{f.label}</span>
            <span className="text-[12.5px] tabular-nums">{f.value}</span>
          </button>
        ))}
      </div>
    </div>
  );
}
