import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ArrowUpRightIcon, GearIcon, InboxIcon, Line, SearchIcon, SparkleIcon } from "./icons";

const icons = [
  ["SparkleIcon", SparkleIcon],
  ["InboxIcon", InboxIcon],
  ["SearchIcon", SearchIcon],
  ["GearIcon", GearIcon],
  ["ArrowUpRightIcon", ArrowUpRightIcon],
] as const;

describe("line icons", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each(icons)("%s without a canvas is an empty, unpainted span of the icon's size", (_name, Icon) => {
    const { container } = render(<Icon className="h-4 w-4 text-ink" />);
    const el = container.firstElementChild as HTMLElement;
    expect(container.querySelector("svg")).toBeNull();
    expect(el.tagName).toBe("SPAN");
    expect(el.getAttribute("aria-hidden")).toBe("true");
    expect(el.className).toContain("h-4 w-4 text-ink");
    // A mask that could not be drawn must not leave a filled square.
    expect(el.style.backgroundColor).toBe("");
    expect(el.childNodes).toHaveLength(0);
  });

  it("draws each icon once per device size and masks every copy with it", () => {
    const canvases: { width: number; height: number; strokes: number }[] = [];
    vi.stubGlobal("Path2D", class {});
    vi.stubGlobal("devicePixelRatio", 2);
    vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(14);
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(14);
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      const drawn = { width: this.width, height: this.height, strokes: 0 };
      canvases.push(drawn);
      const noop = () => {};
      return { translate: noop, scale: noop, stroke: () => drawn.strokes++ } as unknown as RenderingContext;
    });
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,AAAA");

    const { container } = render(
      <>
        <GearIcon className="h-3.5 w-3.5" />
        <GearIcon className="h-3.5 w-3.5" />
      </>,
    );
    // Device pixels, never resampled; the gear is its ring of teeth and its hub.
    expect(canvases).toEqual([{ width: 28, height: 28, strokes: 2 }]);
    for (const el of container.querySelectorAll("span")) {
      expect(el.style.backgroundColor).toBe("currentcolor");
      expect(el.getAttribute("style")).toContain('url("data:image/png;base64,AAAA")');
    }
  });
  // A mask made for one screen scale or size is resampled on another: thin
  // strokes turn blurred or jagged. Each mask below names its canvas size.
  it.each([
    ["the screen's scale changes", 2, 14, 3, 14, ["28x28", "42x42"]],
    ["the icon's size changes", 2, 14, 2, 18, ["28x28", "36x36"]],
  ] as const)("draws the mask again when %s", (what, ratio, size, nextRatio, nextSize, drawn) => {
    vi.stubGlobal("Path2D", class {});
    vi.stubGlobal("devicePixelRatio", ratio);
    let width: number = size;
    vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockImplementation(() => width);
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(() => width);
    const noop = () => {};
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
      () => ({ translate: noop, scale: noop, stroke: noop, fill: noop }) as unknown as RenderingContext,
    );
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockImplementation(function (this: HTMLCanvasElement) {
      return `data:${this.width}x${this.height}`;
    });
    // The queries of each ratio, and the observers of each element's size.
    const queries: { media: string; listeners: Set<() => void> }[] = [];
    vi.stubGlobal("matchMedia", (media: string) => {
      const q = { media, listeners: new Set<() => void>() };
      queries.push(q);
      return {
        media,
        addEventListener: (_: string, f: () => void) => q.listeners.add(f),
        removeEventListener: (_: string, f: () => void) => q.listeners.delete(f),
      };
    });
    const observed: (() => void)[] = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private report: () => void) {}
        observe() {
          observed.push(this.report);
        }
        disconnect() {
          observed.splice(observed.indexOf(this.report), 1);
        }
      },
    );

    // A shape of its own, so no mask of another test is reused.
    const { container, unmount } = render(<Line shapes={[`M1 1h${what.length}`]} />);
    const el = container.firstElementChild as HTMLElement;
    const masked = () => el.getAttribute("style")?.match(/url\("data:(\d+x\d+)"\)/)?.[1];
    expect(masked()).toBe(drawn[0]);
    expect(queries.map((q) => q.media)).toEqual([`(resolution: ${ratio}dppx)`]);

    vi.stubGlobal("devicePixelRatio", nextRatio);
    width = nextSize;
    act(() => {
      if (nextRatio !== ratio) queries[0].listeners.forEach((f) => f());
      else observed.forEach((f) => f());
    });
    expect(masked()).toBe(drawn[1]);
    // Only the query of the present ratio is listened to, and nothing once the icon is gone.
    expect(queries.filter((q) => q.listeners.size > 0).map((q) => q.media)).toEqual([`(resolution: ${nextRatio}dppx)`]);
    unmount();
    expect(queries.some((q) => q.listeners.size > 0) || observed.length > 0).toBe(false);
  });
});
