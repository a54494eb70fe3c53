/**
 * The 28 px strip along the top edge of a full-window screen by which the
 * window is dragged; the host drags from elements carrying data-vesk-drag-region.
 */
export function DragStrip({ className = "" }: { className?: string }) {
  return <div className={`titlebar-drag fixed inset-x-0 top-0 h-7 ${className}`} data-vesk-drag-region="" />;
}
