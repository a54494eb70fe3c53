import { useEffect, useRef, useState } from "react";
import { genericFontsOnly } from "../kit/keys";

const FAMILY = genericFontsOnly() ? "sans-serif" : 'ui-rounded, "SF Pro Rounded", -apple-system, "PingFang SC", sans-serif';
const WEIGHT = 800;
const SIZE = 19;
const PITCH = 1.5;
const GHOST = 0.12;
const TRACKING = -0.02;
const DOT_COLOR = "#8b7cf6";

type Ctx = CanvasRenderingContext2D & { letterSpacing?: string };

/** Draws the name as a halftone of hexagonally packed dots; false when drawing is impossible. */
export function drawWordmark(canvas: HTMLCanvasElement, name: string, inkColor: string): boolean {
  const mask = document.createElement("canvas");
  const ctx = canvas.getContext("2d") as Ctx | null;
  const mctx = mask.getContext("2d", { willReadFrequently: true }) as Ctx | null;
  if (!ctx || !mctx) return false;

  const font = `${WEIGHT} ${SIZE}px ${FAMILY}`;
  const spacing = `${TRACKING * SIZE}px`;
  const setup = (c: Ctx) => {
    c.font = font;
    c.letterSpacing = spacing;
    c.textBaseline = "alphabetic";
  };
  setup(ctx);
  const segments = [
    { text: name, color: inkColor },
    { text: ".", color: DOT_COLOR },
  ];
  const pad = Math.ceil(PITCH);
  const widths = segments.map((s) => ctx.measureText(s.text).width);
  const W = Math.ceil(widths.reduce((a, b) => a + b, 0)) + 2 * pad;
  const H = Math.ceil(SIZE * 1.1) + 2 * pad;
  const baseline = pad + SIZE * 0.86;

  mask.width = W * 4;
  mask.height = H * 4;
  const S = Math.max(2, window.devicePixelRatio || 1);
  canvas.width = Math.round(W * S);
  canvas.height = Math.round(H * S);
  canvas.style.width = `${W}px`;
  canvas.style.height = `${H}px`;
  // Sizing a canvas resets its state.
  setup(ctx);
  setup(mctx);
  ctx.setTransform(S, 0, 0, S, 0, 0);
  mctx.setTransform(4, 0, 0, 4, 0, 0);
  ctx.clearRect(0, 0, W, H);

  const rowStep = PITCH * 0.866;
  const samples = [0.2, 0.5, 0.8];
  let x = pad;
  segments.forEach((seg, i) => {
    mctx.setTransform(1, 0, 0, 1, 0, 0);
    mctx.clearRect(0, 0, mask.width, mask.height);
    mctx.setTransform(4, 0, 0, 4, 0, 0);
    mctx.fillStyle = "#000";
    mctx.fillText(seg.text, x, baseline);
    const px = mctx.getImageData(0, 0, mask.width, mask.height).data;
    const alphaAt = (cx: number, cy: number) => {
      const mx = Math.floor(cx * 4);
      const my = Math.floor(cy * 4);
      if (mx < 0 || my < 0 || mx >= mask.width || my >= mask.height) return 0;
      return px[(my * mask.width + mx) * 4 + 3] / 255;
    };

    ctx.globalAlpha = GHOST;
    ctx.fillStyle = seg.color;
    ctx.fillText(seg.text, x, baseline);
    ctx.globalAlpha = 1;

    ctx.beginPath();
    for (let row = 0, y = 0; y < H; row++, y = row * rowStep) {
      const shift = row % 2 === 1 ? PITCH / 2 : 0;
      for (let cx = shift; cx < W; cx += PITCH) {
        let sum = 0;
        for (const sy of samples) for (const sx of samples) sum += alphaAt(cx + sx * PITCH, y + sy * PITCH);
        const avg = sum / 9;
        if (avg <= 0.08) continue;
        const r = PITCH * 0.47 * Math.min(1, Math.sqrt(avg));
        const ccx = cx + PITCH / 2;
        const ccy = y + PITCH / 2;
        ctx.moveTo(ccx + r, ccy);
        ctx.arc(ccx, ccy, r, 0, Math.PI * 2);
      }
    }
    ctx.fillStyle = seg.color;
    ctx.fill();
    x += widths[i];
  });
  return true;
}

/** The system name in the header, drawn as dots once the fonts are ready. */
export function OsWordmark({ name }: { name: string }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const spanRef = useRef<HTMLSpanElement>(null);
  const [drawn, setDrawn] = useState(false);

  useEffect(() => {
    let live = true;
    setDrawn(false);
    const fonts = (document as Document & { fonts?: FontFaceSet }).fonts;
    (fonts?.ready ?? Promise.resolve()).then(() => {
      if (!live || !canvasRef.current) return;
      try {
        const ink = spanRef.current ? getComputedStyle(spanRef.current).color || "#1a1a1a" : "#1a1a1a";
        setDrawn(drawWordmark(canvasRef.current, name, ink));
      } catch (e) {
        console.error("[OsWordmark]", e);
        setDrawn(false);
      }
    });
    return () => {
      live = false;
    };
  }, [name]);

  return (
    <span ref={spanRef} role="img" aria-label={name} className="inline-flex select-none items-center text-ink">
      <canvas ref={canvasRef} className="-my-1" style={{ display: drawn ? "block" : "none" }} aria-hidden />
      {!drawn && <span className="font-logo text-[15px]">{name}</span>}
    </span>
  );
}
