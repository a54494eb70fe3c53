import { Fragment, useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { AppConfig, DesktopState } from "../kit/commands";
import { DragStrip } from "../kit/drag";
import { onPageEvent } from "../kit/events";
import { HeaderBar } from "../kit/header";
import { shortcutLabel } from "../kit/keys";
import { GearIcon, SearchIcon } from "../kit/icons";
import type { TodaySummary } from "../shell/appState";
import { hosted, type AutoResearchStatus } from "../shell/hosted";
import { IDLE_RESEARCH, researchFinished, researchSummary } from "./autoResearch";
import { FluidBackground } from "./FluidBackground";
import { OsWordmark } from "./OsWordmark";
import { CardRegistry, gridSpan, mergeLayout, type CardContext, type CardPlacement } from "./registry";
import { useSeen } from "./useSeen";
import "./desktop.css";

const BANNER_MS = 10_000;

export function systemName(config: AppConfig | null): string {
  return (config?.user_name || "Vesk").trim() + "OS";
}

/** Command-K or Control-K toggles; Escape closes an open palette. */
export function paletteKey(e: KeyboardEvent, open: boolean): "toggle" | "close" | null {
  if ((e.metaKey || e.ctrlKey) && (e.key === "k" || e.key === "K")) return "toggle";
  if (e.key === "Escape" && open) return "close";
  return null;
}

/** A card's grid item; the card inside is drawn once the item scrolls into view. */
function CardSlot({
  placement,
  strip,
  children,
}: {
  placement: CardPlacement;
  strip: RefObject<HTMLDivElement | null>;
  children: ReactNode;
}) {
  const item = useRef<HTMLDivElement>(null);
  const seen = useSeen(item, strip);
  const span = gridSpan(placement);
  return (
    <div
      ref={item}
      data-card={placement.spec.id}
      className="min-h-0 min-w-0"
      style={{ gridColumn: `span ${span.cols}`, gridRow: `span ${span.rows}` }}
    >
      {seen && children}
    </div>
  );
}

export interface DesktopHomeProps {
  onEnterInbox: () => void;
  onOpenSettings?: () => void;
  today: TodaySummary | null;
  refreshing: boolean;
  onRefreshToday: () => void;
}

export function DesktopHome({ onEnterInbox, onOpenSettings, today, refreshing, onRefreshToday }: DesktopHomeProps) {
  const [config, setConfig] = useState<AppConfig | null>(null);
  // The last record saved anywhere on the page: the name follows it at once,
  // while the first-run wizard stays tied to the record read at the start.
  const [saved, setSaved] = useState<AppConfig | null>(null);
  const [layout, setLayout] = useState<DesktopState | null>(null);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [subsOpen, setSubsOpen] = useState(false);
  const [banner, setBanner] = useState<AutoResearchStatus | null>(null);

  useEffect(() => {
    let live = true;
    invoke("get_app_config").then(
      (c) => live && setConfig(c),
      (e) => console.error("[get_app_config]", errorText(e)),
    );
    invoke("get_desktop_state").then(
      (s) => live && setLayout(s),
      () => {},
    );
    const stop = onPageEvent("veskos:desktop-changed", () => {
      invoke("get_desktop_state").then(
        (s) => live && setLayout(s),
        () => {},
      );
    });
    const stopSaved = onPageEvent("veskos:config-saved", setSaved);
    return () => {
      live = false;
      stop();
      stopSaved();
    };
  }, []);

  const Palette = hosted.SearchPalette;
  const paletteRef = useRef(paletteOpen);
  paletteRef.current = paletteOpen;
  useEffect(() => {
    if (!Palette) return;
    const onKey = (e: KeyboardEvent) => {
      const act = paletteKey(e, paletteRef.current);
      if (act === "toggle") {
        e.preventDefault();
        setPaletteOpen(!paletteRef.current);
      } else if (act === "close") {
        setPaletteOpen(false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [Palette]);

  const lastResearch = useRef<AutoResearchStatus>(IDLE_RESEARCH);
  useEffect(() => {
    const store = hosted.autoResearch;
    if (!store) return;
    return store.subscribe((next) => {
      if (researchFinished(lastResearch.current, next)) setBanner(next);
      lastResearch.current = next;
    });
  }, []);
  useEffect(() => {
    if (!banner) return;
    const t = setTimeout(() => setBanner(null), BANNER_MS);
    return () => clearTimeout(t);
  }, [banner]);

  const name = systemName(saved ?? config);
  const ctx: CardContext = {
    onEnterInbox,
    today,
    refreshing,
    onRefreshToday,
    onOpenSubscriptions: () => setSubsOpen(true),
  };
  const cards = mergeLayout(CardRegistry(), layout).filter((p) => p.enabled);
  const strip = useRef<HTMLDivElement>(null);
  const Onboarding = hosted.OnboardingWizard;
  const Subscriptions = hosted.SubscriptionsPage;

  return (
    <div className="os-canvas">
      <FluidBackground />
      <div className="os-grain" />

      <div className="relative mx-auto w-full max-w-[1024px] px-10 pt-3">
        <HeaderBar>
          <OsWordmark name={name} />
          <div className="flex-1" />
          <span className="text-[11px] font-medium text-ink-muted">个人 AI 操作系统</span>
          {Palette && (
            <button
              type="button"
              title={`搜全部截图(${shortcutLabel("K")})`}
              className="flex h-8 w-8 items-center justify-center rounded-full bg-surface text-ink-soft hover:text-ink"
              onClick={() => setPaletteOpen(true)}
            >
              <SearchIcon className="h-4 w-4" />
            </button>
          )}
          {onOpenSettings && (
            <button
              type="button"
              title="设置"
              className="flex h-8 w-8 items-center justify-center rounded-full bg-surface text-ink-soft hover:text-ink"
              onClick={onOpenSettings}
            >
              <GearIcon className="h-4 w-4" />
            </button>
          )}
        </HeaderBar>
      </div>

      <div className="os-strip" ref={strip}>
        <div className="os-bento" data-testid="bento">
          {cards.map((p) => {
            // A self-positioned card draws its own grid item.
            if (p.spec.selfPositioned) return <Fragment key={p.spec.id}>{p.spec.render(ctx)}</Fragment>;
            return (
              <CardSlot key={p.spec.id} placement={p} strip={strip}>
                {p.spec.render(ctx)}
              </CardSlot>
            );
          })}
        </div>
      </div>

      <DragStrip className="z-[100]" />

      {banner && (
        <div
          role="status"
          className="animate-fade-in fixed right-6 top-14 z-[200] flex max-w-96 items-start gap-2 rounded-2xl px-4 py-3 text-white shadow-soft-lg ring-1 backdrop-blur-md"
          style={{ background: "oklch(69.6% 0.17 162.48 / 0.95)", ["--tw-ring-color" as string]: "oklch(84.5% 0.143 164.978 / 0.4)" }}
        >
          <span>✨</span>
          <div className="min-w-0 flex-1">
            <div className="text-[13px] font-semibold">自动研究完成</div>
            <div className="text-[12px]">{researchSummary(banner)}</div>
          </div>
          <button type="button" aria-label="关闭" className="text-[12px] text-white/80 hover:text-white" onClick={() => setBanner(null)}>
            ✕
          </button>
        </div>
      )}

      {Palette && paletteOpen && <Palette onClose={() => setPaletteOpen(false)} />}
      {Subscriptions && subsOpen && <Subscriptions onBack={() => setSubsOpen(false)} />}
      {Onboarding && config && !config.onboarded && (
        <Onboarding
          settings={config}
          onDone={(saved) => {
            setConfig(saved);
            onRefreshToday();
          }}
        />
      )}
    </div>
  );
}
