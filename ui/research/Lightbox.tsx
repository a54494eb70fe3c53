import { useCallback, useEffect, useRef, useState, type PointerEvent, type WheelEvent } from "react";
import { convertFileSrc, errorText, invoke } from "../kit/bridge";
import type { RegionView } from "../kit/commands";
import { modifierLabel, terminalPasteLabel } from "../kit/keys";
import { openExternal } from "../kit/opener";
import { usePaths } from "../kit/usePaths";
import type { LightboxProps } from "../shell/hosted";
import { useClusters } from "../taxonomy/store";
import {
  dragRect,
  figuresOf,
  footerText,
  fractionsIn,
  handoffText,
  KEY_MISSING_RUN,
  MIN_REGION,
  regionNumber,
  researchModel,
  REST,
  TOO_SMALL_HINT_ABOVE,
  wheeled,
  type Drag,
  type Zoom,
} from "./model";
import { loadWholeState, ResearchPanel, type RegionState, type Tab, type WholeState } from "./ResearchPanel";
import { signalNeedKey } from "./signals";
import { copyText } from "./TodoDetailDialog";
import "./research.css";

export const CLOSE_FADE_MS = 180;
export const FEEDBACK_MS = 2000;
const NETEASE_SEARCH = "https://music.163.com/#/search/m/?s=";
const DRAW_HINT = "拖动鼠标,框出想研究的那部分 · Esc 退出";

export function deleteRegionQuestion(id: string): string {
  return `删除框 ${regionNumber(id)}?\n\n它的研究(含追问)也会一起从知识库(.plans/regions/)里删掉。`;
}

function typingIn(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  return el.tagName === "TEXTAREA" || el.tagName === "INPUT" || el.isContentEditable;
}

/** A click zone at one side of the stage that steps to the neighbouring screenshot. */
function Zone({ side, title, onStep }: { side: "left" | "right"; title: string; onStep: () => void }) {
  return (
    <div
      className={`absolute inset-y-0 z-10 w-[16%] ${side === "left" ? "left-0 cursor-w-resize" : "right-0 cursor-e-resize"}`}
      title={title}
      data-testid={side === "left" ? "zone-prev" : "zone-next"}
      onClick={(e) => {
        e.stopPropagation();
        onStep();
      }}
    />
  );
}

const ROUND = "flex h-9 w-9 items-center justify-center rounded-full bg-white/15 text-[18px] text-white hover:bg-white/25 disabled:opacity-30";
const ACTION = "rounded-full bg-white/90 px-3 py-1.5 text-[12.5px] font-medium text-ink shadow-soft hover:bg-white disabled:opacity-50";

/** One screenshot of a cluster, large, with its regions, review choices and research. */
export function Lightbox({
  items,
  index,
  decision,
  processed,
  classification,
  clusterKey,
  onClose,
  onNavigate,
  onDelete,
  onPick,
}: LightboxProps) {
  const item = items[index];
  const uuid = item.uuid;
  const usable = !!item.path && !item.ismissing;
  const clusters = useClusters();
  const paths = usePaths();

  const [regionLists, setRegionLists] = useState<Record<string, RegionView[] | string>>({});
  const [selected, setSelected] = useState<string | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const [drawing, setDrawing] = useState(false);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [hint, setHint] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  // The loaded image's size, with the screenshot it belongs to: another
  // screenshot shows none until its own image has loaded.
  const [loadedSize, setLoadedSize] = useState<{ uuid: string; w: number; h: number } | null>(null);
  const natural = loadedSize?.uuid === uuid ? { w: loadedSize.w, h: loadedSize.h } : null;
  const [zoom, setZoom] = useState<Zoom>(REST);
  const [barCollapsed, setBarCollapsed] = useState(true);
  const [copyState, setCopyState] = useState<"idle" | "copied" | "error">("idle");
  const [music, setMusic] = useState<"idle" | "checking" | "netease">("idle");
  const [closing, setClosing] = useState(false);
  const [whole, setWhole] = useState<Record<string, WholeState>>({});
  const [regionStates, setRegionStates] = useState<Record<string, RegionState>>({});
  const [tab, setTab] = useState<Tab>("basics");

  const layer = useRef<HTMLDivElement>(null);
  const live = useRef(true);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const wholeRef = useRef(whole);
  wholeRef.current = whole;
  useEffect(
    () => () => {
      live.current = false;
      timers.current.forEach(clearTimeout);
    },
    [],
  );
  const later = (fn: () => void, ms: number) => {
    timers.current.push(setTimeout(() => live.current && fn(), ms));
  };

  const regions = regionLists[uuid];
  const regionError = typeof regions === "string" ? regions : null;
  const list = Array.isArray(regions) ? regions : [];

  // Another screenshot: a fresh view of it; the panel and every cache stay.
  useEffect(() => {
    setSelected(null);
    setDrag(null);
    setHint(null);
    setHovered(null);
    setZoom(REST);
  }, [index]);

  useEffect(() => {
    if (regionLists[uuid] !== undefined) return;
    invoke("list_regions", { uuid }).then(
      (l) => live.current && setRegionLists((m) => ({ ...m, [uuid]: l })),
      (e) => live.current && setRegionLists((m) => ({ ...m, [uuid]: errorText(e) })),
    );
  }, [uuid]);

  useEffect(() => {
    if (!panelOpen || whole[uuid]) return;
    loadWholeState(uuid).then((state) => {
      if (!state || !live.current || wholeRef.current[uuid]) return;
      setWhole((w) => (w[uuid] ? w : { ...w, [uuid]: state }));
    });
  }, [panelOpen, uuid]);

  const shownState = whole[uuid];
  useEffect(() => {
    if (!shownState) return;
    if (shownState.deep !== null) setTab("deep");
    else if (shownState.markdown !== null) setTab("basics");
  }, [shownState?.deep, shownState?.markdown]);

  const close = useCallback(() => {
    if (closing) return;
    setClosing(true);
    setTimeout(onClose, CLOSE_FADE_MS);
  }, [closing, onClose]);

  const toggleDrawing = () => {
    if (!drawing && regionError !== null) return;
    setDrawing((d) => !d);
    setDrag(null);
    setHint(null);
  };

  const setWholeOf = (id: string, fn: (s: WholeState | undefined) => WholeState) =>
    setWhole((w) => ({ ...w, [id]: fn(w[id]) }));

  const researchWhole = async (force: boolean) => {
    if (!item.path) return;
    const id = uuid;
    const path = item.path;
    const keep = (s: WholeState | undefined) => ({
      deep: s?.deep ?? null,
      deepTitle: s?.deepTitle ?? null,
      deepFilePath: s?.deepFilePath ?? null,
    });
    setWholeOf(id, (s) => ({ ...keep(s), loading: true, markdown: null, error: null, cached: false, meta: null }));
    try {
      const out = await invoke("research_one", { uuid: id, path, model: researchModel(), force });
      if (!live.current) return;
      const error = out.error !== null && signalNeedKey(out.error) ? KEY_MISSING_RUN : out.error;
      setWholeOf(id, (s) => ({ ...keep(s), loading: false, markdown: out.markdown, error, cached: out.cached, meta: figuresOf(out) }));
    } catch (e) {
      if (!live.current) return;
      const error = signalNeedKey(e) ? KEY_MISSING_RUN : errorText(e);
      setWholeOf(id, (s) => ({ ...keep(s), loading: false, markdown: null, error, cached: false, meta: null }));
    }
  };

  const setRegionPlan = (id: string, regionId: string, plan: string) =>
    setRegionLists((m) => {
      const l = m[id];
      if (!Array.isArray(l)) return m;
      return { ...m, [id]: l.map((r) => (r.id === regionId ? { ...r, plan } : r)) };
    });

  const researchRegion = async (id: string, regionId: string, path: string | null, force: boolean) => {
    if (!path) return;
    const key = id + "/" + regionId;
    const put = (s: RegionState) => setRegionStates((m) => ({ ...m, [key]: s }));
    put({ loading: true, error: null, cached: false, meta: null });
    try {
      const out = await invoke("research_region", { uuid: id, id: regionId, path, model: researchModel(), force });
      if (!live.current) return;
      if (out.ok && out.markdown) {
        setRegionPlan(id, regionId, out.markdown);
        put({ loading: false, error: null, cached: out.cached, meta: figuresOf(out) });
      } else {
        const error =
          out.error !== null && signalNeedKey(out.error) ? KEY_MISSING_RUN : (out.error ?? "研究没有返回内容(引擎返回为空)");
        put({ loading: false, error, cached: false, meta: null });
      }
    } catch (e) {
      if (!live.current) return;
      put({ loading: false, error: signalNeedKey(e) ? KEY_MISSING_RUN : errorText(e), cached: false, meta: null });
    }
  };

  const deleteRegion = async (r: RegionView) => {
    if (r.plan && !window.confirm(deleteRegionQuestion(r.id))) return;
    const id = uuid;
    try {
      await invoke("delete_region", { uuid: id, id: r.id });
      if (!live.current) return;
      setRegionLists((m) => {
        const l = m[id];
        return Array.isArray(l) ? { ...m, [id]: l.filter((x) => x.id !== r.id) } : m;
      });
      setSelected((s) => (s === r.id ? null : s));
    } catch (e) {
      window.alert("删除失败:" + errorText(e));
    }
  };

  const saveRegion = async (rect: { x: number; y: number; w: number; h: number }) => {
    if (!item.path) return;
    const id = uuid;
    const path = item.path;
    try {
      const r = await invoke("add_region", { uuid: id, ...rect });
      if (!live.current) return;
      setRegionLists((m) => {
        const l = m[id];
        return { ...m, [id]: [...(Array.isArray(l) ? l : []), r] };
      });
      setDrawing(false);
      setSelected(r.id);
      setPanelOpen(true);
      void researchRegion(id, r.id, path, false);
    } catch (e) {
      window.alert("框没保存上:" + errorText(e));
    }
  };

  const onAnswered = (id: string, region: string | null, markdown: string) => {
    if (region) setRegionPlan(id, region, markdown);
    else setWhole((w) => (w[id] ? { ...w, [id]: { ...w[id], markdown } } : w));
  };

  // Keys, for the whole window; typing into a text box never navigates.
  const keyState = useRef({ drawing, panelOpen, close, onNavigate });
  keyState.current = { drawing, panelOpen, close, onNavigate };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (typingIn(e.target) || typingIn(document.activeElement)) return;
      const s = keyState.current;
      if (e.key === " " || e.key === "ArrowRight") {
        e.preventDefault();
        s.onNavigate(1);
      } else if (e.key === "ArrowLeft") {
        e.preventDefault();
        s.onNavigate(-1);
      } else if (e.key === "Escape") {
        if (s.drawing) {
          setDrawing(false);
          setDrag(null);
          setHint(null);
        } else if (s.panelOpen) {
          setPanelOpen(false);
        } else {
          s.close();
        }
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const at = (e: PointerEvent<HTMLDivElement>) => {
    const rect = layer.current!.getBoundingClientRect();
    return fractionsIn(rect, e.clientX, e.clientY);
  };
  const pointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (!drawing || e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setHint(null);
    const { fx, fy } = at(e);
    setDrag({ x0: fx, y0: fy, x1: fx, y1: fy });
  };
  const pointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag) return;
    const { fx, fy } = at(e);
    setDrag((d) => (d ? { ...d, x1: fx, y1: fy } : d));
  };
  const pointerUp = (e: PointerEvent<HTMLDivElement>) => {
    if (!drag) return;
    e.stopPropagation();
    const { fx, fy } = at(e);
    const rect = dragRect({ ...drag, x1: fx, y1: fy });
    setDrag(null);
    if (rect.w < MIN_REGION || rect.h < MIN_REGION) {
      if (rect.w > TOO_SMALL_HINT_ABOVE || rect.h > TOO_SMALL_HINT_ABOVE) setHint("框太小了,拖大一点");
      return;
    }
    void saveRegion(rect);
  };

  const onWheel = (e: WheelEvent<HTMLDivElement>) => setZoom((z) => wheeled(z, e));
  const onDoubleClick = () => {
    if (drawing) return;
    setZoom((z) => (z.s === 1 && z.x === 0 && z.y === 0 ? { s: 2, x: 0, y: 0 } : REST));
  };

  const copyHandoff = () => {
    const state = whole[uuid];
    const planPath = state?.markdown ? (paths?.plans_dir ?? "~/.veskshots/plans") + "/" + uuid + ".md" : null;
    const text = handoffText({
      vaultDir: paths?.vault_dir ?? "",
      imagePath: item.path,
      category: typeof classification?.category === "string" ? classification.category : null,
      caption: typeof classification?.caption === "string" ? classification.caption : null,
      planPath,
    });
    copyText(text).then(
      () => {
        setCopyState("copied");
        later(() => setCopyState("idle"), FEEDBACK_MS);
      },
      (e) => {
        console.error("[clipboard]", errorText(e));
        setCopyState("error");
        later(() => setCopyState("idle"), FEEDBACK_MS);
      },
    );
  };

  const musicTitle = typeof classification?.music_title === "string" ? classification.music_title : "";
  const musicArtist = typeof classification?.music_artist === "string" ? classification.music_artist : "";
  const playSong = async () => {
    if (music !== "idle") return;
    const query = musicArtist ? musicTitle + " " + musicArtist : musicTitle;
    setMusic("checking");
    try {
      const found = await invoke("find_music", { title: musicTitle, artist: musicArtist || null });
      if (found && found.startsWith("netease:")) {
        setMusic("netease");
        invoke("netease_search_play", { term: found.slice(8) }).catch((e) => console.error("[netease_search_play]", errorText(e)));
        later(() => setMusic("idle"), FEEDBACK_MS);
      } else if (found) {
        setMusic("idle");
        invoke("apple_music_open_play", { url: found }).catch((e) => console.error("[apple_music_open_play]", errorText(e)));
      } else {
        setMusic("netease");
        void openExternal(NETEASE_SEARCH + encodeURIComponent(query) + "&type=1").catch(() => {});
        later(() => setMusic("idle"), FEEDBACK_MS);
      }
    } catch (e) {
      console.error("[find_music]", errorText(e));
      void openExternal("music://music.apple.com/cn/search?term=" + encodeURIComponent(query)).catch(() => {});
      setMusic("idle");
    }
  };

  const effective = clusterKey;
  const current = clusters.find((c) => c.key === effective);
  const sensitive = classification?.is_sensitive === true;
  const obsidian = processed?.obsidian_uri ?? null;
  const softDeleted = !obsidian && !!processed?.action.startsWith("delete");
  const selectedRegion = selected ? list.find((r) => r.id === selected) : undefined;

  // The drag, else the selected region, stands out of the darkened image.
  const dimmed = drag ? dragRect(drag) : panelOpen && selectedRegion ? selectedRegion : null;

  const badge = regionError !== null
    ? "⚠ 框选记录读不出来:" + regionError
    : drawing
      ? (hint ?? DRAW_HINT)
      : hint;

  const stage = (
    <div className="relative flex h-full min-w-0 flex-1 flex-col items-center justify-center" data-testid="lightbox-stage">
      {index > 0 && <Zone side="left" title="上一张(←)" onStep={() => onNavigate(-1)} />}
      {index < items.length - 1 && <Zone side="right" title="下一张(空格 / →)" onStep={() => onNavigate(1)} />}
      {badge && (
        <div
          className={`mb-2 max-w-[80%] rounded-full px-3 py-1 text-[12px] ${regionError !== null ? "bg-danger/90 text-white" : "bg-white/90 text-ink"}`}
          data-testid="lightbox-badge"
        >
          {badge}
        </div>
      )}
      {usable ? (
        <div className="relative z-20" onWheel={onWheel} onDoubleClick={onDoubleClick} onClick={(e) => e.stopPropagation()}>
          <div
            className="relative leading-[0]"
            style={{
              transform: `translate(${zoom.x}px, ${zoom.y}px) scale(${zoom.s})`,
              transition: zoom.s === 1 ? "transform 0.25s ease-out" : "none",
              cursor: drawing ? "crosshair" : zoom.s > 1 ? "grab" : "zoom-in",
            }}
          >
            <img
              src={convertFileSrc(item.path as string)}
              alt=""
              draggable={false}
              data-testid="lightbox-image"
              className="select-none rounded-lg object-contain shadow-soft-lg"
              style={{ maxWidth: panelOpen ? "52.8vw" : "88vw", maxHeight: "72vh" }}
              onLoad={(e) => setLoadedSize({ uuid, w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
            />
            <div
              ref={layer}
              className="absolute inset-0"
              data-testid="region-layer"
              style={{ cursor: drawing ? "crosshair" : undefined, touchAction: "none" }}
              onPointerDown={pointerDown}
              onPointerMove={pointerMove}
              onPointerUp={pointerUp}
              onPointerCancel={() => setDrag(null)}
            >
              {list.map((r) => {
                const isSelected = panelOpen && selected === r.id;
                const busy = !!regionStates[uuid + "/" + r.id]?.loading;
                const n = regionNumber(r.id);
                return (
                  <div
                    key={r.id}
                    data-testid={`region-${r.id}`}
                    title={"框 " + n + (r.plan ? " · 点开看研究" : " · 还没研究")}
                    className={`absolute ${isSelected || hovered === r.id ? "border-2 border-white" : "border border-white"} ${
                      drawing ? "pointer-events-none opacity-50" : "cursor-pointer"
                    }`}
                    style={{ left: `${r.x * 100}%`, top: `${r.y * 100}%`, width: `${r.w * 100}%`, height: `${r.h * 100}%` }}
                    onMouseEnter={() => setHovered(r.id)}
                    onMouseLeave={() => setHovered((h) => (h === r.id ? null : h))}
                    onClick={(e) => {
                      e.stopPropagation();
                      setSelected(r.id);
                      setPanelOpen(true);
                    }}
                  >
                    <span
                      className={`absolute left-0 top-0 px-1 text-[11px] leading-[16px] ${isSelected ? "bg-white text-ink" : "bg-ink/70 text-white"}`}
                    >
                      {n}
                    </span>
                    {!drawing && !busy && (
                      <button
                        type="button"
                        title={"删除框 " + n}
                        className={`absolute -right-2.5 -top-2.5 flex h-5 w-5 items-center justify-center rounded-full bg-ink text-[10px] text-white ${
                          hovered === r.id ? "opacity-100" : "opacity-0"
                        }`}
                        onClick={(e) => {
                          e.stopPropagation();
                          void deleteRegion(r);
                        }}
                      >
                        ✕
                      </button>
                    )}
                  </div>
                );
              })}
              {dimmed && (
                <div className="pointer-events-none absolute inset-0 overflow-hidden">
                  <div
                    className="region-dim absolute border-2 border-white"
                    data-testid={drag ? "drag-rect" : "selected-dim"}
                    style={{ left: `${dimmed.x * 100}%`, top: `${dimmed.y * 100}%`, width: `${dimmed.w * 100}%`, height: `${dimmed.h * 100}%` }}
                  />
                </div>
              )}
            </div>
          </div>
        </div>
      ) : (
        <div className="rounded-2xl bg-white/10 px-6 py-10 text-[14px] text-white/80">
          {item.ismissing ? "iCloud 未下载到本地" : "图片路径缺失"}
        </div>
      )}
      <div className="mt-3 text-[12px] text-white/70" data-testid="lightbox-footer">
        {footerText(index, items.length, item.date, item, natural)}
      </div>

      <div className="absolute bottom-6 left-1/2 z-30 -translate-x-1/2" onClick={(e) => e.stopPropagation()}>
        {barCollapsed ? (
          <div className="flex items-center gap-2">
            <button type="button" className={ACTION} title="展开分类栏,改到别的分类" onClick={() => setBarCollapsed(false)}>
              {current ? `${current.emoji} ${current.label}` : "未分类"} · 改分类 ⌃
            </button>
            {decision === "delete" && <span className="rounded-full bg-danger px-2 py-0.5 text-[11px] text-white">已标删除</span>}
          </div>
        ) : (
          <div className="flex items-center gap-2 rounded-2xl bg-white/95 p-2 shadow-soft-lg" data-testid="category-bar">
            <div
              className="grid gap-1"
              style={{ gridTemplateColumns: `repeat(${panelOpen ? Math.ceil(clusters.length / 2) : clusters.length}, minmax(0, 1fr))` }}
            >
              {clusters.map((c) => (
                <button
                  key={c.key}
                  type="button"
                  title={c.key === effective ? "就在这簇 · 确认并看下一张" : "改到「" + c.label + "」并看下一张"}
                  className={`whitespace-nowrap rounded-xl px-2 py-1 text-[12px] ${c.key === effective ? "bg-ink text-white" : "text-ink hover:bg-pebble/60"}`}
                  onClick={() => onPick(c.key)}
                >
                  {c.emoji} {c.label}
                </button>
              ))}
            </div>
            <button
              type="button"
              title={`标记删除(批量删除在簇详情页 ${modifierLabel()} 多选更快)`}
              className={`rounded-xl px-2 py-1 text-[13px] ${decision === "delete" ? "bg-danger text-white" : "text-ink hover:bg-pebble/60"}`}
              onClick={onDelete}
            >
              🗑
            </button>
            <button type="button" title="收起分类栏" className="px-1 text-ink-muted hover:text-ink" onClick={() => setBarCollapsed(true)}>
              ⌄
            </button>
          </div>
        )}
      </div>
    </div>
  );

  return (
    <div
      className={`fixed inset-0 z-[200] flex bg-black/85 backdrop-blur-[6px] lightbox-fade ${closing ? "lightbox-closing" : ""}`}
      data-testid="lightbox"
      onClick={close}
    >
      <div className={`relative flex h-full ${panelOpen ? "w-[60%]" : "w-full"} min-w-0`}>
        {stage}
        <div className="absolute left-4 top-1/2 z-30 -translate-y-1/2" onClick={(e) => e.stopPropagation()}>
          <button type="button" className={ROUND} disabled={index === 0} onClick={() => onNavigate(-1)}>
            ‹
          </button>
        </div>
        <div className="absolute right-4 top-1/2 z-30 -translate-y-1/2" onClick={(e) => e.stopPropagation()}>
          <button type="button" className={ROUND} disabled={index === items.length - 1} onClick={() => onNavigate(1)}>
            ›
          </button>
        </div>
        <div className="absolute left-4 top-4 z-30" onClick={(e) => e.stopPropagation()}>
          <button type="button" className={ROUND} onClick={close} title="关闭">
            ✕
          </button>
        </div>
        {!panelOpen && (
          <div className="absolute right-4 top-4 z-30 flex flex-wrap justify-end gap-2" onClick={(e) => e.stopPropagation()}>
            {obsidian && (
              <button
                type="button"
                className={ACTION}
                title={"已入 Vault · " + processed?.ts + "\n" + (processed?.vault_file ?? "") + "\n点击跳 Obsidian"}
                onClick={() => openExternal(obsidian).catch((e) => console.error("[open obsidian]", errorText(e)))}
              >
                ✓ 已入 Vault →
              </button>
            )}
            {softDeleted && (
              <span className={ACTION} title={"已软删 · " + processed?.ts + "\n在 ~/.veskshots/trash/" + processed?.ts + "/"}>
                🗑 已删
              </span>
            )}
            <button type="button" className={ACTION} onClick={() => setPanelOpen(true)}>
              🔬 研究助手
            </button>
            {usable && (
              <button
                type="button"
                className={ACTION}
                disabled={regionError !== null}
                title={regionError !== null ? "框选记录读不出来,先解决上面的报错" : "在图上框出一块,只研究这部分(整张图会作为上下文一起发给 AI)"}
                onClick={toggleDrawing}
              >
                {drawing ? "取消框选" : "✂️ 框选研究"}
              </button>
            )}
            {musicTitle && (
              <button
                type="button"
                className={ACTION}
                title={"找「" + musicTitle + (musicArtist ? " · " + musicArtist : "") + "」:Apple Music 优先,没有开网易云"}
                onClick={() => void playSong()}
              >
                {music === "checking" ? "🔍 查曲库…" : music === "netease" ? "→ 网易云" : "🎵 听这首歌"}
              </button>
            )}
            {sensitive ? (
              <button type="button" className={ACTION} disabled title="敏感截图 · 禁止送入 LLM 对话(密码/凭证保护)">
                🔒 敏感图不送 Claude
              </button>
            ) : (
              <button
                type="button"
                className={ACTION}
                title={`把图片路径 + caption + 研究助手 plan 装进剪贴板,切到 Claude Code ${terminalPasteLabel()} 即可继续对话`}
                onClick={copyHandoff}
              >
                {copyState === "copied" ? `✓ 已复制 · 去 Claude Code ${terminalPasteLabel()}` : copyState === "error" ? "⚠ 复制失败" : "💬 深聊到 Claude"}
              </button>
            )}
          </div>
        )}
      </div>
      {panelOpen && (
        <ResearchPanel
          uuid={uuid}
          path={item.path}
          usable={usable}
          regions={regions}
          selected={selectedRegion ? selectedRegion.id : null}
          onSelect={setSelected}
          drawing={drawing}
          onToggleDrawing={toggleDrawing}
          whole={whole[uuid]}
          regionStates={regionStates}
          tab={tab}
          onTab={setTab}
          natural={natural ?? { w: item.width || 1, h: item.height || 1 }}
          onResearchWhole={(force) => void researchWhole(force)}
          onResearchRegion={(id, force) => void researchRegion(uuid, id, item.path, force)}
          onDeleteRegion={(r) => void deleteRegion(r)}
          onAnswered={onAnswered}
          onClose={() => setPanelOpen(false)}
        />
      )}
    </div>
  );
}
