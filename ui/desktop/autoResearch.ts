import type { AutoResearchStatus } from "../shell/hosted";

export const IDLE_RESEARCH: AutoResearchStatus = { running: false, total: 0, done: 0, failed: 0 };

/** A finished run that queued something: the moment the completion banner appears. */
export function researchFinished(last: AutoResearchStatus, next: AutoResearchStatus): boolean {
  return last.running && !next.running && next.total > 0;
}

export function researchSummary(s: AutoResearchStatus): string {
  return "成功 " + s.done + " / 失败 " + s.failed + " · 总 " + s.total + " 条";
}
