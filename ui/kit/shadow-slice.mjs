// Draws a glass card's border, inset highlights and soft outer shadows into one
// 9-slice image, painted with border-image instead of box-shadow: without a GPU
// every blurred box-shadow is blurred again on each repaint, an image is only
// copied. Run `node kit/shadow-slice.mjs` after changing a look below; it
// rewrites the PNGs and prints the border-image values for styles.css.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import zlib from "node:zlib";

// Image pixels per CSS pixel of the drawn image: sharp on a 2x screen. A 1x
// screen gets its 2x2 averages, a quarter of the memory once decoded.
export const SCALE = 2;

const highlights = [
  { inset: true, x: 0, y: 1.5, blur: 0, color: "#fffffff2" },
  { inset: true, x: 0, y: -1, blur: 0, color: "#ffffff40" },
];
const drop = [
  { inset: false, x: 0, y: 8, blur: 28, color: "#0000000d" },
  { inset: false, x: 0, y: 2, blur: 6, color: "#00000005" },
];

// `height` fixes the box height where the shape is a pill (rounded-full: the
// radius is half the height); otherwise the box is taken as large.
export const LOOKS = [
  {
    utility: "glass-frost",
    radius: 24,
    border: { width: 1, color: "#ffffffd9" },
    shadows: [...highlights, { inset: true, x: 0, y: 0, blur: 30, color: "#ffffff2e" }, ...drop],
  },
  {
    utility: "glass-frosted",
    radius: 25,
    height: 50,
    border: { width: 1, color: "#ffffffd9" },
    shadows: [...highlights, ...drop],
  },
];

/** The shadows as a CSS box-shadow value. */
export function boxShadowCss(shadows) {
  const px = (v) => (v === 0 ? "0" : `${v}px`);
  return shadows
    .map((s) => `${s.inset ? "inset " : ""}${px(s.x)} ${px(s.y)} ${px(s.blur)} ${s.color}`)
    .join(", ");
}

function rgba(hex) {
  const n = hex.replace("#", "");
  return [0, 2, 4, 6].map((i) => parseInt(n.slice(i, i + 2), 16) / 255);
}

// Signed distance (CSS px, negative inside) to a rounded rectangle.
function roundedRect(x0, y0, x1, y1, r) {
  const cx = (x0 + x1) / 2;
  const cy = (y0 + y1) / 2;
  const hw = (x1 - x0) / 2 - r;
  const hh = (y1 - y0) / 2 - r;
  return (px, py) => {
    const qx = Math.abs(px - cx) - hw;
    const qy = Math.abs(py - cy) - hh;
    return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
  };
}

// erf to about 1e-13 (series near zero, continued fraction in the tail).
function erf(x) {
  const ax = Math.abs(x);
  let v;
  if (ax < 2.5) {
    let term = ax;
    let sum = ax;
    for (let n = 1; n < 60; n++) {
      term *= (-ax * ax) / n;
      sum += term / (2 * n + 1);
    }
    v = (2 / Math.sqrt(Math.PI)) * sum;
  } else {
    let f = 0;
    for (let n = 60; n >= 1; n--) f = n / 2 / (ax + f);
    v = 1 - Math.exp(-ax * ax) / Math.sqrt(Math.PI) / (ax + f);
  }
  return x < 0 ? -v : v;
}

// Gaussian weights over whole pixels (the kernel integrated across each one).
function kernel(sigma) {
  const k = Math.ceil(5 * sigma);
  const w = new Float64Array(2 * k + 1);
  const cdf = (t) => 0.5 * (1 + erf(t / (sigma * Math.SQRT2)));
  for (let i = -k; i <= k; i++) w[i + k] = cdf(i + 0.5) - cdf(i - 0.5);
  return w;
}

// Separable, along rows of the image and then of its transpose; a row equal
// to the one above it (most rows of a rounded rectangle) reuses its result.
function blur(src, w, h, sigma) {
  const kw = kernel(sigma);
  const k = (kw.length - 1) / 2;
  const rows = (input, rw, rh) => {
    const out = new Float64Array(rw * rh);
    for (let y = 0; y < rh; y++) {
      const base = y * rw;
      let same = y > 0;
      for (let x = 0; same && x < rw; x++) same = input[base + x] === input[base - rw + x];
      if (same) {
        out.copyWithin(base, base - rw, base);
        continue;
      }
      for (let x = 0; x < rw; x++) {
        let s = 0;
        const hi = Math.min(k, rw - 1 - x);
        for (let i = Math.max(-k, -x); i <= hi; i++) s += input[base + x + i] * kw[i + k];
        out[base + x] = s;
      }
    }
    return out;
  };
  const transpose = (input, rw, rh) => {
    const out = new Float64Array(rw * rh);
    for (let y = 0; y < rh; y++) for (let x = 0; x < rw; x++) out[x * rh + y] = input[y * rw + x];
    return out;
  };
  return transpose(rows(transpose(rows(src, w, h), w, h), h, w), h, w);
}

// Area of each image pixel where every shape test holds ([distance, inside]).
function coverage(w, h, ox, oy, tests) {
  const out = new Float64Array(w * h);
  const half = Math.SQRT1_2 / SCALE;
  const n = 16;
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const cx = (x + 0.5) / SCALE - ox;
      const cy = (y + 0.5) / SCALE - oy;
      let sure = true;
      let all = true;
      for (const [sd, inside] of tests) {
        const d = sd(cx, cy);
        if (Math.abs(d) <= half) sure = false;
        else if (d < 0 !== inside) all = false;
      }
      if (sure || !all) {
        out[y * w + x] = sure && all ? 1 : 0;
        continue;
      }
      let hit = 0;
      for (let j = 0; j < n; j++) {
        for (let i = 0; i < n; i++) {
          const px = (x + (i + 0.5) / n) / SCALE - ox;
          const py = (y + (j + 0.5) / n) / SCALE - oy;
          if (tests.every(([sd, inside]) => sd(px, py) < 0 === inside)) hit++;
        }
      }
      out[y * w + x] = hit / (n * n);
    }
  }
  return out;
}

/**
 * The look around a box of bw x bh CSS px, with `o` CSS px on every side, as
 * 8-bit RGBA: outer shadows only outside the border box, inset shadows only
 * inside the padding box, the border on top.
 */
export function drawLook(look, bw, bh, o) {
  const w = (bw + 2 * o) * SCALE;
  const h = (bh + 2 * o) * SCALE;
  const r = look.radius;
  const bwid = look.border.width;
  const outer = roundedRect(0, 0, bw, bh, r);
  const pad = roundedRect(bwid, bwid, bw - bwid, bh - bwid, r - bwid);
  const cov = (tests) => coverage(w, h, o, o, tests);
  const inBorder = cov([[outer, true]]);
  const inPad = cov([[pad, true]]);
  const layers = [];
  // First listed is on top: paint from the end of the list.
  const bottomUp = [...look.shadows].reverse();
  for (const s of bottomUp.filter((s) => !s.inset)) {
    const shape = roundedRect(s.x, s.y, bw + s.x, bh + s.y, r);
    const amount = blur(cov([[shape, true]]), w, h, (s.blur / 2) * SCALE);
    layers.push([rgba(s.color), amount.map((v, i) => v * (1 - inBorder[i]))]);
  }
  for (const s of bottomUp.filter((s) => s.inset)) {
    const shape = roundedRect(bwid + s.x, bwid + s.y, bw - bwid + s.x, bh - bwid + s.y, r - bwid);
    let amount;
    if (s.blur === 0) {
      amount = cov([[pad, true], [shape, false]]);
    } else {
      const lit = blur(cov([[shape, true]]), w, h, (s.blur / 2) * SCALE);
      amount = lit.map((v, i) => (1 - v) * inPad[i]);
    }
    layers.push([rgba(s.color), amount]);
  }
  layers.push([rgba(look.border.color), cov([[outer, true], [pad, false]])]);

  const img = new Uint8Array(w * h * 4);
  for (let i = 0; i < w * h; i++) {
    let a = 0;
    const c = [0, 0, 0];
    for (const [col, amount] of layers) {
      const t = col[3] * amount[i];
      for (let k = 0; k < 3; k++) c[k] = c[k] * (1 - t) + col[k] * t;
      a = a * (1 - t) + t;
    }
    const a8 = Math.round(a * 255);
    if (a8 === 0) continue;
    for (let k = 0; k < 3; k++) img[i * 4 + k] = Math.min(255, Math.round((c[k] / a) * 255));
    img[i * 4 + 3] = a8;
  }
  return { img, w, h };
}

const sameColumn = (m, a, b) => {
  for (let y = 0; y < m.h; y++) {
    for (let k = 0; k < 4; k++) if (m.img[(y * m.w + a) * 4 + k] !== m.img[(y * m.w + b) * 4 + k]) return false;
  }
  return true;
};
const sameRow = (m, a, b) => {
  const row = m.w * 4;
  for (let i = 0; i < row; i++) if (m.img[a * row + i] !== m.img[b * row + i]) return false;
  return true;
};

// CSS px from the edge of the box into it (`edge` the box's first image
// column or row, `middle` the CSS px in its middle) from where every line
// equals the middle one, so stretching the middle draws the same pixels.
function reach(same, edge, middle, step, radius) {
  const at = (j) => edge + step * j;
  const ref = at(middle * SCALE);
  for (let i = 1; i < SCALE; i++) if (!same(at(middle * SCALE + i), ref)) throw new Error("uneven middle");
  let j = middle * SCALE;
  while (j > 0 && same(at(j - 1), ref)) j--;
  return Math.max(Math.ceil(j / SCALE), radius);
}

/**
 * The 9-slice PNGs of a look (2x, and its 1x averages) with the border-image
 * numbers, `width` (the slices too) and `outset` in CSS px, each top, right,
 * bottom, left.
 */
export function renderSlice(look) {
  const maxBlur = Math.max(...look.shadows.map((s) => s.blur));
  const maxOffset = Math.max(...look.shadows.map((s) => Math.max(Math.abs(s.x), Math.abs(s.y))));
  // Generous room, trimmed below to what the pixels need.
  const o = Math.ceil(maxOffset + 2.5 * maxBlur) + 2;
  const inner = look.radius + Math.ceil(2.5 * maxBlur) + 2;
  const bw = 2 * inner + 1;
  const bh = look.height ?? bw;
  const m = drawLook(look, bw, bh, o);

  const alphaInRow = (y) => m.img.subarray(y * m.w * 4, (y + 1) * m.w * 4).some((v, i) => i % 4 === 3 && v);
  const alphaInCol = (x) => {
    for (let y = 0; y < m.h; y++) if (m.img[(y * m.w + x) * 4 + 3]) return true;
    return false;
  };
  // Whole CSS px of clear lines from one side.
  const trim = (count, hit) => {
    let n = 0;
    while (n < count && !hit(n)) n++;
    return Math.floor(n / SCALE);
  };
  const top = o - trim(m.h, (i) => alphaInRow(i));
  const bottom = o - trim(m.h, (i) => alphaInRow(m.h - 1 - i));
  const left = o - trim(m.w, (i) => alphaInCol(i));
  const right = o - trim(m.w, (i) => alphaInCol(m.w - 1 - i));

  const col = (a, b) => sameColumn(m, a, b);
  const row = (a, b) => sameRow(m, a, b);
  const mid = inner;
  const inL = reach(col, o * SCALE, mid, 1, look.radius);
  const inR = reach(col, (o + bw) * SCALE - 1, mid, -1, look.radius);
  let inT;
  let inB;
  let rows;
  if (look.height) {
    // A pill: the two halves meet, nothing is stretched vertically.
    inT = inB = look.height / 2;
    rows = [];
    for (let y = (o - top) * SCALE; y < (o + bh + bottom) * SCALE; y++) rows.push(y);
  } else {
    inT = reach(row, o * SCALE, mid, 1, look.radius);
    inB = reach(row, (o + bh) * SCALE - 1, mid, -1, look.radius);
    rows = lines(o - top, o + inT, o + mid, o + bh - inB, o + bh + bottom);
  }
  const cols = lines(o - left, o + inL, o + mid, o + bw - inR, o + bw + right);

  // No fill: the middle of the box must be left as it is.
  if (!look.height) {
    for (let y = (o + inT) * SCALE; y < (o + bh - inB) * SCALE; y++) {
      for (let x = (o + inL) * SCALE; x < (o + bw - inR) * SCALE; x++) {
        if (m.img[(y * m.w + x) * 4 + 3]) throw new Error("the middle is not clear");
      }
    }
  }

  const w = cols.length;
  const h = rows.length;
  const out = new Uint8Array(w * h * 4);
  rows.forEach((sy, y) =>
    cols.forEach((sx, x) => out.set(m.img.subarray((sy * m.w + sx) * 4, (sy * m.w + sx) * 4 + 4), (y * w + x) * 4)),
  );
  return {
    png: encodePng(w, h, out),
    png1x: encodePng(w / SCALE, h / SCALE, halve(out, w, h)),
    pixels: out,
    size: [w, h],
    width: [top + inT, right + inR, bottom + inB, left + inL],
    outset: [top, right, bottom, left],
  };
}

// Each 2x2 block averaged, colours weighted by their alpha.
function halve(img, w, h) {
  const out = new Uint8Array((w / 2) * (h / 2) * 4);
  for (let y = 0; y < h / 2; y++) {
    for (let x = 0; x < w / 2; x++) {
      let a = 0;
      const c = [0, 0, 0];
      for (const [dx, dy] of [[0, 0], [1, 0], [0, 1], [1, 1]]) {
        const i = ((2 * y + dy) * w + 2 * x + dx) * 4;
        a += img[i + 3];
        for (let k = 0; k < 3; k++) c[k] += img[i + k] * img[i + 3];
      }
      const o = (y * (w / 2) + x) * 4;
      const a8 = Math.round(a / 4);
      if (a8 === 0) continue;
      for (let k = 0; k < 3; k++) out[o + k] = Math.min(255, Math.round(c[k] / a));
      out[o + 3] = a8;
    }
  }
  return out;
}

// Image lines (CSS px bounds a..e): the near edge a..b, one CSS px of the
// middle at c, the far edge d..e.
function lines(a, b, c, d, e) {
  const out = [];
  for (let y = a * SCALE; y < b * SCALE; y++) out.push(y);
  for (let y = c * SCALE; y < (c + 1) * SCALE; y++) out.push(y);
  for (let y = d * SCALE; y < e * SCALE; y++) out.push(y);
  return out;
}

/** The PNG files of a look, for 1x and 2x screens. */
export const files = (look) => [`${look.utility}-1x.png`, `${look.utility}-2x.png`];

/**
 * The border-image declaration value for styles.css. The slice numbers count
 * CSS px of the image: WebKit scales them by the resolution image-set picked.
 */
export function borderImageCss(look, s) {
  const px = (v) => v.map((n) => `${n}px`).join(" ");
  const [one, two] = files(look);
  return `image-set(url("./${one}") 1x, url("./${two}") 2x) ${s.width.join(" ")} / ${px(s.width)} / ${px(s.outset)}`;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(4);
  head.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const sum = Buffer.alloc(4);
  sum.writeUInt32BE(crc32(body));
  return Buffer.concat([head, body, sum]);
}

// 8-bit RGBA PNG; each row takes the filter with the smallest sum of
// absolute bytes, which deflates best here.
export function encodePng(w, h, rgba) {
  const stride = w * 4;
  const raw = Buffer.alloc((stride + 1) * h);
  const cand = Array.from({ length: 5 }, () => Buffer.alloc(stride));
  for (let y = 0; y < h; y++) {
    const cur = rgba.subarray(y * stride, (y + 1) * stride);
    const prev = y ? rgba.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= 4 ? cur[i - 4] : 0;
      const b = prev[i];
      const c = i >= 4 ? prev[i - 4] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a);
      const pb = Math.abs(p - b);
      const pc = Math.abs(p - c);
      cand[0][i] = cur[i];
      cand[1][i] = cur[i] - a;
      cand[2][i] = cur[i] - b;
      cand[3][i] = cur[i] - ((a + b) >> 1);
      cand[4][i] = cur[i] - (pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }
    let best = 0;
    let bestSum = Infinity;
    cand.forEach((line, f) => {
      let s = 0;
      for (const v of line) s += v < 128 ? v : 256 - v;
      if (s < bestSum) {
        bestSum = s;
        best = f;
      }
    });
    raw[y * (stride + 1)] = best;
    cand[best].copy(raw, y * (stride + 1) + 1);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 6;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", zlib.deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = path.dirname(fileURLToPath(import.meta.url));
  for (const look of LOOKS) {
    const s = renderSlice(look);
    const [one, two] = files(look);
    fs.writeFileSync(path.join(dir, one), s.png1x);
    fs.writeFileSync(path.join(dir, two), s.png);
    console.log(`${look.utility}: ${s.size.join("x")} px at 2x, ${s.png.length} + ${s.png1x.length} bytes`);
    console.log(`  border-image: ${borderImageCss(look, s)};`);
  }
}
