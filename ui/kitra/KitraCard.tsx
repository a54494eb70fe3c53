import { useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { RecipeCard } from "../kit/commands";
import { usePoll } from "../kit/usePoll";

const POLL_MS = 300_000;

// The answer is the recipe web app's own body, so nothing in it is trusted to
// have the documented shape: anything but a list of objects shows no rows.
export function recipeRows(answer: unknown): RecipeCard[] {
  const cards = answer && typeof answer === "object" ? (answer as { cards?: unknown }).cards : undefined;
  return Array.isArray(cards) ? cards.filter((c): c is RecipeCard => !!c && typeof c === "object") : [];
}

const text = (v: unknown): string => (typeof v === "string" || typeof v === "number" ? String(v) : "");

export function recipeMeta(card: RecipeCard): string {
  const cuisine = text(card.cuisine);
  return text(card.totalMinutes) + " 分钟" + (cuisine ? " · " + cuisine : "");
}

function openKitra() {
  invoke("open_kitra").catch((e) => console.error("[kitra]", errorText(e)));
}

export function KitraCard() {
  const [cards, setCards] = useState<RecipeCard[] | null>(null);

  // Overlapping calls are not guarded: the answer that arrives last wins.
  usePoll(() => {
    invoke("get_recipe_cards").then(
      (answer) => setCards(recipeRows(answer)),
      () => setCards(null),
    );
  }, POLL_MS);

  return (
    <div
      role="button"
      tabIndex={0}
      title="打开Vesk厨"
      onClick={openKitra}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          openKitra();
        }
      }}
      className="glass-frost group flex h-full w-full cursor-pointer flex-col rounded-3xl p-4 transition-transform duration-200 hover:-translate-y-0.5"
    >
      <div className="flex shrink-0 items-center gap-2.5">
        <div
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-[10px] text-[16px]"
          style={{ background: "linear-gradient(135deg, var(--color-peach), var(--color-butter))" }}
        >
          🍳
        </div>
        <div className="min-w-0 flex-1 leading-tight">
          <div className="text-[9.5px] font-semibold uppercase tracking-wider text-ink-muted">app</div>
          <div className="text-[14px] font-semibold text-ink">Vesk厨</div>
        </div>
        <span className="shrink-0 text-[11px] text-ink-muted group-hover:text-ink">智能厨房 →</span>
      </div>

      {cards && cards.length > 0 ? (
        <ul className="mt-2.5 min-h-0 flex-1 space-y-1.5 overflow-y-auto" data-testid="recipe-rows">
          {cards.map((c) => (
            <li key={text(c.messageId) + "\u0000" + text(c.title)} className="flex items-center gap-2.5">
              {typeof c.coverImageUrl === "string" && c.coverImageUrl !== "" ? (
                <img src={c.coverImageUrl} alt="" className="h-8 w-8 shrink-0 rounded-lg object-cover" />
              ) : (
                <div className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg bg-butter text-[15px]">🥘</div>
              )}
              <div className="min-w-0 flex-1">
                <div className="truncate text-[12.5px] font-medium text-ink">{text(c.title)}</div>
                <div className="text-[11px] text-ink-muted">{recipeMeta(c)}</div>
              </div>
            </li>
          ))}
        </ul>
      ) : (
        <div className="mt-2.5 text-[12px] leading-relaxed text-ink-soft" data-testid="recipe-placeholder">
          聊你想吃的 → AI 出菜谱
          <br />→ 自动沉淀食物笔记
        </div>
      )}
    </div>
  );
}
