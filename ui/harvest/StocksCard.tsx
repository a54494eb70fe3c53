import { useEffect, useState } from "react";
import { openExternal } from "../kit/opener";
import { firstChars, pages } from "./lookups";
import { CardFrame, useHarvestList } from "./parts";
import { fetchQuote, type Quote } from "./quote";
import type { HarvestStock } from "./types";

function useQuote(ticker: string | null): Quote | null {
  const [quote, setQuote] = useState<Quote | null>(null);
  useEffect(() => {
    let live = true;
    setQuote(null);
    if (ticker)
      void fetchQuote(ticker).then((q) => {
        if (live) setQuote(q);
      });
    return () => {
      live = false;
    };
  }, [ticker]);
  return quote;
}

function StockRow({ item }: { item: HarvestStock }) {
  const quote = useQuote(item.ticker);
  const up = (quote?.pct ?? 0) >= 0;
  return (
    <button
      type="button"
      className="flex w-full flex-col rounded-xl px-2 py-1.5 text-left hover:bg-white/60"
      onClick={() => void openExternal(pages.xueqiu(item.ticker ?? firstChars(item.caption, 8))).catch(() => {})}
      data-testid="stock-row"
    >
      <span className="flex items-center gap-1.5 text-[12px]">
        <span className="text-ink-muted">💹 投研</span>
        {quote && <span className="font-medium text-ink">{quote.name}</span>}
        {item.ticker && <span className="rounded bg-pebble px-1 text-[10.5px] tabular-nums text-ink-soft">{item.ticker}</span>}
        {quote && (
          <span className="ml-auto tabular-nums" data-testid="stock-quote">
            {quote.price.toFixed(2)}{" "}
            <span className={up ? "text-[#c8473b]" : "text-[#2f8a5b]"}>
              {up ? "▲" : "▼"}
              {Math.abs(quote.pct).toFixed(2)}%
            </span>
          </span>
        )}
      </span>
      <span className="line-clamp-2 text-[12px] text-ink">{item.caption}</span>
    </button>
  );
}

export function StocksCard() {
  const { items, load, clear } = useHarvestList<HarvestStock>("stocks");
  return (
    <CardFrame title="投研关注" items={items} onCleared={clear} onUndo={load}>
      <div className="flex flex-col">{items?.map((s) => <StockRow key={s.uuid} item={s} />)}</div>
    </CardFrame>
  );
}
