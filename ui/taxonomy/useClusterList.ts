import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { ClusterInfo } from "../kit/commands";

export interface ClusterList {
  /** Null until the first answer; empty after a failed load. */
  list: ClusterInfo[] | null;
  error: string | null;
  /** Counts the loads applied, so fields can rebuild from the stored values. */
  loads: number;
  reload: () => Promise<void>;
}

/** A view's own copy of the full cluster list, loaded on mount. */
export function useClusterList(): ClusterList {
  const [state, setState] = useState<Omit<ClusterList, "reload">>({ list: null, error: null, loads: 0 });
  const lastLoad = useRef(0);
  const mounted = useRef(false);

  // Only the answer to the latest load is applied, and none after unmount.
  const reload = useCallback(async () => {
    const seq = ++lastLoad.current;
    let list: ClusterInfo[] = [];
    let error: string | null = null;
    try {
      const answer = await invoke("get_taxonomy");
      if (Array.isArray(answer)) list = answer;
    } catch (e) {
      error = errorText(e);
    }
    if (!mounted.current || seq !== lastLoad.current) return;
    setState((s) => ({ list, error, loads: s.loads + 1 }));
  }, []);

  useEffect(() => {
    mounted.current = true;
    void reload();
    return () => {
      mounted.current = false;
    };
  }, [reload]);

  return { ...state, reload };
}
