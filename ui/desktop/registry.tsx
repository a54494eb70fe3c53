import type { ReactNode } from "react";
import type { DesktopItem, DesktopState } from "../kit/commands";
import { isApplePlatform } from "../kit/keys";
import type { TodaySummary } from "../shell/appState";
import { lazyView } from "../shell/lazyView";
import { BooksCard } from "../books/BooksCard";
import { InspirationCard } from "../harvest/InspirationCard";
import { MediaCard } from "../harvest/MediaCard";
import { MusicCard } from "../harvest/MusicCard";
import { TodayCard } from "../today/TodayCard";
import { TodoCard } from "../todos/TodoCard";
import { DateWeatherCard } from "./DateWeatherCard";
import { SubsCard } from "../subs/SubsCard";

// The cards that are off until a person turns them on are fetched when one
// is first drawn; the home's script carries only the cards it starts with.
const VideoInboxCard = lazyView(() => import("../videoinbox/VideoInboxCard").then((m) => m.VideoInboxCard));
const KitraCard = lazyView(() => import("../kitra/KitraCard").then((m) => m.KitraCard));
const ResearchBoardCard = lazyView(() => import("../researchboard/ResearchBoardCard").then((m) => m.ResearchBoardCard));
const VeskBoardCard = lazyView(() => import("../veskboard/VeskBoardCard").then((m) => m.VeskBoardCard));
const VoiceBriefCard = lazyView(() => import("../voicebrief/VoiceBriefCard").then((m) => m.VoiceBriefCard));
const StocksCard = lazyView(() => import("../harvest/StocksCard").then((m) => m.StocksCard));
const PortfolioCard = lazyView(() => import("../harvest/PortfolioCard").then((m) => m.PortfolioCard));
const KnowledgeCard = lazyView(() => import("../harvest/KnowledgeCard").then((m) => m.KnowledgeCard));

export interface CardSize {
  w: number;
  h: number;
}

/** What every card's render is handed. */
export interface CardContext {
  onEnterInbox: () => void;
  today: TodaySummary | null;
  refreshing: boolean;
  onRefreshToday: () => void;
  onOpenSubscriptions: () => void;
}

export interface CardSpec {
  id: string;
  appId: string;
  title: string;
  defaultSize: CardSize;
  defaultEnabled: boolean;
  note?: string;
  selfPositioned?: boolean;
  render: (ctx: CardContext) => ReactNode;
}

type CatalogueEntry = Omit<CardSpec, "render"> & { render?: CardSpec["render"] };

// Every card the system knows, in its fixed order. A card is offered only once
// its view exists: the subsystem that builds the view adds `render` here.
export const CARD_CATALOGUE: CatalogueEntry[] = [
  {
    id: "core.date",
    appId: "core",
    title: "日期天气",
    defaultEnabled: true,
    defaultSize: { w: 2, h: 1 },
    render: () => <DateWeatherCard />,
  },
  {
    id: "veskshots.today",
    appId: "veskshots",
    title: "VeskShots 今日",
    defaultEnabled: true,
    defaultSize: { w: 2, h: 1 },
    render: (c) => <TodayCard todayShots={c.today} refreshing={c.refreshing} onRefresh={c.onRefreshToday} onEnter={c.onEnterInbox} />,
  },
  { id: "core.todo", appId: "core", title: "待办", defaultEnabled: true, defaultSize: { w: 2, h: 3 }, selfPositioned: true, render: () => <TodoCard /> },
  { id: "veskshots.music", appId: "veskshots", title: "音乐", defaultEnabled: true, defaultSize: { w: 2, h: 1 }, render: () => <MusicCard /> },
  { id: "veskshots.inspiration", appId: "veskshots", title: "灵感图墙", defaultEnabled: true, defaultSize: { w: 2, h: 2 }, render: () => <InspirationCard /> },
  { id: "veskshots.media", appId: "veskshots", title: "想看", defaultEnabled: true, defaultSize: { w: 2, h: 1 }, render: () => <MediaCard /> },
  { id: "veskshots.book", appId: "veskshots", title: "想读", defaultEnabled: true, defaultSize: { w: 2, h: 2 }, render: () => <BooksCard /> },
  {
    id: "subscriptions.upcoming",
    appId: "subscriptions",
    title: "订阅助手",
    defaultEnabled: true,
    defaultSize: { w: 2, h: 2 },
    render: (c) => <SubsCard onOpenPage={c.onOpenSubscriptions} />,
  },
  {
    id: "video-inbox.seeds",
    appId: "video-inbox",
    title: "视频收件箱",
    defaultEnabled: false,
    defaultSize: { w: 2, h: 3 },
    // Where the phone's links arrive: iCloud on a Mac, a synced file elsewhere.
    get note() {
      return isApplePlatform()
        ? "手机分享视频链接到 iCloud 文件,Mac 上转译成种子卡。需要自己的 anytocopy 专业版账号。"
        : "手机分享视频链接到一个同步文件,这台电脑上转译成种子卡。需要自己的 anytocopy 专业版账号。";
    },
    render: () => <VideoInboxCard />,
  },
  {
    id: "kitra.card",
    appId: "kitra",
    title: "Vesk厨",
    defaultEnabled: false,
    defaultSize: { w: 2, h: 1 },
    note: "显示Vesk厨菜谱助手 web app 里的菜谱卡片;要先在「应用管理」里填好它的 API Token 才有数据。",
    render: () => <KitraCard />,
  },
  {
    id: "research-board.snapshot",
    appId: "research-board",
    title: "投研看板",
    defaultEnabled: false,
    defaultSize: { w: 2, h: 1 },
    note: "读本机投研 agent 每天写进知识库的博主日报、研报评分、扇形转折,以及 Quorrex 的宏观数据和台账;没有这套链路就是空的。",
    render: () => <ResearchBoardCard />,
  },
  {
    id: "vesk-manager.board",
    appId: "vesk-manager",
    title: "Vesk总管",
    defaultEnabled: false,
    defaultSize: { w: 2, h: 1 },
    note: "本机Vesk总管 agent 把待办、待研究、灵感与手帐截图、视频按话题归好,在一个窗口里一题一题处理;要终端里装了 claude CLI。",
    render: () => <VeskBoardCard />,
  },
  {
    id: "voice-brief.daily",
    appId: "voice-brief",
    title: "每日哨报",
    defaultEnabled: false,
    defaultSize: { w: 2, h: 2 },
    note: "读本机 ~/ElevenLabs 的每日语音哨报(Quorrex 链路每早 07:50 产出),没有那条链路就是空的。播放永远手动点,不会自动响。",
    render: () => <VoiceBriefCard />,
  },
  {
    id: "veskshots.stocks",
    appId: "veskshots",
    title: "投研关注",
    defaultEnabled: false,
    defaultSize: { w: 2, h: 2 },
    note: "行情来自东方财富,只认 A 股 6 位代码。",
    render: () => <StocksCard />,
  },
  {
    id: "veskshots.portfolio",
    appId: "veskshots",
    title: "我的作品",
    defaultEnabled: false,
    defaultSize: { w: 2, h: 2 },
    note: "收纳你自己做的产品截图。需要在设置里填「我的项目指纹」才认得出来。",
    render: () => <PortfolioCard />,
  },
  {
    id: "veskshots.knowledge",
    appId: "veskshots",
    title: "知识沉淀",
    defaultEnabled: false,
    defaultSize: { w: 2, h: 2 },
    render: () => <KnowledgeCard />,
  },
];

/** The cards the desktop can show: those whose views exist. */
export function CardRegistry(): CardSpec[] {
  return CARD_CATALOGUE.filter((c): c is CardSpec => typeof c.render === "function");
}

export interface CardPlacement {
  spec: CardSpec;
  enabled: boolean;
  w: number;
  h: number;
  sized: boolean;
}

/** Merges the registry with the saved layout (or none). */
export function mergeLayout(registry: CardSpec[], saved: DesktopState | null): CardPlacement[] {
  const order: string[] = [];
  const values = new Map<string, DesktopItem>();
  for (const item of saved?.desktop ?? []) {
    if (!values.has(item.id)) order.push(item.id);
    values.set(item.id, item);
  }
  const rank = new Map(order.map((id, i) => [id, i]));
  const savedFirst = registry
    .filter((c) => rank.has(c.id))
    .sort((a, b) => (rank.get(a.id) ?? 0) - (rank.get(b.id) ?? 0));
  const rest = registry.filter((c) => !rank.has(c.id));
  const apps = saved?.apps ?? {};
  return [...savedFirst, ...rest].map((spec) => {
    const item = values.get(spec.id);
    const appOn = apps[spec.appId] !== false;
    const enabled = appOn && (typeof item?.enabled === "boolean" ? item.enabled : spec.defaultEnabled);
    const sized = item?.sized === true;
    const w = sized ? (item?.w ?? spec.defaultSize.w) : spec.defaultSize.w;
    const h = sized ? (item?.h ?? spec.defaultSize.h) : spec.defaultSize.h;
    return { spec, enabled, w, h, sized };
  });
}

/** The whole layout to save: every card of the list, with all five fields. */
export function layoutToSave(loaded: DesktopState | null, list: CardPlacement[]): DesktopState {
  return {
    schema: loaded?.schema ?? 1,
    apps: loaded?.apps ?? {},
    desktop: list.map((p) => ({ id: p.spec.id, enabled: p.enabled, w: p.w, h: p.h, sized: p.sized })),
  };
}

export interface SizePreset {
  key: "S" | "M" | "T" | "XL" | "L";
  label: string;
  w: number;
  h: number;
  hint: string;
}

export const SIZE_PRESETS: SizePreset[] = [
  { key: "S", label: "小", w: 1, h: 1, hint: "1×1 · 一个数/一句话" },
  { key: "M", label: "宽", w: 2, h: 1, hint: "2×1 · 一行摘要" },
  { key: "T", label: "窄高", w: 1, h: 2, hint: "1×2 · 窄条,装不下清单" },
  { key: "XL", label: "大", w: 2, h: 2, hint: "2×2 · 清单卡的常用尺寸" },
  { key: "L", label: "通高", w: 2, h: 3, hint: "2×3 · 长清单,占满一列" },
];

export function isDefaultSize(p: CardPlacement): boolean {
  return p.w === p.spec.defaultSize.w && p.h === p.spec.defaultSize.h;
}

export function presetSelected(p: CardPlacement, preset: SizePreset): boolean {
  return p.w === preset.w && p.h === preset.h;
}

export function presetTooltip(p: CardPlacement, preset: SizePreset): string {
  let text = preset.hint;
  if (preset.w === p.spec.defaultSize.w && preset.h === p.spec.defaultSize.h) text += " · 出厂默认";
  if (presetSelected(p, preset)) text += " ·(再点一下恢复默认)";
  return text;
}

export function withEnabled(list: CardPlacement[], id: string, enabled: boolean): CardPlacement[] {
  return list.map((p) => (p.spec.id === id ? { ...p, enabled } : p));
}

export function withPreset(list: CardPlacement[], id: string, preset: SizePreset): CardPlacement[] {
  return list.map((p) => (p.spec.id === id ? { ...p, w: preset.w, h: preset.h, sized: true } : p));
}

export function withDefaultSize(list: CardPlacement[], id: string): CardPlacement[] {
  return list.map((p) => (p.spec.id === id ? { ...p, ...p.spec.defaultSize, sized: false } : p));
}

/** Moves the card at `from` to position `to`; the cards between shift by one. */
export function moveCard(list: CardPlacement[], from: number, to: number): CardPlacement[] {
  if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return list;
  const next = [...list];
  const [card] = next.splice(from, 1);
  next.splice(to, 0, card);
  return next;
}

/** Grid spans used on the desktop; a hand-edited size outside the grid is drawn clamped to it. */
export function gridSpan(p: CardPlacement): { cols: number; rows: number } {
  return { cols: Math.max(1, p.w), rows: Math.min(3, Math.max(1, p.h)) };
}
