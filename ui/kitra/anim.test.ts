import { readFileSync } from "node:fs";
import { join } from "node:path";
import { runInNewContext } from "node:vm";
import { describe, expect, it, onTestFinished, vi } from "vitest";

// The drawing as the page gets it: the plain script run on its own, defining one global.
type Json = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
function scriptGlobal(): Json {
  const page: { KITRA_LOADING_ANIM?: Json } = {};
  runInNewContext(readFileSync(join(__dirname, "..", "public", "kitra-loading-anim.js"), "utf8"), { window: page });
  return page.KITRA_LOADING_ANIM!;
}
// The same data in this realm (the player tells arrays apart by their constructor).
const drawing = (): Json => JSON.parse(JSON.stringify(scriptGlobal()));

describe("loading animation", () => {
  it("is plain data in the expected frame: 260 × 240, 60 fps, frames 0 to 120, five shape layers", () => {
    const d = drawing();
    expect(d).toEqual(scriptGlobal());
    expect(d).toMatchObject({ v: "5.12.2", nm: "kitra-loading", w: 260, h: 240, fr: 60, ip: 0, op: 120, assets: [] });
    expect(d.layers.map((l: Json) => l.ty)).toEqual([4, 4, 4, 4, 4]);
  });

  it("plays in the vector player: keys land where drawn, everything ink but the egg", async () => {
    // jsdom draws no canvas; the player only fills a placeholder picture with one at load.
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({ fillRect: () => {} } as unknown as RenderingContext);
    // The player polls the document's state from a timer it starts on import; a
    // run that ends before the timer's first turn would leave it polling a torn
    // down document, so the test stops the timers the import started.
    const started: ReturnType<typeof setInterval>[] = [];
    const setIntervalOf = globalThis.setInterval;
    const spy = vi.spyOn(globalThis, "setInterval").mockImplementation(((...args: Parameters<typeof setInterval>) => {
      const id = setIntervalOf(...args);
      started.push(id);
      return id;
    }) as typeof setInterval);
    const { default: lottie } = await import("lottie-web/build/player/lottie_light");
    spy.mockRestore();
    onTestFinished(() => started.forEach((id) => clearInterval(id)));
    const box = document.createElement("div");
    document.body.append(box);
    const anim = lottie.loadAnimation({ container: box, renderer: "svg", loop: true, autoplay: false, animationData: drawing() });
    expect(anim.isLoaded).toBe(true);
    expect(anim.totalFrames).toBe(120);
    // The player stacks the last layer first: pan, egg, then the three sparks.
    const layers = [...box.querySelectorAll("svg > g > g")];
    expect(layers).toHaveLength(5);

    // [frame, layer, x, y, matrix a, matrix d]: scale times the cosine of the turn
    const cases: [number, number, number, number, number, number][] = [
      [0, 0, 130, 150, 1, 1],
      [0, 1, 126, 138, 1, 1],
      [24, 0, 130, 155, 0.9962, 0.9962], // tilted −5°
      [24, 1, 124, 143, 1.05, 0.95],
      [31, 1, 125, 130, 0.9, 1.12],
      [53, 1, 134, 30, -1, -1], // half way through the backward turn
      [78, 1, 127, 140, 1.21, 0.76],
      [76, 4, 88, 132, 0.7071, 0.7071],
      [76, 3, 130, 122, 0.9848, 0.9848],
      [76, 2, 166, 132, 0.6428, 0.6428],
    ];
    for (const [frame, layer, x, y, a, b] of cases) {
      anim.goToAndStop(frame, true);
      const m = /matrix\(([^)]*)\)/.exec(layers[layer].getAttribute("transform") ?? "")?.[1].split(",").map(Number);
      const got = m && [Math.round(m[4]), Math.round(m[5]), +m[0].toFixed(4), +m[3].toFixed(4)];
      expect({ frame, layer, got }).toEqual({ frame, layer, got: [x, y, a, b] });
    }
    // The sparks are painted once they have been on screen.
    const paints = (g: Element) =>
      new Set([...g.querySelectorAll("path")].flatMap((p) => [p.getAttribute("fill"), p.getAttribute("stroke")]).filter(Boolean));
    expect(paints(layers[1])).toEqual(new Set(["rgb(26,26,26)", "rgb(255,255,255)", "rgb(244,177,59)"]));
    for (const i of [0, 2, 3, 4]) expect(paints(layers[i])).toEqual(new Set(["rgb(26,26,26)"]));
    anim.destroy();
  });
});
