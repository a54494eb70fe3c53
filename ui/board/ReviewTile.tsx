import { useCallback, useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { convertFileSrc, errorText } from "../kit/bridge";
import type { ScreenshotItem } from "../kit/commands";
import type { Classification } from "../shell/appState";
import type { ClusterRecord } from "../shell/hosted";
import { whenOf } from "./model";
import { useTimers } from "./useTimers";

/** Delays before the second and third load of a failed image. */
export const IMAGE_RETRY_MS = [400, 800];

/** Why a file address did not give an image, from a probe's status. */
export function probeReason(status: number | null, failure?: string): string {
  if (status === null) return "请求失败:" + (failure ?? "");
  if (status === 404) return "文件不在了";
  if (status === 403) return "目录未放行(403)";
  if (status >= 200 && status < 300) return "文件在,但解码失败";
  return "HTTP " + status;
}

export interface PixelSize {
  width: number;
  height: number;
}

/** The size a tile states: the listing's when it knows one, else the loaded image's, else none. */
export function shownSize(item: PixelSize, loaded: PixelSize | null): PixelSize | null {
  if (item.width > 0 && item.height > 0) return { width: item.width, height: item.height };
  return loaded && loaded.width > 0 && loaded.height > 0 ? loaded : null;
}

/** The image of a tile: retried twice, then probed to say why it failed. */
function TileImage({
  path,
  portrait,
  onSize,
}: {
  path: string;
  portrait: boolean;
  onSize: (size: PixelSize) => void;
}) {
  const [round, setRound] = useState(0);
  const [tries, setTries] = useState(0);
  const [failure, setFailure] = useState<string | null>(null);
  const { alive, later } = useTimers();
  const base = convertFileSrc(path);
  const restart = useCallback(() => {
    setFailure(null);
    setTries(0);
    setRound((r) => r + 1);
  }, []);
  // A tile that failed while the window was hidden gets another chance when it shows again.
  useEffect(() => {
    if (failure === null) return;
    const onShow = () => {
      if (document.visibilityState === "visible") restart();
    };
    document.addEventListener("visibilitychange", onShow);
    return () => document.removeEventListener("visibilitychange", onShow);
  }, [failure, restart]);

  const onError = () => {
    if (tries < IMAGE_RETRY_MS.length) {
      later(() => setTries((t) => t + 1), IMAGE_RETRY_MS[tries]);
      return;
    }
    fetch(`${base}?probe=${Date.now()}`, { cache: "no-store" }).then(
      (r) => alive.current && setFailure(probeReason(r.status)),
      (e) => alive.current && setFailure(probeReason(null, errorText(e))),
    );
  };

  if (failure !== null) {
    return (
      <div className="flex h-full w-full flex-col items-center justify-center gap-1 p-2 text-center text-[11px] text-ink-muted">
        <span data-testid="tile-failure">
          读取失败 · {failure}
        </span>
        <button
          type="button"
          className="text-accent underline-offset-2 hover:underline"
          onClick={(e) => {
            e.stopPropagation();
            restart();
          }}
        >
          重试
        </button>
      </div>
    );
  }
  const src = round === 0 && tries === 0 ? base : `${base}?retry=${round}-${tries}`;
  return (
    <img
      key={src}
      src={src}
      alt=""
      draggable={false}
      onError={onError}
      onLoad={(e) => onSize({ width: e.currentTarget.naturalWidth, height: e.currentTarget.naturalHeight })}
      className={`h-full w-full ${portrait ? "object-cover" : "object-contain"}`}
    />
  );
}

function HoverButton(p: { title: string; danger?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={p.title}
      className={`h-6 w-6 rounded-full bg-white/90 text-[12px] ${p.danger ? "text-danger" : "text-ink"}`}
      onClick={(e) => {
        e.stopPropagation();
        p.onClick();
      }}
    >
      {p.children}
    </button>
  );
}

export interface ReviewTileProps {
  item: ScreenshotItem;
  classification: Classification | undefined;
  decision: "accept" | "delete" | undefined;
  selecting: boolean;
  selected: boolean;
  pickerOpen: boolean;
  clusters: ClusterRecord[];
  onClick: (e: MouseEvent) => void;
  onToggleDelete: () => void;
  onOpenPicker: (open: boolean) => void;
  onMove: (key: string) => void;
}

export function ReviewTile(p: ReviewTileProps) {
  const { item, classification: c, decision } = p;
  const sensitive = c?.is_sensitive === true;
  const caption = typeof c?.caption === "string" ? c.caption : "";
  // Filed screenshots and watched-folder copies come without a size; the
  // image itself tells it once loaded.
  const [loaded, setLoaded] = useState<PixelSize | null>(null);
  const size = shownSize(item, loaded);
  const ring = p.selected ? "ring-2 ring-ink" : decision === "delete" ? "ring-2 ring-danger" : "";
  return (
    <div
      data-testid={`tile-${item.uuid}`}
      className={`group relative aspect-[3/4] cursor-pointer overflow-hidden rounded-xl bg-surface-dim shadow-soft ${ring} ${
        decision === "delete" ? "opacity-50" : ""
      }`}
      onClick={p.onClick}
    >
      {item.ismissing ? (
        <div className="flex h-full w-full flex-col items-center justify-center text-ink-muted">
          <span className="text-[22px]">☁︎</span>
          <span className="text-[11px]">iCloud 未下载</span>
        </div>
      ) : item.path ? (
        // A new place (filing moved the image) starts the loading over.
        <TileImage key={item.path} path={item.path} portrait={!!size && size.height > size.width} onSize={setLoaded} />
      ) : (
        <div className="flex h-full w-full items-center justify-center text-[11px] text-ink-muted">加载…</div>
      )}

      <div className="absolute left-2 top-2 flex flex-wrap gap-1 text-[10.5px] font-medium">
        {p.selecting ? (
          <span
            data-testid="select-mark"
            className={`flex h-5 w-5 items-center justify-center rounded-full border-2 border-white ${
              p.selected ? "bg-ink text-white" : "bg-white/40"
            }`}
          >
            {p.selected ? "✓" : ""}
          </span>
        ) : (
          <>
            {c?.confidence === "low" && !decision && !sensitive && (
              <span className="rounded-full bg-butter px-1.5 py-0.5 text-warn">low</span>
            )}
            {sensitive && (
              <span
                className="rounded-full bg-ink/80 px-1.5 py-0.5 text-white"
                title="敏感截图 · 不进 wiki / 不送 Claude · 走 ~/.veskshots/personal/"
              >
                🔒 敏感
              </span>
            )}
            {decision === "accept" && <span className="rounded-full bg-ok px-1.5 py-0.5 text-white">✓ 接受</span>}
            {decision === "delete" && <span className="rounded-full bg-danger px-1.5 py-0.5 text-white">✕ 删</span>}
          </>
        )}
      </div>

      {!p.selecting && (
        <div className="pointer-events-none absolute inset-0 flex flex-col justify-end bg-gradient-to-t from-ink/70 to-transparent p-2 opacity-0 transition-opacity group-hover:pointer-events-auto group-hover:opacity-100">
          <div className="line-clamp-2 text-[11.5px] text-white">{caption}</div>
          <div className="mt-0.5 text-[10.5px] text-white/70" data-testid="tile-meta">
            {whenOf(item.date)}
            {size && ` · ${size.width}×${size.height}`}
          </div>
          <div className="absolute right-2 top-2 flex gap-1">
            <HoverButton title="改分类" onClick={() => p.onOpenPicker(!p.pickerOpen)}>
              ↪
            </HoverButton>
            <HoverButton title="删除" danger onClick={p.onToggleDelete}>
              ✕
            </HoverButton>
          </div>
        </div>
      )}

      {p.pickerOpen && (
        <div
          role="menu"
          className="absolute inset-x-2 top-10 z-10 max-h-[70%] overflow-y-auto rounded-xl bg-surface p-1.5 text-[12px] shadow-soft-lg"
          onClick={(e) => e.stopPropagation()}
        >
          <div className="px-2 py-1 text-ink-muted">改为:</div>
          {p.clusters.map((cl) => (
            <button
              key={cl.key}
              type="button"
              role="menuitem"
              className="block w-full rounded-lg px-2 py-1 text-left text-ink hover:bg-pebble/60"
              onClick={() => p.onMove(cl.key)}
            >
              {cl.emoji} {cl.label}
            </button>
          ))}
          <button
            type="button"
            className="mt-1 block w-full rounded-lg px-2 py-1 text-left text-ink-muted hover:bg-pebble/60"
            onClick={() => p.onOpenPicker(false)}
          >
            取消
          </button>
        </div>
      )}
    </div>
  );
}
