import { convertFileSrc } from "../kit/bridge";
import { openExternal } from "../kit/opener";
import { usePaths } from "../kit/usePaths";
import { NoteEditor } from "../notes/NoteEditor";
import { CardFrame, DoneButton, Picture, useHarvestList } from "./parts";
import type { HarvestPortfolio } from "./types";

export function PortfolioCard() {
  const { items, load, remove, clear } = useHarvestList<HarvestPortfolio>("portfolio");
  const paths = usePaths();
  const open = () => {
    if (!paths) return;
    void openExternal(`obsidian://open?path=${encodeURIComponent(`${paths.vault_dir}/Portfolio/_index.md`)}`).catch(() => {});
  };
  return (
    <CardFrame title="我的作品" items={items} onCleared={clear} onUndo={load}>
      <div className="flex flex-col gap-1">
        {items?.map((p) => (
          <div
            key={p.uuid}
            role="button"
            tabIndex={0}
            className="group relative flex cursor-pointer items-center gap-2 rounded-xl px-1.5 py-1 hover:bg-white/60"
            onClick={open}
            data-testid="portfolio-row"
          >
            <Picture
              src={convertFileSrc(p.image_path)}
              className="h-10 w-10 shrink-0 rounded-lg object-cover"
              fallback={<div className="h-10 w-10 shrink-0 rounded-lg bg-pebble" />}
            />
            <div className="min-w-0 flex-1">
              <div className="text-[11px] text-ink-muted">🏗 我的作品</div>
              <div className="truncate text-[12px] text-ink">{p.caption}</div>
            </div>
            <NoteEditor uuid={p.uuid} className="shrink-0" />
            <DoneButton uuid={p.uuid} title="归档 / 不再显示" onDone={() => remove(p.uuid)} />
          </div>
        ))}
      </div>
    </CardFrame>
  );
}
