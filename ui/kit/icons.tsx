import { useLayoutEffect, useRef, useState, type HTMLAttributes } from "react";

export type IconProps = { className?: string } & Omit<HTMLAttributes<HTMLSpanElement>, "children">;

// Line icons are drawn once into a small canvas and shown as the mask of a
// span painted in currentColor: any inline <svg> makes the web view start its
// SVG engine, about 1.7 MB of the page's memory, for a few strokes. The mask
// has the icon's size in device pixels, so it is never resampled and its edges
// come out as the SVG's did (a mask of twice the size, averaged down, made
// thin strokes visibly lighter or darker).
const masks = new Map<string, string | null>();

/** How a line icon's shapes are drawn: the box they are given in, stroked or filled. */
export interface LineDrawing {
  /** The side of the square viewBox the path data is given in. */
  box?: number;
  /** Stroke width in box units (ignored when filled). */
  stroke?: number;
  /** Fill the shapes instead of stroking them. */
  fill?: boolean;
}

function mask(shapes: readonly string[], draw: Required<LineDrawing>, w: number, h: number): string | null {
  const key = `${w}x${h}|${draw.box}|${draw.fill ? "fill" : draw.stroke}|${shapes.join("|")}`;
  let url = masks.get(key);
  if (url !== undefined) return url;
  url = null;
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const g = canvas.getContext("2d");
  if (g) {
    // The viewBox, centred and uniformly scaled as an SVG's is; the strokes
    // as the SVG drew them: round ends and corners.
    const unit = Math.min(w, h) / draw.box;
    g.translate((w - draw.box * unit) / 2, (h - draw.box * unit) / 2);
    g.scale(unit, unit);
    g.lineWidth = draw.stroke;
    g.lineCap = "round";
    g.lineJoin = "round";
    g.strokeStyle = "#000";
    g.fillStyle = "#000";
    for (const d of shapes) {
      if (draw.fill) g.fill(new Path2D(d));
      else g.stroke(new Path2D(d));
    }
    url = `url("${canvas.toDataURL()}")`;
  }
  masks.set(key, url);
  return url;
}

// Where the icon has no size yet (a hidden parent), the size most icons have.
const FALLBACK_CSS_PX = 16;

/** A circle as path data, for icons that had <circle> elements. */
export const circle = (cx: number, cy: number, r: number) =>
  `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0z`;

/** A rectangle with round corners as path data, for icons that had <rect> elements. */
export const roundRect = (x: number, y: number, w: number, h: number, r: number) =>
  `M${x + r} ${y}h${w - 2 * r}a${r} ${r} 0 0 1 ${r} ${r}v${h - 2 * r}a${r} ${r} 0 0 1 ${-r} ${r}` +
  `h${2 * r - w}a${r} ${r} 0 0 1 ${-r} ${-r}v${2 * r - h}a${r} ${r} 0 0 1 ${r} ${-r}z`;

/**
 * A line icon from path data, by default stroked 1.8 wide in a 24-unit box.
 * The mask is drawn again when the icon's size or the screen's scale changes
 * (a window moved to another screen, a zoom). Without a 2D canvas (tests) it
 * stays an empty span of the same size.
 */
export function Line({
  shapes,
  box = 24,
  stroke = 1.8,
  fill = false,
  className,
  style,
  ...rest
}: IconProps & LineDrawing & { shapes: readonly string[] }) {
  const ref = useRef<HTMLSpanElement>(null);
  const [url, setUrl] = useState<string | null>(null);
  // Before the first paint: the size is known once laid out.
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let scale: MediaQueryList | null = null;
    let watched = 0;
    const redraw = () => {
      const ratio = window.devicePixelRatio || 1;
      const px = (css: number) => Math.max(1, Math.round((css || FALLBACK_CSS_PX) * ratio));
      setUrl(mask(shapes, { box, stroke, fill }, px(el.offsetWidth), px(el.offsetHeight)));
      // A query for the present ratio reports the next change of it.
      if (ratio === watched) return;
      watched = ratio;
      scale?.removeEventListener("change", redraw);
      scale = window.matchMedia?.(`(resolution: ${ratio}dppx)`) ?? null;
      scale?.addEventListener("change", redraw);
    };
    redraw();
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(redraw);
    resized?.observe(el);
    return () => {
      resized?.disconnect();
      scale?.removeEventListener("change", redraw);
    };
  }, [shapes, box, stroke, fill]);
  return (
    <span
      ref={ref}
      aria-hidden
      className={`vesk-line-icon${className ? ` ${className}` : ""}`}
      style={url ? { ...style, backgroundColor: "currentColor", WebkitMaskImage: url, maskImage: url } : style}
      {...rest}
    />
  );
}

const SPARKLE = [
  "M10 3.5l1.6 4.9 4.9 1.6-4.9 1.6L10 16.5l-1.6-4.9L3.5 10l4.9-1.6z",
  "M18 15.5l.7 1.8 1.8.7-1.8.7-.7 1.8-.7-1.8-1.8-.7 1.8-.7z",
];
const INBOX = [
  "M3.5 13.5h5l1.5 2.5h4l1.5-2.5h5",
  "M5.5 6.2 3.5 13.5v4.3A1.7 1.7 0 0 0 5.2 19.5h13.6a1.7 1.7 0 0 0 1.7-1.7v-4.3l-2-7.3A1.7 1.7 0 0 0 16.9 5H7.1a1.7 1.7 0 0 0-1.6 1.2z",
];
const SEARCH = [circle(11, 11, 8), "M16.7 16.7 21 21"];
const ARROW_UP_RIGHT = ["M7 17 17 7M8.5 7H17v8.5"];

// Eight teeth around a ring, computed once.
const GEAR_PATH = (() => {
  const teeth = 8;
  const outer = 9.6;
  const inner = 7.4;
  const pts: string[] = [];
  for (let i = 0; i < teeth; i++) {
    const base = (i / teeth) * Math.PI * 2;
    const step = (Math.PI * 2) / teeth;
    const angles: [number, number][] = [
      [base - step * 0.32, inner],
      [base - step * 0.17, outer],
      [base + step * 0.17, outer],
      [base + step * 0.32, inner],
    ];
    for (const [a, r] of angles) pts.push(`${(12 + r * Math.cos(a)).toFixed(2)} ${(12 + r * Math.sin(a)).toFixed(2)}`);
  }
  return `M${pts.join("L")}Z`;
})();

const GEAR = [GEAR_PATH, circle(12, 12, 3)];

export const SparkleIcon = (p: IconProps) => <Line {...p} shapes={SPARKLE} />;
export const InboxIcon = (p: IconProps) => <Line {...p} shapes={INBOX} />;
export const SearchIcon = (p: IconProps) => <Line {...p} shapes={SEARCH} />;
export const GearIcon = (p: IconProps) => <Line {...p} shapes={GEAR} />;
export const ArrowUpRightIcon = (p: IconProps) => <Line {...p} shapes={ARROW_UP_RIGHT} />;
