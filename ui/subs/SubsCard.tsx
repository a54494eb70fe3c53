import { useEffect, useState } from "react";
import { invoke } from "../kit/bridge";
import type { SubscriptionView } from "../kit/commands";
import { AddDialog } from "./AddDialog";
import {
  BADGE_CLASS,
  cycleLabel,
  daysBadge,
  isActive,
  monthlyTotal,
  nearestDue,
  priceText,
  roundHalfUp,
  useFxRates,
  useSubscriptionList,
} from "./model";

/** Active subscriptions by their nearest due, those without one last, ties in list order. */
export function cardRows(list: SubscriptionView[]): SubscriptionView[] {
  return list
    .filter(isActive)
    .map((s, i) => ({ s, i, due: nearestDue(s) }))
    .sort((a, b) => {
      const da = a.due ? a.due.days : Infinity;
      const db = b.due ? b.due.days : Infinity;
      return da === db ? a.i - b.i : da - db;
    })
    .map((r) => r.s);
}

export function SubsCard({ onOpenPage }: { onOpenPage: () => void }) {
  const { list, problem, load } = useSubscriptionList();
  const [adding, setAdding] = useState(false);
  const rates = useFxRates();

  useEffect(() => {
    load();
    invoke("notify_due_subscriptions").catch(() => {});
  }, []);

  const active = list.filter(isActive);
  const total = monthlyTotal(list, rates);
  const foreign = active.some((s) => s.currency !== "CNY");
  const rows = cardRows(list);

  return (
    <div className="glass-frost flex h-full w-full flex-col rounded-3xl p-4">
      <div className="flex shrink-0 items-center gap-2.5">
        <div
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-[10px] text-[16px]"
          style={{ background: "linear-gradient(135deg, var(--color-lilac), var(--color-sky))" }}
        >
          💳
        </div>
        <div className="min-w-0 flex-1 text-[14px] font-semibold text-ink">订阅</div>
        <button
          title="添加订阅"
          onClick={() => setAdding(true)}
          className="flex h-7 w-7 items-center justify-center rounded-full text-[16px] text-ink-soft hover:bg-surface-dim"
        >
          +
        </button>
      </div>

      <button title="查看订阅管理" onClick={onOpenPage} className="mt-2 shrink-0 text-left">
        <div className="text-[22px] font-semibold tabular-nums text-ink">
          {priceText(roundHalfUp(total), "CNY")}
          <span className="text-[12px] font-normal text-ink-muted">/月</span>
        </div>
        <div className="text-[11px] text-ink-muted" data-testid="subs-summary">
          {"年 " + priceText(roundHalfUp(total * 12), "CNY") + " · " + active.length + " 个订阅" + (foreign ? " · 含外币已折 CNY" : "")}
        </div>
      </button>

      {problem && (
        <div role="alert" className="mt-2 shrink-0 rounded-lg bg-danger/10 px-2 py-1 text-[11px] text-danger select-text">
          {problem}
        </div>
      )}
      {list.length === 0 && !problem ? (
        <button
          onClick={() => setAdding(true)}
          className="mt-3 flex flex-1 flex-col items-center justify-center gap-1 rounded-2xl border border-dashed border-pebble text-ink-soft hover:bg-surface-dim"
        >
          <span className="text-[26px]">＋</span>
          <span className="text-[12px]">添加第一个订阅</span>
        </button>
      ) : (
        <div role="button" tabIndex={0} onClick={onOpenPage} className="mt-3 min-h-0 flex-1 cursor-pointer overflow-hidden">
          <div className="mb-1 text-[10.5px] font-semibold text-ink-muted">{"全部订阅 · " + active.length}</div>
          {rows.length === 0 ? (
            <div className="py-3 text-center text-[12px] text-ink-muted">无使用中的订阅</div>
          ) : (
            rows.map((s, i) => <CardRow key={i} s={s} />)
          )}
        </div>
      )}

      <div className="mt-2 flex shrink-0 justify-between text-[12px]">
        <button onClick={() => setAdding(true)} className="text-accent hover:text-accent-hover">
          + 添加
        </button>
        <button onClick={onOpenPage} className="text-ink-soft hover:text-ink">
          管理
        </button>
      </div>

      {adding && (
        <AddDialog
          onClose={() => setAdding(false)}
          onSaved={() => {
            load();
            setAdding(false);
          }}
        />
      )}
    </div>
  );
}

function CardRow({ s }: { s: SubscriptionView }) {
  const due = nearestDue(s);
  const badge = due ? daysBadge(due.days) : null;
  const line =
    (due?.kind === "trial" ? "试用/优惠到期" : priceText(s.price, s.currency) + " · " + cycleLabel(s.cycle)) +
    (s.account != null ? " · " + s.account : "");
  return (
    <div className="flex items-center gap-2 border-b border-pebble/60 py-1.5 last:border-0" data-testid="subs-row">
      <div className="min-w-0 flex-1">
        <div className="truncate text-[12.5px] font-medium text-ink">{s.name}</div>
        <div className="truncate text-[10.5px] text-ink-muted">{line}</div>
      </div>
      {badge ? (
        <span className={`shrink-0 rounded-full px-2 py-0.5 text-[10.5px] ${BADGE_CLASS[badge.tone]}`}>{badge.text}</span>
      ) : s.next_billing ? (
        <span className="shrink-0 text-[10.5px] tabular-nums text-ink-muted">{s.next_billing.slice(5)}</span>
      ) : null}
    </div>
  );
}
