import type { ReactNode } from "react";
import { InboxIcon } from "./icons";

export const GLASS_KEY = "veskshots-glass";

export function readGlassMode(): "liquid" | "frosted" {
  try {
    return window.localStorage.getItem(GLASS_KEY) === "liquid" ? "liquid" : "frosted";
  } catch {
    return "frosted";
  }
}

/** The sticky pill at the top of a scrolling screen. */
export function HeaderBar({ children, className = "" }: { children: ReactNode; className?: string }) {
  const glass = readGlassMode() === "liquid" ? "glass-liquid" : "glass-frosted";
  return (
    <div
      className={`titlebar-nodrag sticky top-3 z-40 flex items-center gap-3 rounded-full py-2 pl-2 pr-2.5 shadow-soft ${glass} ${className}`}
    >
      {children}
    </div>
  );
}

export function BrandMark({ name = "VeskShots" }: { name?: string }) {
  return (
    <div className="flex items-center gap-2">
      <div className="flex h-7 w-7 items-center justify-center rounded-[9px] bg-ink text-white">
        <InboxIcon className="h-3.5 w-3.5" />
      </div>
      <span className="font-logo text-[15px]">{name}</span>
    </div>
  );
}
