import { afterEach, describe, expect, it } from "vitest";
import { App } from "./App";
import { hosted } from "./hosted";
import { rootViewFor } from "./routes";

const Blogger = () => null;
const Manager = () => null;

afterEach(() => {
  delete hosted.BloggerDailyWindow;
  delete hosted.VeskManagerWindow;
});

describe("root view by the view parameter", () => {
  it.each([
    ["?view=blogger-daily&tab=research", Blogger],
    ["?view=vesk-manager", Manager],
    ["", App],
    ["?view=", App],
    ["?view=Blogger-Daily", App],
    ["?view=settings", App],
  ])("%s", (search, view) => {
    hosted.BloggerDailyWindow = Blogger;
    hosted.VeskManagerWindow = Manager;
    expect(rootViewFor(search)).toBe(view);
  });

  it("a side view that is not built yet falls back to the main view", () => {
    expect(rootViewFor("?view=blogger-daily")).toBe(App);
  });
});
