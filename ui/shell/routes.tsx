import type { ComponentType } from "react";
import { App } from "./App";
import { hosted } from "./hosted";

/** The window's root view, picked once from the `view` query parameter. */
export function rootViewFor(search: string): ComponentType {
  const view = new URLSearchParams(search).get("view");
  if (view === "blogger-daily" && hosted.BloggerDailyWindow) return hosted.BloggerDailyWindow;
  if (view === "vesk-manager" && hosted.VeskManagerWindow) return hosted.VeskManagerWindow;
  return App;
}
