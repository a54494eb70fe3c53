import { useEffect, useState, type MouseEvent } from "react";
import { convertFileSrc, errorText, invoke } from "../kit/bridge";
import type { LibraryItem } from "../kit/commands";
import { DragStrip } from "../kit/drag";
import { HeaderBar } from "../kit/header";
import { openExternal } from "../kit/opener";
import { useClusters } from "../taxonomy/store";
import { categoryCounts, categoryLook, chipOrder, type CategoryLook } from "./categories";

const ALL = "all";

function Chip({ selected, onClick, children }: { selected: boolean; onClick: () => void; children: string }) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onClick}
      className={`shrink-0 whitespace-nowrap rounded-full px-3 py-1 text-[12px] font-medium transition-colors ${
        selected ? "bg-ink text-white" : "bg-white/70 text-ink-soft hover:bg-white hover:text-ink"
      }`}
    >
      {children}
    </button>
  );
}

function Missing() {
  return <div className="flex h-full w-full items-center justify-center text-[12px] text-ink-muted">图找不到了</div>;
}

function Tile({ row, onOpen }: { row: LibraryItem; onOpen: () => void }) {
  return (
    <button
      type="button"
      title={row.caption ?? undefined}
      onClick={onOpen}
      data-testid="library-tile"
      className="aspect-[3/4] overflow-hidden rounded-2xl bg-white/80 text-left shadow-soft transition-transform hover:-translate-y-0.5"
    >
      {row.thumb_path ? (
        <img src={convertFileSrc(row.thumb_path)} alt="" loading="lazy" className="h-full w-full object-cover" />
      ) : row.caption ? (
        <div className="line-clamp-6 p-3 text-[12px] leading-snug text-ink-soft">{row.caption}</div>
      ) : (
        <Missing />
      )}
    </button>
  );
}

function openInObsidian(uri: string) {
  openExternal(uri).catch((e) => window.alert("打不开 Obsidian:" + errorText(e)));
}

/** The app's own large view of a filed screenshot: the image, its caption and where it was filed. */
export function ShotDetail({ row, look, onClose }: { row: LibraryItem; look: CategoryLook; onClose: () => void }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  // Only the image and the panel keep a click to themselves; the rest closes.
  const keep = (e: MouseEvent) => e.stopPropagation();
  return (
    <div
      role="dialog"
      aria-label={row.caption ?? row.uuid}
      onClick={onClose}
      className="fixed inset-0 z-[300] flex items-center justify-center gap-5 bg-ink/60 p-8 backdrop-blur-sm"
    >
      <div className="flex min-w-0 flex-1 items-center justify-center">
        {row.thumb_path ? (
          <img
            src={convertFileSrc(row.thumb_path)}
            alt=""
            onClick={keep}
            className="max-h-[86vh] max-w-full rounded-2xl object-contain shadow-soft-lg"
          />
        ) : (
          <div onClick={keep} className="rounded-2xl bg-white/90 px-10 py-16 text-[13px] text-ink-muted">
            图找不到了
          </div>
        )}
      </div>
      <div
        onClick={keep}
        data-testid="library-panel"
        className="flex max-h-[86vh] w-[320px] shrink-0 flex-col rounded-2xl bg-white p-5 shadow-soft-lg"
      >
        <div className="flex items-start gap-2">
          <div className="min-w-0 flex-1 text-[12px] font-medium text-ink-soft">{[`${look.emoji} ${look.label}`, row.ts].filter(Boolean).join(" · ")}</div>
          <button type="button" aria-label="关闭" onClick={onClose} className="text-[13px] text-ink-muted hover:text-ink">
            ✕
          </button>
        </div>
        <div className="mt-3 min-h-0 flex-1 overflow-y-auto whitespace-pre-wrap break-words text-[13px] leading-relaxed text-ink">
          {row.caption ?? "没有说明"}
        </div>
        <div className="mt-4 shrink-0 space-y-2">
          {row.obsidian_uri && (
            <button
              type="button"
              onClick={() => openInObsidian(row.obsidian_uri!)}
              className="w-full rounded-xl bg-ink px-3 py-2 text-[13px] font-medium text-white hover:bg-ink/85"
            >
              在 Obsidian 打开
            </button>
          )}
          {row.vault_file && (
            <div title={row.vault_file} className="truncate font-mono text-[11px] text-ink-muted">
              {row.vault_file}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}

export function LibraryView({ onBack }: { onBack: () => void }) {
  const enabled = useClusters();
  const [rows, setRows] = useState<LibraryItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState(ALL);
  const [shown, setShown] = useState<LibraryItem | null>(null);

  useEffect(() => {
    let live = true;
    invoke("list_library").then(
      (r) => live && setRows(Array.isArray(r) ? r : []),
      (e) => {
        if (!live) return;
        setRows([]);
        setError(errorText(e));
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const counts = categoryCounts(rows ?? []);
  const chips = chipOrder(counts, enabled);
  const visible = (rows ?? []).filter((r) => filter === ALL || r.category === filter);

  let message: string | null = null;
  if (error !== null) message = "读不到资料库:" + error;
  else if (rows === null) message = "读取中…";
  else if (rows.length === 0) message = "还没有整理过的截图";

  return (
    <div className="min-h-full">
      <DragStrip className="z-[100]" />
      <div className="mx-auto w-full max-w-[1024px] px-10 pt-3">
        <HeaderBar>
          <button
            type="button"
            title="返回首页"
            onClick={() => onBack()}
            className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-surface text-ink-soft hover:text-ink"
          >
            ←
          </button>
          <div className="flex min-w-0 flex-1 items-center gap-1.5 overflow-x-auto" data-testid="library-chips">
            <Chip selected={filter === ALL} onClick={() => setFilter(ALL)}>
              {`全部 ${rows === null ? "" : rows.length}`}
            </Chip>
            {chips.map((id) => {
              const look = categoryLook(id, enabled);
              return (
                <Chip key={id} selected={filter === id} onClick={() => setFilter(id)}>
                  {`${look.emoji} ${look.label} ${counts.get(id)}`}
                </Chip>
              );
            })}
          </div>
        </HeaderBar>

        {message !== null && (
          <div className={`py-16 text-center text-[13px] ${error !== null ? "text-danger" : "text-ink-muted"}`} role="status">
            {message}
          </div>
        )}
        {visible.length > 0 && (
          <div className="grid grid-cols-5 gap-3 py-6" data-testid="library-grid">
            {visible.map((r) => (
              <Tile key={r.uuid} row={r} onOpen={() => setShown(r)} />
            ))}
          </div>
        )}
      </div>
      {shown && <ShotDetail row={shown} look={categoryLook(shown.category, enabled)} onClose={() => setShown(null)} />}
    </div>
  );
}
