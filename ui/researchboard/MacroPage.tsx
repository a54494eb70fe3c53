import { useState, type ReactNode } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { CanaryBird, IndexSeries, ResearchBoard, SectorMove } from "../kit/commands";
import { usePoll } from "../kit/usePoll";
import { CHART_HEIGHT } from "./chart";
import { IndexChart } from "./IndexChart";
import { changeColor, DOWN, MUTED, SOFT, UP, WARN, shortDate, signed } from "./model";

export const INDEXES: { name: string; label: string }[] = [
  { name: "上证指数", label: "上证" },
  { name: "深证成指", label: "深成" },
  { name: "创业板指", label: "创业板" },
  { name: "科创50", label: "科创50" },
];

const num = (v: unknown): v is number => typeof v === "number" && !Number.isNaN(v);
const present = (v: unknown) => v !== null && v !== undefined;

/** A change of a canary bird: percent with one decimal, or the plain figure in the soft colour. */
export function birdChange(v: number | null | undefined, pctMode: boolean): { text: string; color?: string } {
  if (!num(v)) return { text: "—" };
  if (pctMode) return { text: signed(v, 1, "%"), color: changeColor(v) };
  if (v === 0) return { text: "0", color: SOFT };
  const rounded = Math.round(v * 1000) / 1000;
  const decimals = Math.min(3, (String(rounded).split(".")[1] ?? "").length);
  return { text: signed(v, decimals), color: SOFT };
}

/** The alarm line of a bird: the flag naming it without the name, else "警报". */
export function alarmText(bird: CanaryBird, flags: string[]): string {
  const name = bird.name ?? "";
  const base = name.split("(")[0];
  const flag = base ? flags.find((f) => f.includes(base)) : undefined;
  return flag === undefined ? "警报" : flag.split(base).join("").trim();
}

/** A bird's value with its unit: "%" appended, any other unit without its parenthesised tail. */
export function birdValue(bird: CanaryBird): { value: string; unit: string } {
  if (!present(bird.value)) return { value: "—", unit: "" };
  const value = String(bird.value);
  if (bird.unit === "%") return { value: `${value}%`, unit: "" };
  return { value, unit: (bird.unit ?? "").split(/[（(]/)[0] };
}

/** A calendar event cut before its first note. */
export function eventHead(event: string): string {
  return event.split(/——|;|；|（|\(/)[0];
}

function SectorList({ rows, max }: { rows: SectorMove[]; max: number }) {
  if (rows.length === 0) return <div style={{ color: MUTED }}>—</div>;
  return (
    <div className="flex flex-col gap-1">
      {rows.slice(0, 3).map((s, i) => {
        const pct = s.pct ?? 0;
        return (
          <div key={i} className="flex items-center gap-2 text-[12px]">
            <span className="w-16 truncate">{s.name}</span>
            <span className="h-1.5 flex-1 rounded-full bg-[#f1efeb]">
              <span
                className="block h-1.5 rounded-full"
                style={{ width: `${(Math.abs(pct) / max) * 100}%`, background: pct >= 0 ? UP : DOWN, opacity: 0.7 }}
              />
            </span>
            <span className="w-12 text-right tabular-nums" style={{ color: changeColor(pct) }}>
              {signed(pct, 1, "%")}
            </span>
          </div>
        );
      })}
    </div>
  );
}

function Column({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="min-w-0 flex-1">
      <div className="mb-1.5 text-[12px]" style={{ color: MUTED }}>
        {title}
      </div>
      {children}
    </div>
  );
}

/** The macro tab: one index with its chart, the market radar, the global canaries, the calendar and the derivatives reading. */
export function MacroPage() {
  const [board, setBoard] = useState<ResearchBoard | null>(null);
  const [boardError, setBoardError] = useState<string | null>(null);
  const [series, setSeries] = useState<IndexSeries | null>(null);
  const [seriesError, setSeriesError] = useState<string | null>(null);
  const [choice, setChoice] = useState(0);
  const [hover, setHover] = useState<number | null>(null);

  usePoll(() => {
    invoke("get_research_board").then(
      (b) => {
        setBoard(b ?? {});
        setBoardError(null);
      },
      (e) => setBoardError(errorText(e)),
    );
    invoke("get_index_series").then(
      (s) => {
        setSeries(s ?? {});
        setSeriesError(null);
      },
      (e) => setSeriesError(errorText(e)),
    );
  });

  const index = INDEXES[choice];
  const points = (Array.isArray(series?.series?.[index.name]) ? series!.series![index.name] : []).filter(
    (p) => p && num(p.c),
  );
  const radar = board?.market_radar?.indices?.find((r) => r.name === index.name);
  const at = hover !== null && hover < points.length ? hover : points.length - 1;
  const point = at >= 0 ? points[at] : undefined;
  const prevClose = point ? (at > 0 ? points[at - 1].c : point.c / (1 + (point.p ?? 0) / 100)) : 0;

  const flow = board?.market_radar?.flow;
  const top = board?.market_radar?.sectors?.d1_top ?? [];
  const bottom = board?.market_radar?.sectors?.d1_bottom ?? [];
  const maxPct = Math.max(0.1, ...[...top, ...bottom].slice(0, 6).map((s) => Math.abs(s.pct ?? 0)));
  const canary = board?.global_canary;
  const flags = canary?.flags ?? [];
  const deriv = board?.deriv_temp;

  return (
    <div className="mx-auto w-full max-w-[820px] px-6 py-6" data-testid="macro-page">
      {boardError !== null && (
        <div className="mb-3 text-[13px]" style={{ color: WARN }}>
          宏观数据读不到:{boardError}
        </div>
      )}
      <div className="rounded-[20px] bg-white p-6 shadow-[0_2px_16px_rgba(0,0,0,0.06)]">
        <div className="flex items-center gap-3">
          <div className="text-[13px]" style={{ color: SOFT }} data-testid="macro-header">
            {index.label} · {point ? `${shortDate(point.d)}${hover === null ? " 收盘" : ""}` : "—"}
            {point ? `　成交 ${String(point.amt ?? "")} 亿` : ""}
          </div>
          <span className="flex-1" />
          <div className="flex rounded-full bg-[#efeeeb] p-0.5 text-[12px]">
            {INDEXES.map((ix, i) => (
              <button
                key={ix.name}
                type="button"
                className={`rounded-full px-2.5 py-0.5 ${i === choice ? "bg-white shadow-sm" : ""}`}
                onClick={() => {
                  setChoice(i);
                  setHover(null);
                }}
              >
                {ix.label}
              </button>
            ))}
          </div>
        </div>
        <div className="mt-1 flex items-baseline gap-3">
          <span className="text-[40px] font-semibold tabular-nums" data-testid="macro-value">
            {point ? point.c.toFixed(1) : num(radar?.close) ? radar!.close!.toFixed(1) : "—"}
          </span>
          {point && (
            <span className="text-[15px] tabular-nums" style={{ color: changeColor(point.p) }} data-testid="macro-change">
              {signed(point.c - prevClose, 1)}　{signed(point.p ?? 0, 2, "%")}
            </span>
          )}
        </div>
        {radar && (
          <div className="mt-1 flex gap-4 text-[12px] tabular-nums" style={{ color: SOFT }}>
            {num(radar.d5) && (
              <span>
                5 日 <span style={{ color: changeColor(radar.d5) }}>{signed(radar.d5, 1, "%")}</span>
              </span>
            )}
            {num(radar.d20) && (
              <span>
                20 日 <span style={{ color: changeColor(radar.d20) }}>{signed(radar.d20, 1, "%")}</span>
              </span>
            )}
            {present(radar.vol_ratio) && <span>量比 {String(radar.vol_ratio)}</span>}
          </div>
        )}
        <div className="mt-3">
          {points.length >= 2 ? (
            <IndexChart key={index.name} points={points} hover={hover} onHover={setHover} />
          ) : seriesError !== null ? (
            <div className="flex items-center text-[13px]" style={{ height: CHART_HEIGHT, color: WARN }}>
              走势图没有数据:{seriesError}
            </div>
          ) : (
            <div style={{ height: CHART_HEIGHT }} />
          )}
        </div>

        <div className="mt-5 flex gap-6">
          <Column title="主力资金">
            {flow && num(flow.d1_yi) ? (
              <div>
                <div className="text-[18px] font-semibold tabular-nums" style={{ color: changeColor(flow.d1_yi) }}>
                  {signed(flow.d1_yi, 0, "亿")}
                </div>
                {num(flow.d5_yi) && (
                  <div className="text-[12px] tabular-nums" style={{ color: SOFT }}>
                    5 日 {signed(flow.d5_yi, 0)} 亿
                  </div>
                )}
              </div>
            ) : (
              <div style={{ color: MUTED }}>—</div>
            )}
          </Column>
          <Column title="领涨">
            <SectorList rows={top} max={maxPct} />
          </Column>
          <Column title="领跌">
            <SectorList rows={bottom} max={maxPct} />
          </Column>
        </div>

        {canary && (
          <div className="mt-6" data-testid="canary">
            <div className="flex text-[13px] font-semibold">
              <span>
                全球 · 金丝雀{canary.asof ? ` · ${shortDate(canary.asof)}` : ""}
              </span>
              <span className="flex-1" />
              <span className="text-[12px] font-normal" style={{ color: MUTED }}>
                今日　　　20 日
              </span>
            </div>
            {(canary.birds ?? []).map((bird, i) => {
              const v = birdValue(bird);
              const d1 = birdChange(bird.d1, bird.pct_mode === true);
              const d20 = birdChange(bird.d20, bird.pct_mode === true);
              return (
                <div
                  key={i}
                  className="mt-1 flex items-start gap-2 rounded-md px-1 py-0.5 text-[13px]"
                  style={bird.alarm ? { background: "rgba(249,224,221,0.5)" } : undefined}
                  title={bird.asof ? `数据日期 ${bird.asof}` : undefined}
                  data-testid="bird"
                >
                  <div className="min-w-0 flex-1">
                    <div>{bird.name}</div>
                    {bird.alarm && (
                      <div className="text-[11px]" style={{ color: UP }}>
                        ● {alarmText(bird, flags)}
                      </div>
                    )}
                  </div>
                  <div className="w-24 text-right tabular-nums">
                    {v.value}
                    {v.unit && <span className="ml-0.5 text-[10px]" style={{ color: MUTED }}>{v.unit}</span>}
                  </div>
                  <div className="w-16 text-right tabular-nums" style={{ color: d1.color }}>
                    {d1.text}
                  </div>
                  <div className="w-16 text-right tabular-nums" style={{ color: d20.color }}>
                    {d20.text}
                  </div>
                </div>
              );
            })}
            {(canary.calendar ?? []).length > 0 && (
              <div className="mt-4">
                <div className="text-[13px] font-semibold">日历</div>
                {(canary.calendar ?? []).slice(0, 6).map((c, i) => (
                  <div key={i} className="mt-0.5 truncate text-[12px]" title={c.event} data-testid="calendar-entry">
                    {c.days_left} 天后
                    <span className="ml-1">{eventHead(c.event ?? "")}</span>　{shortDate(c.date ?? "")}
                  </div>
                ))}
              </div>
            )}
          </div>
        )}

        {deriv && (present(deriv.error) || (deriv.rows ?? []).length > 0) && (
          <div className="mt-6" data-testid="deriv">
            <div className="flex text-[13px] font-semibold">
              <span>衍生品温度{deriv.asof ? ` · ${shortDate(deriv.asof)}` : ""}</span>
              <span className="flex-1" />
              {!present(deriv.error) && (
                <span className="text-[12px] font-normal" style={{ color: MUTED }}>
                  读数非信号 · 国家队看 ETF 份额不看期货
                </span>
              )}
            </div>
            {present(deriv.error) ? (
              <div className="mt-1 text-[13px]" style={{ color: WARN }}>
                这班没算出来:{deriv.error}
              </div>
            ) : (
              <>
                {(deriv.rows ?? []).map((r, i) => (
                  <div key={i} className="mt-1 text-[13px]">
                    <div>
                      {r.key}:<span className="font-semibold">{r.verdict}</span>
                    </div>
                    <div className="text-[11px]" style={{ color: MUTED }}>
                      {r.detail}
                    </div>
                  </div>
                ))}
                {present(deriv.synth) && <div className="mt-2 text-[13px]">合成:{deriv.synth}</div>}
              </>
            )}
          </div>
        )}
      </div>
      {series && (
        <div className="mt-3 text-[12px]" style={{ color: MUTED }}>
          走势：近 20 个交易日收盘（tushare），{series.generated_at ?? ""} 生成 · 宏观读数来自 QX 投研看板快照
        </div>
      )}
    </div>
  );
}
