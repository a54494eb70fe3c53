import { afterEach, vi } from "vitest";
import { cleanup } from "@testing-library/react";

// jsdom has no canvas; views fall back to their text or draw nothing.
HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement["getContext"];

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  delete window.__VESKOS__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});
