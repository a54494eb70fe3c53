import { afterEach, vi } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// findBy… and waitFor wait for their condition up to this long (1 s by
// default): on a busy machine a view fetched on demand or a chain of
// answers takes longer than that, and a condition that holds passes as
// soon as it holds.
configure({ asyncUtilTimeout: 15000 });

// jsdom has no canvas; views fall back to their text or draw nothing.
HTMLCanvasElement.prototype.getContext = (() => null) as unknown as HTMLCanvasElement["getContext"];

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  delete window.__VESKOS__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// No test reaches the public weather services: tests that need them start a
// local fake and point these addresses at it.
import { weatherEndpoints } from "../desktop/weather";
const DEAD = "http://127.0.0.1:9";
const defaults = { forecast: DEAD, geocoding: DEAD, ipLocation: DEAD };
Object.assign(weatherEndpoints, defaults);
afterEach(() => {
  Object.assign(weatherEndpoints, defaults);
});

// Nor the public exchange-rate service (subscription views).
import { fxEndpoints } from "../subs/model";
Object.assign(fxEndpoints, { rates: DEAD });

// Nor the public quote service (stocks card).
import { HOSTS } from "../harvest/lookups";
Object.assign(HOSTS, { eastmoney: DEAD });
afterEach(() => {
  Object.assign(HOSTS, { eastmoney: DEAD });
});
