import { useState } from "react";
import { convertFileSrc, errorText, invoke } from "../kit/bridge";
import { openExternal } from "../kit/opener";
import { inspirationTerm, pages } from "./lookups";
import { CardFrame, Picture, useHarvestList } from "./parts";
import type { HarvestPicture } from "./types";

export const TARGET_KEY = "veskos-inspiration-target";
export type InspirationTarget = "obsidian" | "photos" | "eagle" | "pinterest";

const TARGETS: { id: InspirationTarget; label: string }[] = [
  { id: "obsidian", label: "Obsidian" },
  { id: "photos", label: "Photos.app" },
  { id: "eagle", label: "Eagle" },
  { id: "pinterest", label: "Pinterest" },
];

export function loadTarget(): InspirationTarget {
  const v = localStorage.getItem(TARGET_KEY);
  return v === "photos" || v === "eagle" || v === "pinterest" ? v : "obsidian";
}

const openApp = (name: string) =>
  invoke("open_app", { name }).catch((e) => console.error("[open_app]", errorText(e)));

/** Where a click on an inspiration image leads. */
export async function openInspiration(item: HarvestPicture, target: InspirationTarget): Promise<void> {
  const term = inspirationTerm(item.caption);
  if (target === "photos") await openApp("Photos");
  else if (target === "eagle") await openExternal(`eagle://search?q=${encodeURIComponent(term)}`).catch(() => openApp("Eagle"));
  else if (target === "pinterest") await openExternal(pages.pinterest(term)).catch(() => {});
  else if (item.obsidian_uri) await openExternal(item.obsidian_uri).catch(() => {});
}

function TargetMenu({ target, onPick }: { target: InspirationTarget; onPick: (t: InspirationTarget) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <span className="relative">
      <button
        type="button"
        aria-label="点灵感图跳到"
        className="h-5 w-5 rounded-full text-[11px] text-ink-muted hover:bg-pebble/60 hover:text-ink"
        onClick={() => setOpen((o) => !o)}
      >
        ⚙
      </button>
      {open && (
        <div role="menu" className="absolute right-0 top-6 z-20 w-48 rounded-xl bg-white p-2 text-[12px] shadow-lg">
          <div className="px-1 pb-1 text-[11px] text-ink-muted">点灵感图跳到</div>
          {TARGETS.map((t) => (
            <button
              key={t.id}
              type="button"
              role="menuitemradio"
              aria-checked={t.id === target}
              className="flex w-full items-center gap-2 rounded-lg px-1 py-1 text-left hover:bg-pebble/50"
              onClick={() => {
                onPick(t.id);
                setOpen(false);
              }}
            >
              <span className="w-3">{t.id === target ? "✓" : ""}</span>
              {t.label}
            </button>
          ))}
          <div className="px-1 pt-1 text-[10.5px] text-ink-muted">Eagle / Photos 只跳 app(不带搜索词)</div>
        </div>
      )}
    </span>
  );
}

export function InspirationCard() {
  const { items, load, clear } = useHarvestList<HarvestPicture>("inspiration");
  const [target, setTarget] = useState<InspirationTarget>(loadTarget);
  const pick = (t: InspirationTarget) => {
    setTarget(t);
    localStorage.setItem(TARGET_KEY, t);
  };
  return (
    <CardFrame title="灵感图墙" items={items} onCleared={clear} onUndo={load} tools={<TargetMenu target={target} onPick={pick} />}>
      <div className="grid grid-cols-2 gap-2">
        {items?.map((i) => (
          <div
            key={i.uuid}
            data-testid="inspiration-tile"
            className="cursor-pointer overflow-hidden rounded-xl bg-white/60"
            onClick={() => void openInspiration(i, target)}
          >
            <Picture src={convertFileSrc(i.image_path)} className="h-24 w-full object-cover" fallback={<div className="h-24 bg-pebble" />} />
            <div className="px-2 py-1">
              <div className="text-[10.5px] text-ink-muted">🎨 灵感</div>
              <div className="line-clamp-2 text-[11.5px] text-ink">{i.caption}</div>
            </div>
          </div>
        ))}
      </div>
    </CardFrame>
  );
}
