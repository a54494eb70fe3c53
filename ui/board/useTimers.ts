import { useCallback, useEffect, useRef } from "react";

type Timer = ReturnType<typeof setTimeout>;

/**
 * Timers that die with the view: `later` skips its callback once the view is
 * gone, and every pending timer is cleared on unmount. `alive` tells answers
 * that arrive late whether anyone is still listening.
 */
export function useTimers() {
  const alive = useRef(true);
  const timers = useRef(new Set<Timer>());
  useEffect(() => {
    alive.current = true;
    const live = timers.current;
    return () => {
      alive.current = false;
      live.forEach(clearTimeout);
      live.clear();
    };
  }, []);
  const later = useCallback((fn: () => void, ms: number): Timer => {
    const t = setTimeout(() => {
      timers.current.delete(t);
      if (alive.current) fn();
    }, ms);
    timers.current.add(t);
    return t;
  }, []);
  const cancel = useCallback((t: Timer | null) => {
    if (t === null) return;
    clearTimeout(t);
    timers.current.delete(t);
  }, []);
  return { alive, later, cancel };
}
