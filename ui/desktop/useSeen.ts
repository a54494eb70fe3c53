import { useEffect, useState, type RefObject } from "react";

/** How far beyond the strip's edge a card counts as coming into view: one grid column. */
export const AHEAD_PX = 176;

/**
 * True once the element has come within `AHEAD_PX` of the scrolling strip's
 * visible part, and from then on: a card off screen at the start is mounted
 * (and starts its reads and polling) only when it scrolls in, and keeps what
 * it shows when it scrolls out again. Where there is no IntersectionObserver
 * every element counts as seen.
 */
export function useSeen(target: RefObject<Element | null>, root: RefObject<Element | null>): boolean {
  const [seen, setSeen] = useState(() => typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const el = target.current;
    if (seen || !el) return;
    const watch = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          watch.disconnect();
          setSeen(true);
        }
      },
      { root: root.current, rootMargin: `0px ${AHEAD_PX}px` },
    );
    watch.observe(el);
    return () => watch.disconnect();
  }, [seen, target, root]);
  return seen;
}
