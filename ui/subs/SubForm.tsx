import { useState, type ReactNode } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { Subscription, SubscriptionView } from "../kit/commands";
import { CATEGORIES, CURRENCIES, CYCLES } from "./model";

const STATUSES: [string, string][] = [
  ["active", "使用中"],
  ["paused", "已暂停"],
  ["canceled", "已取消"],
];

const orNull = (v: string): string | null => (v === "" ? null : v);
/** A count or amount that is not a number, or is 0, means "none". */
function positiveOrNull(v: string): number | null {
  const n = parseFloat(v);
  return Number.isFinite(n) && n !== 0 ? n : null;
}

const inputClass =
  "w-full rounded-lg border border-pebble bg-surface px-2.5 py-1.5 text-[13px] text-ink outline-none focus:border-accent";

function Labelled({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex min-w-0 flex-1 flex-col gap-1 text-[11.5px] text-ink-soft">
      {label}
      {children}
    </label>
  );
}

export function SubForm({
  initial,
  onCancel,
  onSaved,
}: {
  initial: Subscription;
  onCancel: () => void;
  onSaved: (saved: SubscriptionView) => void;
}) {
  const [sub, setSub] = useState<Subscription>(initial);
  const [price, setPrice] = useState(initial.price ? String(initial.price) : "");
  const [renew, setRenew] = useState(initial.renew_price != null ? String(initial.renew_price) : "");
  const [cycleDays, setCycleDays] = useState(initial.cycle_days != null ? String(initial.cycle_days) : "");
  const [billingDay, setBillingDay] = useState(initial.billing_day != null ? String(initial.billing_day) : "");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const editing = initial.uuid !== "";
  const set = (patch: Partial<Subscription>) => setSub((s) => ({ ...s, ...patch }));

  const save = () => {
    if (sub.name.trim() === "") {
      setError("请填写服务名");
      return;
    }
    const p = parseFloat(price);
    const whole: Subscription = {
      ...sub,
      price: Number.isFinite(p) ? p : 0,
      renew_price: positiveOrNull(renew),
      cycle_days: positiveOrNull(cycleDays),
      billing_day: positiveOrNull(billingDay),
    };
    setSaving(true);
    setError(null);
    (editing ? invoke("update_subscription", { sub: whole }) : invoke("add_subscription", { sub: whole })).then(
      (saved) => onSaved(saved),
      (e) => {
        setError(errorText(e));
        setSaving(false);
      },
    );
  };

  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/30" onMouseDown={onCancel}>
      <div
        role="dialog"
        className="max-h-[90vh] w-[480px] overflow-y-auto rounded-2xl bg-surface p-5 shadow-soft-lg"
        onMouseDown={(e) => e.stopPropagation()}
      >
        <div className="mb-3 text-[16px] font-semibold text-ink">{editing ? "编辑订阅" : "添加订阅"}</div>
        <div className="flex flex-col gap-3">
          <Labelled label="服务名 *">
            <input
              autoFocus
              className={inputClass}
              placeholder="Netflix / ChatGPT / 爱奇艺…"
              value={sub.name}
              onChange={(e) => set({ name: e.target.value })}
            />
          </Labelled>
          <div className="flex gap-3">
            <Labelled label="账户">
              <input className={inputClass} placeholder="邮箱/手机号/别名" value={sub.account ?? ""} onChange={(e) => set({ account: orNull(e.target.value) })} />
            </Labelled>
            <Labelled label="套餐">
              <input className={inputClass} placeholder="高级 4K / Pro" value={sub.plan ?? ""} onChange={(e) => set({ plan: orNull(e.target.value) })} />
            </Labelled>
          </div>
          <div className="flex gap-3">
            <Labelled label="价格">
              <input className={inputClass} type="number" step="0.01" value={price} onChange={(e) => setPrice(e.target.value)} />
            </Labelled>
            <Labelled label="货币">
              <select className={inputClass} value={sub.currency} onChange={(e) => set({ currency: e.target.value })}>
                {CURRENCIES.map((c) => (
                  <option key={c} value={c}>
                    {c}
                  </option>
                ))}
              </select>
            </Labelled>
            <Labelled label="周期">
              <select className={inputClass} value={sub.cycle} onChange={(e) => set({ cycle: e.target.value })}>
                {CYCLES.map(([k, label]) => (
                  <option key={k} value={k}>
                    {label}
                  </option>
                ))}
              </select>
            </Labelled>
          </div>
          {sub.cycle === "custom" && (
            <Labelled label="周期天数">
              <input className={inputClass} type="number" placeholder="每多少天扣一次" value={cycleDays} onChange={(e) => setCycleDays(e.target.value)} />
            </Labelled>
          )}
          <div className="flex gap-3">
            <Labelled label="每月扣费日">
              <input className={inputClass} type="number" min={1} max={31} placeholder="1–31" value={billingDay} onChange={(e) => setBillingDay(e.target.value)} />
            </Labelled>
            <Labelled label="首次扣费日">
              <input className={inputClass} type="date" value={sub.first_billed ?? ""} onChange={(e) => set({ first_billed: orNull(e.target.value) })} />
            </Labelled>
          </div>
          <div className="flex gap-3">
            <Labelled label="分类">
              <select className={inputClass} value={sub.category ?? ""} onChange={(e) => set({ category: orNull(e.target.value) })}>
                <option value="">未分类</option>
                {CATEGORIES.map((c) => (
                  <option key={c} value={c}>
                    {c}
                  </option>
                ))}
              </select>
            </Labelled>
            <Labelled label="支付方式">
              <input className={inputClass} placeholder="微信/支付宝/Apple" value={sub.payment_method ?? ""} onChange={(e) => set({ payment_method: orNull(e.target.value) })} />
            </Labelled>
          </div>
          <div className="flex gap-3">
            <Labelled label="优惠/试用到期日">
              <input className={inputClass} type="date" value={sub.trial_end ?? ""} onChange={(e) => set({ trial_end: orNull(e.target.value) })} />
            </Labelled>
            <Labelled label="到期后价格">
              <input className={inputClass} type="number" step="0.01" placeholder="续订涨价填这里" value={renew} onChange={(e) => setRenew(e.target.value)} />
            </Labelled>
          </div>
          {editing && (
            <Labelled label="状态">
              <select className={inputClass} value={sub.status} onChange={(e) => set({ status: e.target.value })}>
                {STATUSES.map(([k, label]) => (
                  <option key={k} value={k}>
                    {label}
                  </option>
                ))}
              </select>
            </Labelled>
          )}
          <Labelled label="备注">
            <textarea className={inputClass} rows={2} value={sub.note ?? ""} onChange={(e) => set({ note: orNull(e.target.value) })} />
          </Labelled>
        </div>
        {error && <div className="mt-3 text-[12px] text-danger">{error}</div>}
        <div className="mt-4 flex justify-end gap-2">
          <button onClick={onCancel} className="rounded-lg px-3 py-1.5 text-[13px] text-ink-soft hover:bg-surface-dim">
            取消
          </button>
          <button
            onClick={save}
            disabled={saving}
            className="rounded-lg bg-accent px-4 py-1.5 text-[13px] text-white hover:bg-accent-hover disabled:opacity-50"
          >
            {saving ? "保存中…" : editing ? "保存" : "添加"}
          </button>
        </div>
      </div>
    </div>
  );
}
