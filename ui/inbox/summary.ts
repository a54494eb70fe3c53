// What the inbox home derives from the listing state of the selected window.
import { DAY_WINDOWS, type TabState } from "../shell/appState";

/** The menu's label of a day window; windows outside the menu are spelled out. */
export function windowLabel(days: number): string {
  return DAY_WINDOWS.find((w) => w.days === days)?.label ?? `最近 ${days} 天`;
}

/** Long windows make the Photos listing and the import index large. */
export function isSlowWindow(days: number): boolean {
  return days >= 365;
}

export interface InboxSummary {
  count: number;
  total: number;
  /** Listed screenshots the classifier already put into a cluster without drawer note. */
  noise: number;
  toSort: number;
  loading: boolean;
  /** The text of the failed request, or null. */
  failure: string | null;
  sourceError: string | null;
  hint: string | null;
}

export function summarise(tab: TabState): InboxSummary {
  const data = tab.data;
  const count = data?.count ?? 0;
  const total = data?.total ?? count;
  // The classifier's noise never exceeds what is still listed.
  const noise = Math.min(data?.noise_count ?? 0, count);
  return {
    count,
    total,
    noise,
    toSort: count - noise,
    loading: tab.status === "loading",
    failure: tab.status === "error" ? (tab.error ?? "") : null,
    sourceError: data?.source_error ?? null,
    hint: data?.source_hint ?? null,
  };
}

export type CentreCase = "loading" | "failed" | "source-error" | "hint" | "noise-only" | "done" | "to-sort";

export function centreCase(s: InboxSummary): CentreCase {
  if (s.loading) return "loading";
  if (s.failure !== null) return "failed";
  if (s.count === 0 && s.sourceError) return "source-error";
  if (s.count === 0 && s.hint) return "hint";
  if (s.toSort === 0 && s.noise > 0) return "noise-only";
  if (s.toSort === 0) return "done";
  return "to-sort";
}

export type MainAction = "confirm-noise" | "library" | "sort";

export function mainAction(s: InboxSummary): MainAction {
  const settled = !s.loading && s.failure === null;
  if (s.toSort === 0 && s.noise > 0 && settled) return "confirm-noise";
  if (s.toSort === 0 && settled) return "library";
  return "sort";
}
