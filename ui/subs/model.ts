// Subscription values as the views show them: price texts, cycle labels,
// categories, CNY totals through cached exchange rates, and the card's
// nearest due date.
import { useEffect, useState } from "react";
import { errorText, invoke, outsideBase } from "../kit/bridge";
import type { Subscription, SubscriptionView } from "../kit/commands";

export const fxEndpoints = { rates: outsideBase("EXCHANGE_RATES", "https://open.er-api.com") };
export const FX_KEY = "veskshots-fx-cny";
export const FX_FRESH_MS = 86_400_000;

export function blankSubscription(): Subscription {
  return {
    uuid: "",
    name: "",
    account: null,
    plan: null,
    price: 0,
    currency: "CNY",
    cycle: "monthly",
    cycle_days: null,
    first_billed: null,
    billing_day: null,
    category: null,
    status: "active",
    payment_method: null,
    note: null,
    added_at: null,
    source: "manual",
    trial_end: null,
    renew_price: null,
  };
}

const SYMBOLS: Record<string, string> = { CNY: "¥", USD: "$", EUR: "€", GBP: "£", JPY: "¥" };
export const CURRENCIES = ["CNY", "USD", "EUR", "GBP", "JPY"];

export function priceText(amount: number, currency?: string | null): string {
  const symbol = SYMBOLS[currency ?? "CNY"] ?? "¥";
  return symbol + (Number.isInteger(amount) ? String(amount) : amount.toFixed(2));
}

export const CYCLES: [string, string][] = [
  ["monthly", "每月"],
  ["yearly", "每年"],
  ["quarterly", "每季"],
  ["weekly", "每周"],
  ["custom", "自定义"],
];
export function cycleLabel(cycle: string): string {
  return CYCLES.find(([k]) => k === cycle)?.[1] ?? cycle;
}

export const CATEGORIES = ["影音", "音乐", "AI", "工具", "云存储", "新闻", "阅读", "游戏", "教育", "其他"];

export type Rates = Record<string, number>;

/** Halves up, as the totals are shown. */
export const roundHalfUp = (n: number) => Math.floor(n + 0.5);

export function cnyAmount(s: SubscriptionView, rates: Rates): number {
  const rate = rates[s.currency] ?? 1;
  return (s.monthly_amount || 0) * rate;
}

export const isActive = (s: SubscriptionView) => s.status === "active";

export function monthlyTotal(list: SubscriptionView[], rates: Rates): number {
  return list.filter(isActive).reduce((sum, s) => sum + cnyAmount(s, rates), 0);
}

export interface Due {
  kind: "bill" | "trial";
  days: number;
}

/** The bill or the trial end that comes first; the bill when both fall on one day. */
export function nearestDue(s: SubscriptionView): Due | null {
  const bill = s.days_until != null && s.days_until >= 0 ? s.days_until : null;
  const trial = s.trial_days_until != null && s.trial_days_until >= 0 && s.trial_days_until <= 30 ? s.trial_days_until : null;
  if (bill == null && trial == null) return null;
  if (trial == null || (bill != null && bill <= trial)) return { kind: "bill", days: bill! };
  return { kind: "trial", days: trial };
}

export interface Badge {
  text: string;
  tone: "red" | "amber" | "neutral";
}

export function daysBadge(days: number | null | undefined): Badge | null {
  if (days == null) return null;
  const text = days < 0 ? `逾期 ${-days} 天` : days === 0 ? "今天" : `${days} 天后`;
  const tone = days <= 7 ? "red" : days <= 14 ? "amber" : "neutral";
  return { text, tone };
}

export const BADGE_CLASS: Record<Badge["tone"], string> = {
  red: "bg-blush text-danger",
  amber: "bg-butter text-warn",
  neutral: "bg-pebble text-ink-soft",
};

/** Groups by category: the known categories in order, then the rest in order of first appearance. */
export function groupByCategory(list: SubscriptionView[]): [string, SubscriptionView[]][] {
  const groups = new Map<string, SubscriptionView[]>();
  for (const s of list) {
    const key = s.category ?? "未分类";
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key)!.push(s);
  }
  const known = CATEGORIES.filter((c) => groups.has(c));
  const rest = [...groups.keys()].filter((k) => !CATEGORIES.includes(k));
  return [...known, ...rest].map((k) => [k, groups.get(k)!]);
}

export function accountTotals(list: SubscriptionView[], rates: Rates): [string, number][] {
  const sums = new Map<string, number>();
  for (const s of list.filter(isActive)) {
    const key = s.account ?? "未标注账户";
    sums.set(key, (sums.get(key) ?? 0) + cnyAmount(s, rates));
  }
  return [...sums.entries()].sort((a, b) => b[1] - a[1]);
}

function readCache(): { fresh: boolean; rates: Rates | null } {
  try {
    const raw = localStorage.getItem(FX_KEY);
    if (!raw) return { fresh: false, rates: null };
    const v = JSON.parse(raw) as { ts?: unknown; rates?: unknown };
    if (typeof v.ts !== "number" || !v.rates || typeof v.rates !== "object") return { fresh: false, rates: null };
    return { fresh: Date.now() - v.ts < FX_FRESH_MS, rates: v.rates as Rates };
  } catch {
    return { fresh: false, rates: null };
  }
}

/** Rates into CNY: the fresh cache, else one to one until the service answers. */
/**
 * The stored subscriptions as views, read by `load`. A store that cannot be
 * read is `problem` (the error naming the file), never an empty list.
 */
export function useSubscriptionList() {
  const [list, setList] = useState<SubscriptionView[]>([]);
  const [problem, setProblem] = useState<string | null>(null);
  const load = () =>
    invoke("get_subscriptions").then(
      (l) => {
        setList(Array.isArray(l) ? l : []);
        setProblem(null);
      },
      (e) => {
        console.error("[get_subscriptions]", errorText(e));
        setProblem(errorText(e));
      },
    );
  return { list, setList, problem, setProblem, load };
}

export function useFxRates(): Rates {
  const [rates, setRates] = useState<Rates>(() => {
    const c = readCache();
    return c.fresh && c.rates ? c.rates : { CNY: 1 };
  });
  useEffect(() => {
    if (readCache().fresh) return;
    let live = true;
    fetch(fxEndpoints.rates + "/v6/latest/CNY")
      .then((r) => r.json())
      .then((body: { rates?: Record<string, number> }) => {
        if (!body?.rates) return;
        const next: Rates = { CNY: 1 };
        for (const [code, rate] of Object.entries(body.rates)) {
          if (code !== "CNY" && typeof rate === "number" && rate !== 0) next[code] = 1 / rate;
        }
        try {
          localStorage.setItem(FX_KEY, JSON.stringify({ ts: Date.now(), rates: next }));
        } catch {
          // A full or blocked storage only costs a fetch next time.
        }
        if (live) setRates(next);
      })
      .catch((e) => console.error("[fx]", e));
    return () => {
      live = false;
    };
  }, []);
  return rates;
}
