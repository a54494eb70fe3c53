import type { CSSProperties } from "react";
import { convertFileSrc } from "../kit/bridge";
import type { ScreenshotItem } from "../kit/commands";

const CHIPS = [
  { tilt: -7, dx: -20, fan: -78, wait: "bg-sky" },
  { tilt: 2, dx: 0, fan: 0, wait: "bg-blush" },
  { tilt: 8, dx: 20, fan: 78, wait: "bg-butter" },
];

/** The image a chip can show: none when the listing has no file or the original is not on this machine. */
export function chipImage(item: Pick<ScreenshotItem, "path" | "ismissing">): string | null {
  return item.path && !item.ismissing ? convertFileSrc(item.path) : null;
}

/** The first three listed screenshots as tilted chips; placeholders while the listing loads. */
export function PhotoStack({ items, loading }: { items: ScreenshotItem[]; loading: boolean }) {
  return (
    <div className="inbox-stack" data-testid="photo-stack">
      {CHIPS.map((chip, i) => {
        const item = items[i];
        if (!item && !loading) return null;
        const style = {
          "--chip-tilt": `${chip.tilt}deg`,
          "--chip-dx": `${chip.dx}px`,
          "--chip-fan": `${chip.fan}px`,
          zIndex: CHIPS.length - i,
          animationDelay: item ? undefined : `${i * 0.15}s`,
        } as CSSProperties;
        const src = item ? chipImage(item) : null;
        return (
          <div
            key={i}
            className={`inbox-chip ${item ? "bg-surface-dim" : `inbox-chip-wait ${chip.wait}`}`}
            style={style}
            data-testid="photo-chip"
          >
            {src && <img src={src} alt="" draggable={false} className="h-full w-full object-cover" />}
          </div>
        );
      })}
    </div>
  );
}
