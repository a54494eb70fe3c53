import { useState } from "react";
import { Checkbox } from "../kit/form";
import { usePhotosAccess } from "./access";

const ASK_BUTTON =
  "shrink-0 rounded-full bg-ink px-3 py-1 text-[11px] font-medium text-white disabled:bg-surface-dim disabled:text-ink-muted";

function AccessRow() {
  const a = usePhotosAccess();
  return (
    <div className="ml-5 flex flex-wrap items-center gap-2" data-testid="photos-access-row">
      <span
        className={`rounded-full px-2.5 py-0.5 text-[11px] select-text ${a.ok ? "bg-mint text-ok" : "bg-surface-dim text-ink-muted"}`}
        data-ok={a.ok}
      >
        {a.label}
      </span>
      {a.canAsk && (
        <button type="button" className={ASK_BUTTON} disabled={a.asking} onClick={() => void a.request()}>
          {a.asking ? "等待系统授权…" : "连接照片图库"}
        </button>
      )}
      {a.hint !== null && <span className="text-[10.5px] text-ink-soft">{a.hint}</span>}
    </div>
  );
}

/** The Photos library as a screenshot source, on the settings' sources page. */
export function PhotosSource({ enabled, onChange }: { enabled: boolean; onChange: (enabled: boolean) => void }) {
  return (
    <div className="flex flex-col gap-1.5">
      <Checkbox checked={enabled} onChange={onChange} title="读「照片」图库里的截图" />
      {enabled && <AccessRow />}
      <div className="ml-5 text-[10px] text-ink-muted">只读取截屏,原图导出到本机缓存后处理;不需要「完全磁盘访问」</div>
    </div>
  );
}

/** The onboarding wizard's line under its Photos option. */
export function PhotosAccessInline() {
  const a = usePhotosAccess();
  if (a.ok) return <div className="text-[11px] text-ok">✓ 已授权,可以读到你的截图了</div>;
  if (a.loading) return <div className="text-[11px] text-ink-muted">{a.label}</div>;
  if (a.canAsk) {
    return (
      <button type="button" className={ASK_BUTTON} disabled={a.asking} onClick={() => void a.request()}>
        {a.asking ? "等待系统授权…" : "允许访问照片"}
      </button>
    );
  }
  return null;
}

/** The onboarding wizard's "?" badge on its Photos option when access is a problem. */
export function PhotosAccessBadge() {
  const a = usePhotosAccess();
  const [open, setOpen] = useState(false);
  if (a.ok || a.loading || a.canAsk) return null;
  return (
    <div className="relative">
      <button
        type="button"
        title={a.label}
        aria-label={a.label}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex h-5 w-5 items-center justify-center rounded-full bg-surface text-[11px] font-semibold text-ink-soft shadow-soft hover:text-ink"
      >
        ?
      </button>
      {open && (
        <div
          role="note"
          className="absolute top-full right-0 z-10 mt-1.5 w-60 rounded-xl bg-surface p-3 text-left shadow-soft-lg animate-fade-in"
        >
          <div className="text-[12px] font-medium text-danger select-text">{a.label}</div>
          {a.hint !== null && <div className="mt-1 text-[11px] leading-relaxed text-ink-soft">{a.hint}</div>}
        </div>
      )}
    </div>
  );
}
