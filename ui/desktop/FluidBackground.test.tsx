import { render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FluidBackground } from "./FluidBackground";

describe("FluidBackground", () => {
  afterEach(() => vi.restoreAllMocks());

  it("stands still in the flow's palette where WebGL is missing", () => {
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    const { container, getByTestId } = render(<FluidBackground />);
    expect(container.querySelector("canvas")).toBeNull();
    expect(getByTestId("still-background").style.background).toContain("radial-gradient");
  });
});
