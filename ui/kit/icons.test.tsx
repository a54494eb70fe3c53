import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ArrowUpRightIcon, GearIcon, InboxIcon, SearchIcon, SparkleIcon } from "./icons";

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
});
