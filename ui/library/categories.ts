// How the library names a category and which filter chips it offers.
import type { ClusterRecord } from "../shell/hosted";
import { DEFAULT_EMOJI } from "../taxonomy/clusters";
import { findCluster } from "../taxonomy/store";

export interface CategoryLook {
  emoji: string;
  label: string;
}

/** The enabled cluster's label and emoji, else any known cluster's, else the bare id and 🗂. */
export function categoryLook(id: string, enabled: readonly ClusterRecord[]): CategoryLook {
  const known = enabled.find((c) => c.key === id) ?? findCluster(id);
  return { emoji: known?.emoji || DEFAULT_EMOJI, label: known?.label || id };
}

/** Rows per category, in the order the categories first occur. */
export function categoryCounts(rows: readonly { category: string }[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const r of rows) counts.set(r.category, (counts.get(r.category) ?? 0) + 1);
  return counts;
}

/** The categories present: enabled clusters in taxonomy order first, then the others as they occur. */
export function chipOrder(counts: Map<string, number>, enabled: readonly ClusterRecord[]): string[] {
  const first = enabled.map((c) => c.key).filter((k) => counts.has(k));
  const rest = [...counts.keys()].filter((k) => !first.includes(k));
  return [...first, ...rest];
}
