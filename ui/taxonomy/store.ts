// The page's shared copy of the cluster list. Every view asks it which clusters
// are enabled and where a classification belongs; views that use the hook keep
// it fresh by loading on mount and on every taxonomy change.
import { useEffect, useSyncExternalStore } from "react";
import { invoke } from "../kit/bridge";
import type { ClusterInfo } from "../kit/commands";
import { onPageEvent } from "../kit/events";
import type { ClusterBuckets, ClusterRecord } from "../shell/hosted";
import type { ClassificationMap } from "../shell/appState";
import { FALLBACK_CLUSTERS, LEGACY_CATEGORIES } from "./clusters";

export type ClusterEntry = ClusterRecord & { enabled: boolean };

let current: readonly ClusterRecord[] = FALLBACK_CLUSTERS;
let all: readonly ClusterEntry[] = [];
const watchers = new Set<() => void>();

// Answers may come back out of order; an older answer never replaces a newer one.
let started = 0;
let applied = 0;

function entryOf(info: ClusterInfo): ClusterEntry {
  const { id, label, emoji, color, hint } = info;
  return { key: id, label, emoji, color, hint, enabled: info.enabled ?? true };
}

/** Loads the list from the back end; a failed load keeps what the store had. */
export async function loadClusters(): Promise<void> {
  const seq = ++started;
  let answer: ClusterInfo[];
  try {
    answer = await invoke("get_taxonomy");
  } catch {
    return;
  }
  if (!Array.isArray(answer) || seq < applied) return;
  applied = seq;
  all = answer.map(entryOf);
  const enabled = all.filter((c) => c.enabled).map(({ enabled: _, ...rest }) => rest);
  current = enabled.length ? enabled : FALLBACK_CLUSTERS;
  watchers.forEach((w) => w());
}

/** The enabled clusters in taxonomy order (the built-in fallback until a load enables one). */
export function currentClusters(): ClusterRecord[] {
  return current as ClusterRecord[];
}

/** Any loaded cluster by key, archived ones included. */
export function findCluster(key: string): ClusterEntry | undefined {
  return all.find((c) => c.key === key);
}

function subscribe(onChange: () => void): () => void {
  watchers.add(onChange);
  return () => watchers.delete(onChange);
}

/** The enabled clusters; the calling view re-renders whenever the store reloads. */
export function useClusters(): ClusterRecord[] {
  useEffect(() => {
    void loadClusters();
    return onPageEvent("veskos:taxonomy-changed", () => void loadClusters());
  }, []);
  return useSyncExternalStore(subscribe, currentClusters);
}

/** The enabled cluster a classification's category belongs to, legacy names included. */
export function resolveCluster(category: string | null | undefined): string | undefined {
  if (typeof category !== "string" || category === "") return undefined;
  const enabled = (key: string) => current.some((c) => c.key === key);
  if (enabled(category)) return category;
  const stands = LEGACY_CATEGORIES.get(category);
  return stands !== undefined && enabled(stands) ? stands : undefined;
}

/** One bucket per enabled cluster; items that belong to none are pending. Input order is kept. */
export function bucketByCluster<T extends { uuid: string }>(
  items: T[],
  classifications: ClassificationMap,
): ClusterBuckets<T> {
  const buckets: Record<string, T[]> = {};
  for (const c of current) buckets[c.key] = [];
  const pending: T[] = [];
  for (const item of items) {
    const cls = Object.hasOwn(classifications, item.uuid) ? classifications[item.uuid] : undefined;
    const key = resolveCluster(cls?.category);
    if (key === undefined) pending.push(item);
    else buckets[key].push(item);
  }
  return { buckets, pending };
}
