import { useEffect, useId, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from "react";
import type { IndexPoint } from "../kit/commands";
import { CHART_HEIGHT, geometry, gridLabel, labelIndexes, nearestIndex } from "./chart";
import { INK, shortDate } from "./model";

function reducedMotion(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** The container's width, followed on resize; 640 until measured. */
function useWidth(ref: RefObject<HTMLDivElement | null>): number {
  const [width, setWidth] = useState(640);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      const w = el.getBoundingClientRect().width;
      if (w > 0) setWidth(w);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return width;
}

/**
 * The recent closes of one index as a drawing 230 px high: a monotone line
 * that draws itself in, the area under it, three grid lines, the highest
 * close and the last one marked, four dates, and a hover that picks a day.
 */
export function IndexChart({ points, hover, onHover }: { points: IndexPoint[]; hover: number | null; onHover: (i: number | null) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const width = useWidth(box);
  const lineRef = useRef<SVGPathElement>(null);
  const [length, setLength] = useState<number | null>(null);
  const id = useId().replace(/:/g, "");
  const still = reducedMotion();
  const g = geometry(
    points.map((p) => p.c),
    width,
  );
  const n = points.length;

  useLayoutEffect(() => {
    const el = lineRef.current;
    setLength(el && typeof el.getTotalLength === "function" ? el.getTotalLength() : 0);
  }, [g.line]);

  const maxClose = Math.max(...points.map((p) => p.c));
  const top = points.findIndex((p) => p.c === maxClose);
  const lastX = g.xs[n - 1];
  const lastY = g.ys[n - 1];
  const drawn = still || length === null || length === 0;
  const lineStyle: CSSProperties = drawn
    ? {}
    : {
        strokeDasharray: length,
        strokeDashoffset: length,
        animation: "fin-draw 1.1s cubic-bezier(.65,0,.35,1) 0.1s forwards",
      };
  const fade: CSSProperties = still ? {} : { opacity: 0, animation: "fin-fade 0.6s ease 0.8s forwards" };

  return (
    <div ref={box} style={{ width: "100%", height: CHART_HEIGHT }} data-testid="index-chart">
      <svg
        width={width}
        height={CHART_HEIGHT}
        viewBox={`0 0 ${width} ${CHART_HEIGHT}`}
        onMouseMove={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          const x = r.width > 0 ? ((e.clientX - r.left) * width) / r.width : e.clientX - r.left;
          onHover(nearestIndex(x, n, width));
        }}
        onMouseLeave={() => onHover(null)}
      >
        <defs>
          <linearGradient id={`${id}-fill`} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stopColor={g.color} stopOpacity={0.13} />
            <stop offset="0.85" stopColor={g.color} stopOpacity={0} />
          </linearGradient>
          <linearGradient id={`${id}-fade`} x1="0" y1="0" x2="1" y2="0">
            <stop offset="0" stopColor="#fff" stopOpacity={0.1} />
            <stop offset="0.3" stopColor="#fff" stopOpacity={1} />
          </linearGradient>
          <mask id={`${id}-mask`}>
            <rect x="0" y="0" width={width} height={CHART_HEIGHT} fill={`url(#${id}-fade)`} />
          </mask>
          <linearGradient id={`${id}-line`} x1="0" y1="0" x2="1" y2="0">
            <stop offset="0" stopColor={g.color} stopOpacity={0.35} />
            <stop offset="0.55" stopColor={g.color} stopOpacity={0.85} />
            <stop offset="1" stopColor={g.color} stopOpacity={1} />
          </linearGradient>
        </defs>
        <g style={fade}>
          {g.grid.map((l, i) => (
            <g key={i}>
              <line x1={0} x2={width} y1={l.y} y2={l.y} stroke="#f1efeb" />
              <text x={4} y={l.y - 3} fontSize={10} fill="#bdbab3">
                {gridLabel(l.value, g.high, g.low)}
              </text>
            </g>
          ))}
          <path d={g.area} fill={`url(#${id}-fill)`} mask={`url(#${id}-mask)`} />
        </g>
        <path
          ref={lineRef}
          d={g.line}
          fill="none"
          stroke={`url(#${id}-line)`}
          strokeWidth={1.8}
          strokeLinecap="round"
          style={{ ...lineStyle, visibility: length === null && !still ? "hidden" : "visible" }}
          data-testid="index-line"
        />
        <g style={fade}>
          <line x1={g.xs[top]} x2={g.xs[top]} y1={g.ys[top] - 4} y2={g.ys[top] - 9} stroke={g.color} />
          <text x={g.xs[top]} y={g.ys[top] - 12} fontSize={10} fill={g.color} textAnchor="middle">
            {maxClose.toFixed(1)}
          </text>
          {labelIndexes(n).map((i, k) => (
            <text
              key={k}
              x={g.xs[i]}
              y={CHART_HEIGHT - 8}
              fontSize={10}
              fill="#bdbab3"
              textAnchor={k === 0 ? "start" : k === 3 ? "end" : "middle"}
            >
              {shortDate(points[i].d)}
            </text>
          ))}
          <circle cx={lastX} cy={lastY} r={8} fill={g.color} fillOpacity={0.12} />
          <circle cx={lastX} cy={lastY} r={3.4} fill={g.color} stroke="#fff" strokeWidth={1.6} />
          <g transform={`translate(${Math.min(lastX + 6, width - 42)},${lastY - 26})`}>
            <rect width={42} height={20} rx={10} fill={g.color} />
            <text x={21} y={14} fontSize={11} fill="#fff" textAnchor="middle" data-testid="last-close">
              {Math.round(points[n - 1].c)}
            </text>
          </g>
        </g>
        {hover !== null && (
          <g data-testid="chart-hover">
            <line x1={g.xs[hover]} x2={g.xs[hover]} y1={18} y2={g.bottom} stroke={INK} strokeOpacity={0.18} />
            <circle cx={g.xs[hover]} cy={g.ys[hover]} r={4} fill="#fff" stroke={g.color} strokeWidth={1.6} />
          </g>
        )}
      </svg>
    </div>
  );
}
