// The geometry of the macro page's index chart: the plot area, a monotone
// cubic through the closes, the grid and the marked points.
import { DOWN, UP } from "./model";

export const CHART_HEIGHT = 230;
const TOP = 18;
const PLOT_H = 188;
const RIGHT = 50;
const SIDE = 4;

export interface Geometry {
  width: number;
  xs: number[];
  ys: number[];
  low: number;
  high: number;
  color: string;
  line: string;
  area: string;
  grid: { y: number; value: number }[];
  bottom: number;
}

export function xAt(i: number, n: number, width: number): number {
  return SIDE + (i * (width - 2 * SIDE - RIGHT)) / (n - 1);
}

/** Tangents of a monotone cubic through the points (Fritsch–Carlson). */
export function monotoneTangents(xs: number[], ys: number[]): number[] {
  const n = xs.length;
  const d: number[] = [];
  for (let k = 0; k < n - 1; k++) d.push((ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]));
  const m: number[] = new Array(n).fill(0);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (let k = 1; k < n - 1; k++) m[k] = d[k - 1] * d[k] <= 0 ? 0 : (d[k - 1] + d[k]) / 2;
  for (let k = 0; k < n - 1; k++) {
    if (d[k] === 0) {
      m[k] = 0;
      m[k + 1] = 0;
      continue;
    }
    const a = m[k] / d[k];
    const b = m[k + 1] / d[k];
    const s = a * a + b * b;
    if (s > 9) {
      const t = 3 / Math.sqrt(s);
      m[k] = t * a * d[k];
      m[k + 1] = t * b * d[k];
    }
  }
  return m;
}

const f = (v: number) => Number(v.toFixed(2));

/** An SVG path through the points: Bézier segments with controls a third of the way along the tangents. */
export function monotonePath(xs: number[], ys: number[]): string {
  if (xs.length === 0) return "";
  const m = monotoneTangents(xs, ys);
  let d = `M${f(xs[0])},${f(ys[0])}`;
  for (let k = 0; k < xs.length - 1; k++) {
    const h = (xs[k + 1] - xs[k]) / 3;
    d += ` C${f(xs[k] + h)},${f(ys[k] + m[k] * h)} ${f(xs[k + 1] - h)},${f(ys[k + 1] - m[k + 1] * h)} ${f(xs[k + 1])},${f(ys[k + 1])}`;
  }
  return d;
}

/** The chart of at least two closes drawn `width` wide. */
export function geometry(closes: number[], width: number): Geometry {
  const n = closes.length;
  const min = Math.min(...closes);
  const max = Math.max(...closes);
  const range = max - min;
  const low = min - 0.06 * range;
  const high = max + 0.12 * range;
  const span = high - low || 1;
  const y = (v: number) => TOP + PLOT_H * (1 - (v - low) / span);
  const xs = closes.map((_, i) => xAt(i, n, width));
  const ys = closes.map(y);
  const line = monotonePath(xs, ys);
  const bottom = TOP + PLOT_H;
  const area = `${line} L${f(xs[n - 1])},${bottom} L${f(xs[0])},${bottom} Z`;
  const step = 10 ** Math.floor(Math.log10(Math.max(1, high - low) / 3));
  const round = (v: number) => Math.round(v / step) * step;
  const grid = [high - 0.1 * (high - low), (high + low) / 2, low + 0.12 * (high - low)].map((v) => ({
    value: round(v),
    y: y(round(v)),
  }));
  return {
    width,
    xs,
    ys,
    low,
    high,
    color: closes[n - 1] < closes[0] ? DOWN : UP,
    line,
    area,
    grid,
    bottom,
  };
}

/** The point nearest a pointer at drawing x `x`, clamped to the list. */
export function nearestIndex(x: number, n: number, width: number): number {
  const step = (width - 2 * SIDE - RIGHT) / (n - 1);
  return Math.min(n - 1, Math.max(0, Math.round((x - SIDE) / step)));
}

/** The points under which a date is written: first, a third, two thirds, last. */
export function labelIndexes(n: number): number[] {
  return [0, Math.round((n - 1) / 3), Math.round((2 * (n - 1)) / 3), n - 1];
}

/** A grid value as written: as many decimals as the step needs. */
export function gridLabel(value: number, high: number, low: number): string {
  const step = 10 ** Math.floor(Math.log10(Math.max(1, high - low) / 3));
  const decimals = step < 1 ? Math.round(-Math.log10(step)) : 0;
  return value.toFixed(decimals);
}
