// Research signals shared by many views: the missing-key prompt and the one
// poller of the automatic-research status.
import { useEffect, useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import { emitPageEvent } from "../kit/events";
import { needKeyFromError } from "../shell/needKey";
import type { AutoResearchStatus, AutoResearchStore } from "../shell/hosted";

/** Raises the key dialog for a missing-key error; false (and nothing else) for any other error. */
export function signalNeedKey(error: unknown): boolean {
  const detail = needKeyFromError(errorText(error));
  if (!detail) return false;
  emitPageEvent("veskos:need-key", detail);
  return true;
}

export const STATUS_POLL_MS = 3000;

type Listener = (status: AutoResearchStatus) => void;

// One poller for the whole page: it runs while anyone listens.
let last: AutoResearchStatus | null = null;
const listeners = new Set<Listener>();
let count = 0;
let timer: ReturnType<typeof setInterval> | null = null;

function poll(): void {
  if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
  invoke("get_auto_research_status").then(
    (status) => {
      last = status;
      for (const l of [...listeners]) l(status);
    },
    () => {},
  );
}

export const autoResearchStore: AutoResearchStore = {
  subscribe(onStatus) {
    if (last) onStatus(last);
    listeners.add(onStatus);
    count += 1;
    if (timer === null) {
      poll();
      timer = setInterval(poll, STATUS_POLL_MS);
    }
    return () => {
      listeners.delete(onStatus);
      count -= 1;
      if (count <= 0 && timer !== null) {
        clearInterval(timer);
        timer = null;
      }
    };
  },
};

/** The latest automatic-research status, or null before the first answer. */
export function useAutoResearchStatus(): AutoResearchStatus | null {
  const [status, setStatus] = useState<AutoResearchStatus | null>(last);
  useEffect(() => autoResearchStore.subscribe(setStatus), []);
  return status;
}

/** Tests start from a page that never polled. */
export function resetAutoResearchStore(): void {
  last = null;
  listeners.clear();
  count = 0;
  if (timer !== null) clearInterval(timer);
  timer = null;
}
