// Panning the inbox home's dotted canvas: a drag on the empty background or the
// wheel moves the grid and the centre group together, within fixed limits.
import { useCallback, useEffect, useRef, useState } from "react";
import type { MouseEvent as ReactMouseEvent, WheelEvent as ReactWheelEvent } from "react";

export interface Offset {
  x: number;
  y: number;
}

export const DRAG_LIMIT: Offset = { x: 500, y: 400 };
export const WHEEL_LIMIT: Offset = { x: 800, y: 600 };
export const NO_OFFSET: Offset = { x: 0, y: 0 };

const clampTo = (v: number, limit: number) => Math.max(-limit, Math.min(limit, v));

export function clampOffset(o: Offset, limit: Offset): Offset {
  return { x: clampTo(o.x, limit.x), y: clampTo(o.y, limit.y) };
}

/** Marks the elements on which a mouse press starts a pan. */
const PAN_SURFACE = "data-pan-surface";

export function usePan() {
  const [offset, setOffset] = useState<Offset>(NO_OFFSET);
  const offsetRef = useRef(offset);
  offsetRef.current = offset;
  const stopDrag = useRef<(() => void) | null>(null);

  const onMouseDown = useCallback((e: ReactMouseEvent) => {
    if (e.button !== 0 || !(e.target as Element).hasAttribute?.(PAN_SURFACE)) return;
    e.preventDefault();
    const from = { x: e.clientX, y: e.clientY };
    const start = offsetRef.current;
    const move = (ev: MouseEvent) =>
      setOffset(clampOffset({ x: start.x + ev.clientX - from.x, y: start.y + ev.clientY - from.y }, DRAG_LIMIT));
    const up = () => stopDrag.current?.();
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    stopDrag.current = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      stopDrag.current = null;
    };
  }, []);

  // The control key belongs to zooming, which the canvas leaves to the web view.
  const onWheel = useCallback((e: ReactWheelEvent) => {
    if (e.ctrlKey) return;
    setOffset((o) => clampOffset({ x: o.x - e.deltaX, y: o.y - e.deltaY }, WHEEL_LIMIT));
  }, []);

  const reset = useCallback(() => setOffset(NO_OFFSET), []);

  useEffect(() => () => stopDrag.current?.(), []);

  return { offset, onMouseDown, onWheel, reset };
}
