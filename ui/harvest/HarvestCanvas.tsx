// The harvest scattered around the inbox home: small cards the user can drag
// anywhere, their places remembered, the whole layer panned with the inbox.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { convertFileSrc, errorText, invoke } from "../kit/bridge";
import { openExternal } from "../kit/opener";
import { hosted, type HarvestCanvasProps } from "../shell/hosted";
import { calendarTitle, firstChars, mediaSearchTerm, pages, readStore } from "./lookups";
import { Picture, PlayButton, useArtwork } from "./parts";
import type {
  HarvestEvent,
  HarvestKnowledge,
  HarvestMusic,
  HarvestPicture,
  HarvestResearch,
  HarvestStats,
  HarvestStock,
} from "./types";

export const POS_KEY = "veskshots-harvest-pos";
export const DEFAULT_SLOTS: Pos[] = [
  { x: 1.5, y: 2 },
  { x: 80, y: 1 },
  { x: 0.5, y: 28 },
  { x: 81, y: 26 },
  { x: 1.5, y: 54 },
  { x: 80, y: 52 },
  { x: 0.5, y: 80 },
  { x: 81, y: 78 },
  { x: 18, y: 83 },
  { x: 58, y: 83 },
  { x: 18, y: 0 },
];
export const POP_MS = 60;
export const MOVE_THRESHOLD_PX = 6;
// A card never rises above its area: the inbox home puts the area's top edge
// below its header.
const CLAMP = { x: [-3, 88], y: [0, 92] } as const;

export interface Pos {
  x: number;
  y: number;
}

export interface CanvasCard {
  id: string;
  body: ReactNode;
  onClick?: () => void;
}

const open = (url: string) => void openExternal(url).catch(() => {});
const list = <T,>(h: HarvestCanvasProps["harvest"], key: string, n: number) => ((h[key] ?? []) as T[]).slice(0, n);
const clamp = (v: number, [lo, hi]: readonly [number, number]) => Math.max(lo, Math.min(hi, v));

export function slotOf(n: number): Pos {
  return DEFAULT_SLOTS[n % DEFAULT_SLOTS.length];
}

const LABEL = "text-[10.5px] text-ink-muted";
const CAPTION = "line-clamp-2 text-[12px] text-ink";

function SongBody({ song }: { song: HarvestMusic }) {
  const art = useArtwork(song.title, song.artist);
  return (
    <div className="flex w-44 items-center gap-2">
      <Picture
        src={art?.artwork}
        className="h-11 w-11 rounded-lg object-cover"
        fallback={<div className="flex h-11 w-11 items-center justify-center rounded-lg bg-gradient-to-br from-pebble to-mint">🎵</div>}
      />
      <div className="min-w-0 flex-1">
        <div className="truncate text-[12px] font-medium text-ink">{song.title}</div>
        <div className="truncate text-[11px] text-ink-muted">{song.artist ?? "—"}</div>
      </div>
      <PlayButton title={song.title} artist={song.artist} />
    </div>
  );
}

function CalendarButton({ caption }: { caption: string }) {
  const [state, setState] = useState<"idle" | "busy" | "ok" | "fail">("idle");
  useEffect(() => {
    if (state !== "ok" && state !== "fail") return;
    const t = setTimeout(() => setState("idle"), 2500);
    return () => clearTimeout(t);
  }, [state]);
  return (
    <button
      type="button"
      title="一键加到日历(明天 19:00,可在日历里改时间);同步 iCloud"
      className="mt-1 rounded-full bg-pebble px-2 py-0.5 text-[11px] text-ink"
      onClick={(e) => {
        e.stopPropagation();
        if (state === "busy") return;
        setState("busy");
        invoke("add_to_calendar", { title: calendarTitle(caption) }).then(
          () => setState("ok"),
          (err) => {
            console.error("[add_to_calendar]", errorText(err));
            setState("fail");
          },
        );
      }}
    >
      {state === "busy" ? "…" : state === "ok" ? "✓ 已加" : state === "fail" ? "失败" : "加日历"}
    </button>
  );
}

function PictureBody({ item, label }: { item: HarvestPicture; label: string }) {
  return (
    <div className="w-40">
      <Picture src={convertFileSrc(item.image_path)} className="h-24 w-full rounded-lg object-cover" fallback={<div className="h-24 rounded-lg bg-pebble" />} />
      <div className={`mt-1 ${LABEL}`}>{label}</div>
      <div className={CAPTION}>{item.caption}</div>
    </div>
  );
}

const Ticker = ({ t }: { t: string | null }) =>
  t ? <span className="ml-1 rounded bg-ink px-1 text-[10px] text-white">{t}</span> : null;

/** The canvas cards in their fixed order. */
export function buildCards(h: HarvestCanvasProps["harvest"]): CanvasCard[] {
  const cards: CanvasCard[] = [];
  const stats = (h.stats as unknown as HarvestStats | undefined) ?? null;
  if (stats && stats.total > 0) {
    const top = stats.top_category ? hosted.clusters?.findCluster(stats.top_category) : undefined;
    cards.push({
      id: "stats",
      onClick: () => open("obsidian://open?vault=Screenshots%20Vault"),
      body: (
        <div className="w-36">
          <div className={LABEL}>已沉淀</div>
          <div className="text-[22px] font-semibold text-ink">
            {stats.total}
            <span className="ml-0.5 text-[12px]">张</span>
          </div>
          <div className="text-[11px] text-ink-soft">{`本周 +${stats.week}`}</div>
          {top && <div className="text-[11px] text-ink-soft">{`最多 ${top.emoji} ${top.label}`}</div>}
        </div>
      ),
    });
  }
  for (const s of list<HarvestMusic>(h, "music", 3)) cards.push({ id: `music:${s.uuid}`, body: <SongBody song={s} /> });
  for (const r of list<HarvestResearch>(h, "research", 2))
    cards.push({
      id: `research:${r.uuid}`,
      onClick: r.obsidian_uri ? () => open(r.obsidian_uri!) : undefined,
      body: (
        <div className="w-48">
          <div className={`flex ${LABEL}`}>
            <span className="flex-1">研究助手</span>
            {r.obsidian_uri && <span>已入 Vault →</span>}
          </div>
          <div className="truncate text-[12.5px] font-medium text-ink">{r.title}</div>
          <div className="line-clamp-3 text-[11px] text-ink-soft">{r.summary}</div>
        </div>
      ),
    });
  for (const i of list<HarvestPicture>(h, "inspiration", 3))
    cards.push({
      id: `inspiration:${i.uuid}`,
      onClick: i.obsidian_uri ? () => open(i.obsidian_uri!) : undefined,
      body: <PictureBody item={i} label="🎨 灵感" />,
    });
  for (const m of list<HarvestPicture>(h, "media", 3))
    cards.push({
      id: `media:${m.uuid}`,
      onClick: () => open(m.obsidian_uri ?? pages.bilibili(mediaSearchTerm(m.caption, null))),
      body: <PictureBody item={m} label="📺 想看" />,
    });
  for (const k of list<HarvestKnowledge>(h, "knowledge", 2))
    cards.push({
      id: `knowledge:${k.uuid}`,
      onClick: k.obsidian_uri ? () => open(k.obsidian_uri!) : undefined,
      body: (
        <div className="w-44">
          <div className={LABEL}>📚 知识</div>
          <div className={CAPTION}>{k.caption}</div>
        </div>
      ),
    });
  for (const s of list<HarvestStock>(h, "stocks", 2))
    cards.push({
      id: `stocks:${s.uuid}`,
      onClick: () => open(pages.xueqiu(s.ticker ?? firstChars(s.caption, 8))),
      body: (
        <div className="w-44">
          <div className={LABEL}>
            💹 投研
            <Ticker t={s.ticker} />
          </div>
          <div className={CAPTION}>{s.caption}</div>
        </div>
      ),
    });
  for (const e of list<HarvestEvent>(h, "events", 2))
    cards.push({
      id: `events:${e.uuid}`,
      body: (
        <div className="w-44">
          <div className={LABEL}>📅 想看/待办</div>
          <div className={CAPTION}>{e.caption}</div>
          <CalendarButton caption={e.caption} />
        </div>
      ),
    });
  return cards;
}

export function HarvestCanvas({ harvest, offset, onResetPan }: HarvestCanvasProps) {
  const [positions, setPositions] = useState<Record<string, Pos>>(() => readStore<Pos>(POS_KEY));
  const layer = useRef<HTMLDivElement>(null);
  const swallowClick = useRef(false);
  const cards = buildCards(harvest);
  if (cards.length === 0) return null;

  const startDrag = (id: string, from: Pos) => (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    const rect = layer.current?.getBoundingClientRect();
    const w = rect?.width || window.innerWidth;
    const hgt = rect?.height || window.innerHeight;
    const x0 = e.clientX;
    const y0 = e.clientY;
    let moved = false;
    let latest = positions;
    const move = (ev: MouseEvent) => {
      const dx = ev.clientX - x0;
      const dy = ev.clientY - y0;
      if (!moved && Math.abs(dx) + Math.abs(dy) <= MOVE_THRESHOLD_PX) return;
      moved = true;
      const next = { x: clamp(from.x + (dx / w) * 100, CLAMP.x), y: clamp(from.y + (dy / hgt) * 100, CLAMP.y) };
      latest = { ...latest, [id]: next };
      setPositions(latest);
    };
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
      if (!moved) return;
      swallowClick.current = true;
      try {
        localStorage.setItem(POS_KEY, JSON.stringify(latest));
      } catch {
        // Positions then last for this page only.
      }
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };

  const reset = () => {
    localStorage.removeItem(POS_KEY);
    setPositions({});
    onResetPan();
  };

  return (
    <div
      ref={layer}
      className="pointer-events-none absolute inset-0"
      style={{ transform: `translate(${offset.x}px, ${offset.y}px)` }}
      data-testid="harvest-canvas"
    >
      {cards.map((c, n) => {
        const saved = positions[c.id];
        const pos = saved ? { x: clamp(saved.x, CLAMP.x), y: clamp(saved.y, CLAMP.y) } : slotOf(n);
        return (
          <div
            key={c.id}
            data-card-id={c.id}
            className="glass-frost pointer-events-auto absolute cursor-grab animate-fade-in rounded-2xl p-2.5 select-none"
            style={{ left: `${pos.x}%`, top: `${pos.y}%`, animationDelay: `${n * POP_MS}ms`, animationFillMode: "both" }}
            onMouseDown={startDrag(c.id, pos)}
            onClickCapture={(e) => {
              if (!swallowClick.current) return;
              swallowClick.current = false;
              e.stopPropagation();
            }}
            onClick={c.onClick}
          >
            {c.body}
          </div>
        );
      })}
      <button
        type="button"
        title="把所有卡片和画布放回默认位置"
        className="pointer-events-auto absolute bottom-3 right-3 rounded-full bg-white/80 px-3 py-1 text-[11px] text-ink-soft hover:text-ink"
        onClick={reset}
      >
        ⌗ 重排
      </button>
    </div>
  );
}
