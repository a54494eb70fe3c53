import { readFileSync } from "node:fs";
import { inflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { LOOKS, SCALE, boxShadowCss, borderImageCss, drawLook, files, renderSlice } from "./shadow-slice.mjs";

const here = (name: string) => new URL(name, import.meta.url);
const css = readFileSync(here("./styles.css"), "utf8");
const flat = (s: string) => s.replace(/\s+/g, " ").trim();

// The pixels of an 8-bit RGBA PNG: images are compared by what they show,
// since another zlib may deflate the same pixels to other bytes.
function decodePng(png: Buffer) {
  let at = 8;
  let w = 0;
  let h = 0;
  const idat: Buffer[] = [];
  while (at < png.length) {
    const len = png.readUInt32BE(at);
    const type = png.toString("ascii", at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") [w, h] = [data.readUInt32BE(0), data.readUInt32BE(4)];
    if (type === "IDAT") idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = w * 4;
  const out = Buffer.alloc(stride * h);
  for (let y = 0; y < h; y++) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; i++) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= 4 ? out[y * stride + i - 4] : 0;
      const b = y ? out[(y - 1) * stride + i] : 0;
      const c = i >= 4 && y ? out[(y - 1) * stride + i - 4] : 0;
      const p = a + b - c;
      const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
      const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter];
      out[y * stride + i] = (x + pred) & 0xff;
    }
  }
  return { w, h, pixels: out };
}

// The utility's own block and the block of its 16px-corner fallback.
function blocks(utility: string) {
  const body = css.slice(css.indexOf(`@utility ${utility} {`));
  const own = body.slice(0, body.indexOf("\n}\n"));
  const fallback = own.slice(own.indexOf("&.rounded-2xl {"));
  return { own, fallback: fallback.slice(0, fallback.indexOf("}")) };
}

// Card sizes to check the stretched slices against (CSS px); a pill keeps its height.
const boxes: Record<string, [number, number]> = { "glass-frost": [150, 140], "glass-frosted": [170, 50] };

describe.each(LOOKS.map((look) => [look.utility, look] as const))("%s", (_name, look) => {
  const s = renderSlice(look);

  it("the committed images and the stylesheet are what the generator draws", () => {
    const [one, two] = files(look);
    for (const [made, file] of [[s.png1x, one], [s.png, two]] as const) {
      const want = decodePng(made);
      const got = decodePng(readFileSync(here(`./${file}`)));
      expect([got.w, got.h]).toEqual([want.w, want.h]);
      expect(Buffer.compare(got.pixels, want.pixels)).toBe(0);
    }
    expect(Buffer.compare(decodePng(s.png).pixels, Buffer.from(s.pixels))).toBe(0);
    const { own, fallback } = blocks(look.utility);
    expect(flat(own)).toContain(`border-image: ${borderImageCss(look, s)};`);
    // Where the image's corner does not fit, the same look as box-shadows.
    expect(flat(fallback)).toContain(`box-shadow: ${boxShadowCss(look.shadows)};`);
  });

  it("stretched to a card, the slices give the pixels drawn for that card", () => {
    const [bw, bh] = boxes[look.utility];
    const [top, right, bottom, left] = s.outset;
    const o = Math.max(...s.outset);
    const direct = drawLook(look, bw, bh, o);
    const [sw, sh] = s.size;
    const [wt, wr, wb, wl] = s.width.map((v) => v * SCALE);
    // Where image line `i` of the stretched area comes from in the slice image.
    const source = (i: number, n: number, near: number, far: number, size: number) =>
      i < near ? i : i >= n - far ? size - (n - i) : -1;
    const w = (bw + left + right) * SCALE;
    const h = (bh + top + bottom) * SCALE;
    let mismatched = 0;
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const dy = y + (o - top) * SCALE;
        const dx = x + (o - left) * SCALE;
        const want = direct.img.subarray((dy * direct.w + dx) * 4, (dy * direct.w + dx) * 4 + 4);
        let sy = source(y, h, wt, wb, sh);
        let sx = source(x, w, wl, wr, sw);
        if (sy < 0 && sx < 0) {
          // The middle is not drawn: the card's own background shows there.
          if (want[3] !== 0) mismatched++;
          continue;
        }
        // A stretched edge repeats the image's middle line.
        if (sy < 0) sy = wt;
        if (sx < 0) sx = wl;
        const got = s.pixels.subarray((sy * sw + sx) * 4, (sy * sw + sx) * 4 + 4);
        if (got.some((v, k) => v !== want[k])) mismatched++;
      }
    }
    expect(mismatched).toBe(0);
  });
});
