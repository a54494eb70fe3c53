// What the harvest cards share: their list from the back end, the card frame
// with count and clear-all, the done button, and the artwork and poster hooks.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, invoke } from "../kit/bridge";
import { hosted } from "../shell/hosted";
import {
  cachedArtwork,
  cachedPoster,
  lookupArtwork,
  lookupPoster,
  type Artwork,
  type Poster,
} from "./lookups";
import { playSong } from "./play";

/** One card's list: null while loading. */
export function useHarvestList<T extends { uuid: string }>(key: string) {
  const [items, setItems] = useState<T[] | null>(null);
  const seq = useRef(0);
  const load = useCallback(() => {
    const mine = ++seq.current;
    invoke("get_harvest", { keys: [key] }).then(
      (h) => mine === seq.current && setItems(((h?.[key] as T[] | undefined) ?? []) as T[]),
      (e) => console.error("[get_harvest]", errorText(e)),
    );
  }, [key]);
  useEffect(() => {
    load();
    return () => {
      seq.current++;
    };
  }, [load]);
  const remove = useCallback((uuid: string) => setItems((l) => (l ? l.filter((i) => i.uuid !== uuid) : l)), []);
  const clear = useCallback(() => {
    seq.current++;
    setItems([]);
  }, []);
  return { items, load, remove, clear };
}

export function CardFrame({
  title,
  items,
  empty = "还没攒到",
  onCleared,
  onUndo,
  tools,
  children,
}: {
  title: string;
  items: { uuid: string }[] | null;
  empty?: string;
  onCleared: () => void;
  onUndo: () => void;
  tools?: ReactNode;
  children: ReactNode;
}) {
  const Dismiss = hosted.DismissBatchButton;
  return (
    <div className="glass-frost group flex h-full w-full flex-col rounded-3xl p-3" data-testid="harvest-card">
      <div className="flex shrink-0 items-center gap-2">
        <span className="text-[13px] font-semibold text-ink">{title}</span>
        <span className="text-[11px] tabular-nums text-ink-muted" data-testid="harvest-count">
          {items === null ? "—" : items.length}
        </span>
        <span className="flex-1" />
        {tools}
        {Dismiss && items && (
          <Dismiss uuids={items.map((i) => i.uuid)} label={title} onDismissed={onCleared} onUndo={onUndo} />
        )}
      </div>
      <div className="mt-2 min-h-0 flex-1 overflow-auto">
        {items === null ? (
          <div className="text-[12px] text-ink-muted">加载中…</div>
        ) : items.length === 0 ? (
          <div className="text-[12px] text-ink-muted">{empty}</div>
        ) : (
          children
        )}
      </div>
    </div>
  );
}

/** Marks an item consumed; it leaves the card only once the back end has it. */
export function DoneButton({
  uuid,
  title,
  label = "✓",
  className = "rounded-full bg-white/80 px-1.5 text-[11px] text-ink-soft hover:text-ink",
  onDone,
}: {
  uuid: string;
  title?: string;
  label?: string;
  className?: string;
  onDone: () => void;
}) {
  return (
    <button
      type="button"
      title={title}
      className={className}
      onClick={(e) => {
        e.stopPropagation();
        invoke("mark_listened", { uuid, value: true }).then(onDone, (err) =>
          console.error("[mark_listened]", errorText(err)),
        );
      }}
    >
      {label}
    </button>
  );
}

function useLookup<T>(cached: () => T | undefined, lookup: () => Promise<T>, deps: unknown[]): T | undefined {
  const [value, setValue] = useState<T | undefined>(cached);
  useEffect(() => {
    let live = true;
    const known = cached();
    setValue(known);
    if (known === undefined)
      lookup().then(
        (v) => live && setValue(v),
        () => {},
      );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  return value;
}

export function useArtwork(title: string, artist: string | null): Artwork | undefined {
  return useLookup(
    () => cachedArtwork(title, artist),
    () => lookupArtwork(title, artist),
    [title, artist],
  );
}

/** The poster, null when there is none, undefined while looking. */
export function usePoster(caption: string): Poster | null | undefined {
  return useLookup(
    () => cachedPoster(caption),
    () => lookupPoster(caption),
    [caption],
  );
}

export function PlayButton({ title, artist }: { title: string; artist: string | null }) {
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  return (
    <button
      type="button"
      title="播放(网易云优先,全自动)"
      className="rounded-full bg-white/85 px-1.5 text-[11px] text-ink hover:bg-white"
      onClick={(e) => {
        e.stopPropagation();
        if (busy) return;
        setBusy(true);
        void playSong(title, artist).finally(() => alive.current && setBusy(false));
      }}
    >
      {busy ? "…" : "▶"}
    </button>
  );
}

/** A picture that falls back to `fallback` when it is missing or fails to load. */
export function Picture({ src, className, fallback }: { src: string | null | undefined; className: string; fallback: ReactNode }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [src]);
  if (!src || failed) return <>{fallback}</>;
  return <img src={src} alt="" className={className} onError={() => setFailed(true)} draggable={false} />;
}
