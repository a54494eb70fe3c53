// A-share quotes for the stocks card, asked by the page itself from the
// East Money quote service and kept in memory for a minute per code.
import { HOSTS } from "./lookups";

export interface Quote {
  name: string;
  price: number;
  pct: number;
}

const TTL_MS = 60_000;
const cache = new Map<string, { at: number; quote: Quote | null }>();

/** Forgets every cached quote (tests start from nothing). */
export function clearQuotes(): void {
  cache.clear();
}

/** The market prefix of a six-digit code: Shanghai ("1.") for 6xxxxx and 9xxxxx, else Shenzhen ("0."). */
export function secid(code: string): string {
  return (code.startsWith("6") || code.startsWith("9") ? "1." : "0.") + code;
}

/** The quote of a six-digit code; null for any other ticker, a failed request or an answer without one. */
export async function fetchQuote(code: string, now: number = Date.now()): Promise<Quote | null> {
  if (!/^\d{6}$/.test(code)) return null;
  const known = cache.get(code);
  if (known && now - known.at < TTL_MS) return known.quote;
  let quote: Quote | null = null;
  try {
    const params = new URLSearchParams({ secid: secid(code), fields: "f43,f58,f170" });
    const res = await fetch(`${HOSTS.eastmoney}/api/qt/stock/get?${params}`);
    const body = (await res.json()) as { data?: { f43?: unknown; f58?: unknown; f170?: unknown } | null };
    const d = body?.data;
    if (d && typeof d.f43 === "number" && typeof d.f58 === "string")
      quote = { name: d.f58, price: d.f43 / 100, pct: (typeof d.f170 === "number" ? d.f170 : 0) / 100 };
  } catch {
    quote = null;
  }
  cache.set(code, { at: now, quote });
  return quote;
}
