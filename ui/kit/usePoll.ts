import { useEffect, useRef } from "react";

/**
 * Calls `refresh` when the view is shown, every `intervalMs` (also while the
 * window is hidden), on window focus and when the page becomes visible again.
 * The function passed first is the one used for the view's whole life.
 */
export function usePoll(refresh: () => void, intervalMs = 60_000): void {
  const first = useRef(refresh);
  const interval = useRef(intervalMs);
  useEffect(() => {
    const run = first.current;
    run();
    const timer = setInterval(run, interval.current);
    const onVisible = () => {
      if (document.visibilityState === "visible") run();
    };
    window.addEventListener("focus", run);
    document.addEventListener("visibilitychange", onVisible);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", run);
      document.removeEventListener("visibilitychange", onVisible);
    };
  }, []);
}
