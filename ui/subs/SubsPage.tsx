import { useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { Subscription, SubscriptionView } from "../kit/commands";
import { AddDialog } from "./AddDialog";
import { SubForm } from "./SubForm";
import {
  BADGE_CLASS,
  accountTotals,
  cycleLabel,
  daysBadge,
  groupByCategory,
  isActive,
  monthlyTotal,
  priceText,
  roundHalfUp,
  useFxRates,
  useSubscriptionList,
} from "./model";

export const CALENDAR_NOTE_MS = 4000;

const RRULES: Record<string, string> = {
  monthly: "FREQ=MONTHLY;INTERVAL=1",
  yearly: "FREQ=YEARLY;INTERVAL=1",
  quarterly: "FREQ=MONTHLY;INTERVAL=3",
  weekly: "FREQ=WEEKLY;INTERVAL=1",
  custom: "FREQ=DAILY;INTERVAL=30",
};
export const rruleOf = (cycle: string) => RRULES[cycle] ?? RRULES.monthly;

/** The stored record inside a view: the four computed keys dropped. */
function recordOf(v: SubscriptionView): Subscription {
  const { next_billing: _n, monthly_amount: _m, days_until: _d, trial_days_until: _t, ...sub } = v;
  return sub;
}

export function SubsPage({ onBack }: { onBack: () => void }) {
  const { list, setList, problem, setProblem, load } = useSubscriptionList();
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<Subscription | null>(null);
  const [note, setNote] = useState<string | null>(null);
  // A store that cannot be changed is named here too.
  const noteTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const rates = useFxRates();

  useEffect(() => {
    load();
    return () => clearTimeout(noteTimer.current);
  }, []);

  const showNote = (text: string) => {
    setNote(text);
    clearTimeout(noteTimer.current);
    noteTimer.current = setTimeout(() => setNote(null), CALENDAR_NOTE_MS);
  };

  const toCalendar = (s: SubscriptionView) => {
    if (!s.next_billing) return;
    invoke("add_subscription_to_calendar", {
      title: `${s.name} 扣费 ${priceText(s.price, s.currency)}`,
      startDate: s.next_billing,
      rrule: rruleOf(s.cycle),
    }).then(
      () => showNote(`已把「${s.name}」加入日历`),
      () => showNote("加入日历失败"),
    );
  };
  const toggle = (s: SubscriptionView) => {
    const sub = { ...recordOf(s), status: isActive(s) ? "paused" : "active" };
    invoke("update_subscription", { sub }).then(
      () => load(),
      (e) => {
        console.error("[update_subscription]", errorText(e));
        setProblem(errorText(e));
      },
    );
  };
  const remove = (s: SubscriptionView) => {
    setList((l) => l.filter((x) => x !== s));
    invoke("delete_subscription", { uuid: s.uuid }).catch((e) => {
      console.error("[delete_subscription]", errorText(e));
      setProblem(errorText(e));
      load();
    });
  };
  const saved = () => {
    load();
    setAdding(false);
    setEditing(null);
  };

  const active = list.filter(isActive);
  const total = monthlyTotal(list, rates);
  const accounts = accountTotals(list, rates);

  return (
    <div className="fixed inset-0 z-40 flex flex-col bg-canvas">
      <div data-vesk-drag-region className="flex shrink-0 items-center gap-3 border-b border-pebble px-5 py-3">
        <button title="返回 VeskOS" onClick={onBack} className="text-[22px] leading-none text-ink-soft hover:text-ink">
          ‹
        </button>
        <span className="text-[20px]">💳</span>
        <div className="flex-1">
          <div className="text-[16px] font-semibold text-ink">订阅</div>
          <div className="text-[11.5px] text-ink-muted">{`${list.length} 个 · 使用中 ${active.length}`}</div>
        </div>
        <button onClick={() => setAdding(true)} className="rounded-lg bg-accent px-3 py-1.5 text-[13px] text-white hover:bg-accent-hover">
          + 添加
        </button>
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto px-5 py-4">
        {problem && (
          <div role="alert" className="mb-3 rounded-xl bg-danger/10 px-3 py-2 text-[12px] text-danger select-text">
            {problem}
          </div>
        )}
        <div className="grid grid-cols-3 gap-3">
          <Tile label="月度总额">
            <div className="text-[22px] font-semibold tabular-nums text-ink">{priceText(roundHalfUp(total), "CNY")}</div>
          </Tile>
          <Tile label="年度总额">
            <div className="text-[22px] font-semibold tabular-nums text-ink">{priceText(roundHalfUp(total * 12), "CNY")}</div>
          </Tile>
          <Tile label="按账户 / 月">
            {accounts.length === 0 ? (
              <div className="text-[13px] text-ink-muted">—</div>
            ) : (
              accounts.map(([account, sum]) => (
                <div key={account} className="flex justify-between gap-2 text-[12px]" data-testid="account-line">
                  <span className="truncate text-ink-soft">{account}</span>
                  <span className="tabular-nums text-ink">{priceText(roundHalfUp(sum), "CNY")}</span>
                </div>
              ))
            )}
          </Tile>
        </div>

        {list.length === 0 && !problem ? (
          <div className="mt-16 flex flex-col items-center gap-2 text-ink-muted">
            <div className="text-[40px]">💳</div>
            <div className="text-[13px]">还没有订阅,点右上「+ 添加」开始</div>
          </div>
        ) : (
          groupByCategory(list).map(([category, items]) => (
            <section key={category} className="mt-5">
              <h3 className="mb-2 text-[12.5px] font-semibold text-ink-soft">
                {category} <span className="text-ink-muted">{items.length}</span>
              </h3>
              <div className="grid grid-cols-2 gap-3">
                {items.map((s, i) => (
                  <SubTile
                    key={s.uuid + i}
                    s={s}
                    onEdit={() => setEditing(recordOf(s))}
                    onCalendar={() => toCalendar(s)}
                    onToggle={() => toggle(s)}
                    onDelete={() => remove(s)}
                  />
                ))}
              </div>
            </section>
          ))
        )}
      </div>

      {note && (
        <div className="pointer-events-none fixed bottom-6 left-1/2 -translate-x-1/2 rounded-full bg-ink px-4 py-2 text-[12.5px] text-white shadow-soft">
          {note}
        </div>
      )}
      {adding && <AddDialog onClose={() => setAdding(false)} onSaved={saved} />}
      {editing && <SubForm initial={editing} onCancel={() => setEditing(null)} onSaved={saved} />}
    </div>
  );
}

function Tile({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="rounded-2xl bg-surface p-4 shadow-soft">
      <div className="mb-1 text-[11.5px] text-ink-muted">{label}</div>
      {children}
    </div>
  );
}

function SubTile(props: {
  s: SubscriptionView;
  onEdit: () => void;
  onCalendar: () => void;
  onToggle: () => void;
  onDelete: () => void;
}) {
  const { s } = props;
  const active = isActive(s);
  const badge = active ? daysBadge(s.days_until) : null;
  const details = [s.plan, s.account, s.payment_method].filter((x): x is string => x != null).join(" · ") || "—";
  const showTrial = s.trial_end != null || (s.renew_price != null && s.renew_price !== s.price);
  return (
    <div data-testid="sub-tile" className={`rounded-2xl bg-surface p-4 shadow-soft ${active ? "" : "opacity-50"}`}>
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1.5">
            <span className="truncate text-[14px] font-semibold text-ink">{s.name}</span>
            {s.status === "paused" && <span className="rounded bg-pebble px-1.5 text-[10.5px] text-ink-soft">暂停</span>}
            {s.status === "canceled" && <span className="rounded bg-pebble px-1.5 text-[10.5px] text-ink-soft">已取消</span>}
          </div>
          <div className="truncate text-[11.5px] text-ink-muted">{details}</div>
        </div>
        <div className="text-right">
          <div className="text-[14px] font-semibold tabular-nums text-ink">{priceText(s.price, s.currency)}</div>
          <div className="text-[11px] text-ink-muted">{cycleLabel(s.cycle)}</div>
        </div>
      </div>
      <div className="mt-2 flex items-center gap-2 text-[11.5px] text-ink-soft">
        <span>{s.next_billing ? "下次 " + s.next_billing : "扣费日未知"}</span>
        {badge && <span className={`rounded-full px-2 py-0.5 text-[10.5px] ${BADGE_CLASS[badge.tone]}`}>{badge.text}</span>}
      </div>
      {showTrial && (
        <div className="mt-1 text-[11.5px] text-warn">
          {s.trial_end != null &&
            "🎁 优惠/试用至 " +
              s.trial_end +
              (active && s.trial_days_until != null && s.trial_days_until >= 0 ? `(${s.trial_days_until} 天)` : "")}
          {s.trial_end != null && s.renew_price != null && " "}
          {s.renew_price != null && "续订 " + priceText(s.renew_price, s.currency) + (s.renew_price > s.price ? " ↑" : "")}
        </div>
      )}
      <div className="mt-3 flex gap-1.5 text-[12px]">
        <button onClick={props.onEdit} className="rounded-lg px-2 py-1 text-ink-soft hover:bg-surface-dim">
          编辑
        </button>
        <button
          onClick={props.onCalendar}
          disabled={!s.next_billing}
          title="加入日历(重复事件)"
          className="rounded-lg px-2 py-1 text-ink-soft hover:bg-surface-dim disabled:opacity-40"
        >
          日历
        </button>
        <button onClick={props.onToggle} className="rounded-lg px-2 py-1 text-ink-soft hover:bg-surface-dim">
          {active ? "暂停" : "恢复"}
        </button>
        <button onClick={props.onDelete} title="删除" className="ml-auto rounded-lg px-2 py-1 text-ink-muted hover:text-danger">
          ✕
        </button>
      </div>
    </div>
  );
}
