import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { Harvest } from "../kit/commands";
import { DragStrip } from "../kit/drag";
import { BrandMark, HeaderBar } from "../kit/header";
import { ArrowUpRightIcon, GearIcon } from "../kit/icons";
import { DAY_WINDOWS, freshTab } from "../shell/appState";
import { hosted, type InboxHomeProps } from "../shell/hosted";
import { currentClusters } from "../taxonomy/store";
import { PhotoStack } from "./PhotoStack";
import { centreCase, isSlowWindow, mainAction, summarise, windowLabel, type InboxSummary } from "./summary";
import { usePan } from "./usePan";
import "./inbox.css";

/** After this long a first Photos listing is most likely waiting for iCloud downloads. */
export const SLOW_LOADING_MS = 8000;

/** Where the harvest cards' area starts: below the header (12 px margin and a 50 px bar) with some air. */
export const CANVAS_TOP_PX = 72;

export const HARVEST_KEYS = ["music", "media", "inspiration", "knowledge", "stocks", "events", "research"];

const ROUND_BUTTON =
  "flex h-8 w-8 items-center justify-center rounded-full bg-surface text-ink-soft hover:text-ink";
const LINK = "font-medium text-ink underline-offset-2 hover:underline disabled:text-ink-muted disabled:no-underline";

function Warning({ text }: { text: string }) {
  return (
    <div className="mt-2 max-w-[520px] text-[12px] break-words text-warn select-text" data-testid="inbox-warning">
      ⚠ {text}
    </div>
  );
}

interface CentreProps {
  s: InboxSummary;
  label: string;
  processed: number;
  slow: boolean;
  photosEnabled: boolean;
  onOpenLibrary: () => void;
  onOpenSettings?: () => void;
}

/** The heading, the line under it and the warnings, first matching case wins. */
function CentreText({ s, label, processed, slow, photosEnabled, onOpenLibrary, onOpenSettings }: CentreProps) {
  let heading: ReactNode = null;
  let line: ReactNode = null;
  let extra: ReactNode = null;
  const settingsLink = (text: string) =>
    onOpenSettings && (
      <button type="button" className={`mt-3 text-[13px] ${LINK}`} onClick={onOpenSettings}>
        {text}
      </button>
    );
  const sourceWarning = s.sourceError ? <Warning text={s.sourceError} /> : null;

  switch (centreCase(s)) {
    case "loading":
      heading = "正在扫照片库…";
      line =
        slow && photosEnabled
          ? `${label} · 原图要先从 iCloud 下载到本机,首次会久一些;下好的会留着,之后就快了`
          : `${label} · 张数多的话需要几秒`;
      break;
    case "failed":
      return (
        <div
          className="max-w-[520px] text-[16px] font-medium break-words text-warn select-text"
          data-testid="inbox-heading"
        >
          ⚠ {s.failure}
        </div>
      );
    case "source-error":
      heading = "有个来源读不到";
      line = <span className="text-warn">⚠ {s.sourceError}</span>;
      extra = settingsLink("去设置检查截图来源");
      break;
    case "hint":
      heading = "还没读到截图";
      line = s.hint;
      extra = settingsLink("去设置添加截图来源");
      break;
    case "noise-only":
      heading = "全部分好了";
      line = (
        <>
          <b className="text-ink">{s.noise}</b> 张无关截图等你确认删除 · {label}共 {s.total} 张
        </>
      );
      extra = sourceWarning;
      break;
    case "done":
      heading = "全部整理完成";
      line = (
        <>
          {s.total > 0 ? `${label}共 ${s.total} 张全部入库 · ` : `${label}没有新截屏 · `}
          <button type="button" className={LINK} disabled={processed === 0} onClick={onOpenLibrary}>
            累计沉淀 {processed} 张{processed > 0 ? " →" : ""}
          </button>
        </>
      );
      break;
    case "to-sort":
      heading = (
        <>
          <b>{s.toSort}</b> 张新截屏待整理
        </>
      );
      line = (
        <>
          {label}共 {s.total} 张 · 已整理 {s.total - s.count} 张
          {s.noise > 0 ? ` · 另有 ${s.noise} 张无关待确认删除` : ""} · 晚 9 点的小仪式
        </>
      );
      extra = sourceWarning;
      break;
  }
  return (
    <>
      <h1 className="text-[28px] font-semibold tracking-tight text-ink" data-testid="inbox-heading">
        {heading}
      </h1>
      <p className="mt-2 max-w-[560px] text-[13px] text-ink-soft" data-testid="inbox-line">
        {line}
      </p>
      {extra}
    </>
  );
}

function MainButton({ s, onStart, onOpenLibrary }: { s: InboxSummary; onStart: () => void; onOpenLibrary: () => void }) {
  const base =
    "mt-6 flex items-center gap-1.5 rounded-full bg-ink px-6 py-2.5 text-[14px] font-medium text-white shadow-soft hover:bg-ink-soft disabled:bg-ink-muted";
  switch (mainAction(s)) {
    case "confirm-noise":
      return (
        <button type="button" className={base} onClick={onStart} data-testid="inbox-main">
          去确认删除 · {s.noise}
        </button>
      );
    case "library":
      return (
        <button type="button" className={base} onClick={onOpenLibrary} data-testid="inbox-main">
          查看整理
          <ArrowUpRightIcon className="h-4 w-4" />
        </button>
      );
    case "sort":
      return (
        <button type="button" className={base} disabled={s.loading} onClick={onStart} data-testid="inbox-main">
          {s.loading ? "请稍候…" : `去整理 · ${s.toSort}`}
        </button>
      );
  }
}

function WindowMenu({ days, onChange }: { days: number; onChange: (days: number) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="relative">
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        className="rounded-full bg-surface px-3 py-1.5 text-[12px] font-medium text-ink hover:bg-surface-dim"
        onClick={() => setOpen(!open)}
      >
        {windowLabel(days)} ▾
      </button>
      {open && (
        <div
          role="menu"
          className="absolute top-full left-0 z-50 mt-2 flex w-44 flex-col rounded-2xl bg-surface p-1.5 shadow-soft-lg"
        >
          {DAY_WINDOWS.map((w) => (
            <button
              key={w.days}
              type="button"
              role="menuitemradio"
              aria-checked={w.days === days}
              className={`flex items-center justify-between rounded-xl px-3 py-1.5 text-left text-[12px] ${
                w.days === days ? "bg-ink text-white" : "text-ink hover:bg-surface-dim"
              }`}
              onClick={() => {
                setOpen(false);
                onChange(w.days);
              }}
            >
              {w.label}
              {isSlowWindow(w.days) && (
                <span className={w.days === days ? "text-white/70" : "text-ink-muted"}>(扫描较慢)</span>
              )}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/** The first screen of the screenshot inbox: what waits to be sorted in the chosen window of days. */
export function InboxHome(props: InboxHomeProps) {
  const { tabs, days, processedCount, onDaysChange, onStart, onOpenLibrary, onOpenSettings, onBackToDesktop } = props;
  const s = summarise(tabs[days] ?? freshTab());
  const label = windowLabel(days);
  const pan = usePan();

  const [photosEnabled, setPhotosEnabled] = useState(false);
  useEffect(() => {
    let live = true;
    // Only the iCloud notice depends on it; without it the notice stays off.
    invoke("get_app_config").then(
      (c) => live && setPhotosEnabled(c?.photos_enabled === true),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const [slow, setSlow] = useState(false);
  useEffect(() => {
    if (!s.loading) {
      setSlow(false);
      return;
    }
    const t = setTimeout(() => setSlow(true), SLOW_LOADING_MS);
    return () => clearTimeout(t);
  }, [s.loading]);

  const Canvas = hosted.HarvestCanvas;
  const [harvest, setHarvest] = useState<Harvest | null>(null);
  const harvestSeq = useRef(0);
  useEffect(() => {
    if (!Canvas) return;
    // An older answer arriving late never replaces a newer one.
    const seq = ++harvestSeq.current;
    invoke("get_harvest", { keys: HARVEST_KEYS }).then(
      (h) => seq === harvestSeq.current && setHarvest(h),
      (e) => console.error("[get_harvest]", errorText(e)),
    );
  }, [Canvas, processedCount]);
  useEffect(
    () => () => {
      harvestSeq.current++;
    },
    [],
  );

  const { x, y } = pan.offset;
  return (
    <div
      className="fixed inset-0 overflow-hidden bg-canvas"
      style={{
        backgroundImage: "radial-gradient(circle, #dedcd7 1.1px, transparent 1.1px)",
        backgroundSize: "24px 24px",
        backgroundPosition: `${x}px ${y}px`,
      }}
      data-pan-surface=""
      onMouseDown={pan.onMouseDown}
      onWheel={pan.onWheel}
      data-testid="inbox-home"
    >
      <DragStrip />
      {Canvas && harvest && (
        // The cards are placed within the area below the header, so at rest
        // none of them lies under it, whatever the window's size.
        <div className="absolute inset-x-0 bottom-0" style={{ top: CANVAS_TOP_PX }} data-testid="harvest-area">
          <Canvas harvest={harvest} offset={pan.offset} onResetPan={pan.reset} />
        </div>
      )}

      <div
        className="pointer-events-none absolute inset-0 flex items-center justify-center"
        style={{ transform: `translate(${x}px, ${y}px)` }}
      >
        <div className="pointer-events-auto flex flex-col items-center text-center" data-testid="inbox-centre">
          <PhotoStack items={tabs[days]?.data?.items ?? []} loading={s.loading} />
          <div className="mt-6 flex flex-col items-center">
            <CentreText
              s={s}
              label={label}
              processed={processedCount}
              slow={slow}
              photosEnabled={photosEnabled}
              onOpenLibrary={onOpenLibrary}
              onOpenSettings={onOpenSettings}
            />
          </div>
          <MainButton s={s} onStart={onStart} onOpenLibrary={onOpenLibrary} />
          {s.count > 0 && processedCount > 0 && (
            <button
              type="button"
              className={`mt-3 text-[12px] ${LINK}`}
              onClick={onOpenLibrary}
              data-testid="inbox-library-link"
            >
              累计沉淀 {processedCount} 张 →
            </button>
          )}
        </div>
      </div>

      <div className="absolute inset-x-0 top-0 z-40 mx-auto w-full max-w-[1024px] px-10 pt-3">
        <HeaderBar>
          <button type="button" title="回 VeskOS 桌面" className={ROUND_BUTTON} onClick={onBackToDesktop}>
            ←
          </button>
          <BrandMark name="VeskShots" />
          <WindowMenu days={days} onChange={onDaysChange} />
          <div className="flex-1" />
          {onOpenSettings && (
            <button type="button" title="设置" className={ROUND_BUTTON} onClick={onOpenSettings}>
              <GearIcon className="h-4 w-4" />
            </button>
          )}
        </HeaderBar>
      </div>

      <div className="pointer-events-none absolute inset-x-0 bottom-4 text-center text-[11px] text-ink-muted">
        VeskShots · Inbox · {currentClusters().length} 簇
      </div>
    </div>
  );
}
