import { useState } from "react";
import { createPortal } from "react-dom";
import { convertFileSrc } from "../kit/bridge";
import { openExternal } from "../kit/opener";
import { NoteEditor } from "../notes/NoteEditor";
import { firstChars, mediaSearchTerm, mediaTitle, pages } from "./lookups";
import { CardFrame, DoneButton, Picture, useHarvestList, usePoster } from "./parts";
import type { HarvestPicture } from "./types";

const open = (url: string) => void openExternal(url).catch(() => {});

function TitleOnGradient({ title }: { title: string }) {
  return (
    <div className="flex h-full w-full items-center justify-center bg-gradient-to-br from-pebble to-mint p-1.5 text-center text-[11px] text-ink">
      {title}
    </div>
  );
}

function MediaDetail({ item, onClose, onDone }: { item: HarvestPicture; onClose: () => void; onDone: () => void }) {
  const poster = usePoster(item.caption);
  const title = mediaTitle(item.caption, poster);
  const term = mediaSearchTerm(item.caption, poster);
  return createPortal(
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40" onClick={onClose}>
      <div
        role="dialog"
        className="flex max-h-[85vh] w-[560px] gap-4 overflow-auto rounded-3xl bg-white p-5 shadow-xl"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="w-1/2 shrink-0">
          <Picture
            src={convertFileSrc(item.image_path)}
            className="w-full rounded-xl object-contain"
            fallback={<div className="text-[12px] text-ink-muted">原截图缺失</div>}
          />
        </div>
        <div className="flex min-w-0 flex-1 flex-col gap-2">
          <div className="text-[11px] text-ink-muted">想看 · 详情</div>
          {poster && <img src={poster.artwork} alt="" className="w-28 rounded-lg" />}
          <div className="text-[15px] font-semibold text-ink">{title}</div>
          <div className="text-[12px] text-ink-soft">{item.caption}</div>
          <div className="mt-auto flex flex-wrap gap-2 text-[12px]">
            <button type="button" className="rounded-full bg-pebble px-3 py-1" onClick={() => open(pages.bilibili(term))}>
              {`去 B 站搜「${firstChars(term, 12)}」`}
            </button>
            <button type="button" className="rounded-full bg-pebble px-3 py-1" onClick={() => open(pages.douban(term))}>
              去豆瓣搜
            </button>
            {item.obsidian_uri && (
              <button type="button" className="rounded-full bg-pebble px-3 py-1" onClick={() => open(item.obsidian_uri!)}>
                在 Obsidian 打开
              </button>
            )}
            <DoneButton
              uuid={item.uuid}
              label="✓ 看过了,移出列表"
              className="rounded-full bg-ink px-3 py-1 text-white"
              onDone={onDone}
            />
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}

function MediaTile({ item, onOpen, onDone }: { item: HarvestPicture; onOpen: () => void; onDone: () => void }) {
  const poster = usePoster(item.caption);
  const title = mediaTitle(item.caption, poster);
  return (
    <div className="group relative w-24 shrink-0 cursor-pointer" data-testid="media-tile" onClick={onOpen}>
      <div className="relative h-36 w-24 overflow-hidden rounded-xl">
        <Picture src={poster?.artwork} className="h-full w-full object-cover" fallback={<TitleOnGradient title={title} />} />
        <div className="absolute bottom-1 left-1">
          <DoneButton uuid={item.uuid} title="看过了,从列表移除" onDone={onDone} />
        </div>
        <NoteEditor uuid={item.uuid} className="absolute right-1 top-1" />
      </div>
      <div className="mt-1 truncate text-[12px] font-medium text-ink">{title}</div>
      <div className="text-[11px] text-ink-muted">想看</div>
    </div>
  );
}

export function MediaCard() {
  const { items, load, remove, clear } = useHarvestList<HarvestPicture>("media");
  const [open, setOpen] = useState<HarvestPicture | null>(null);
  const done = (uuid: string) => {
    remove(uuid);
    setOpen((o) => (o?.uuid === uuid ? null : o));
  };
  return (
    <CardFrame title="想看" items={items} onCleared={clear} onUndo={load}>
      <div className="flex gap-2 overflow-x-auto">
        {items?.map((m) => <MediaTile key={m.uuid} item={m} onOpen={() => setOpen(m)} onDone={() => done(m.uuid)} />)}
      </div>
      {open && <MediaDetail item={open} onClose={() => setOpen(null)} onDone={() => done(open.uuid)} />}
    </CardFrame>
  );
}
