import type { InputHTMLAttributes, ReactNode } from "react";

export function Section({
  title,
  description,
  children,
}: {
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <section className="mb-6 last:mb-0">
      {title !== undefined && <h3 className="text-[12.5px] font-semibold text-ink">{title}</h3>}
      {description !== undefined && <p className="mb-3 text-[11px] text-ink-muted">{description}</p>}
      {title !== undefined && description === undefined && <div className="mb-3" />}
      <div className="flex flex-col gap-3">{children}</div>
    </section>
  );
}

export function Field({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children: ReactNode }) {
  return (
    <div>
      <div className="mb-1 text-[11px] text-ink-soft">{label}</div>
      {children}
      {hint !== undefined && <div className="mt-1 text-[10px] text-ink-muted">{hint}</div>}
    </div>
  );
}

export function TextInput({ className = "", ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  return (
    <input
      {...rest}
      className={`w-full rounded-xl bg-pebble/30 px-3 py-2 text-[12.5px] text-ink outline-none placeholder:text-ink-muted focus:ring-2 focus:ring-ink/15 ${className}`}
    />
  );
}

export function PathPicker({
  path,
  onPick,
  label = "更换…",
  disabled,
}: {
  path: string;
  onPick: () => void;
  label?: string;
  disabled?: boolean;
}) {
  return (
    <div className="flex items-center gap-2 rounded-xl bg-pebble/25 px-3 py-2">
      <span className="min-w-0 flex-1 truncate font-mono text-[11px] text-ink-soft select-text" title={path}>
        {path}
      </span>
      <button
        type="button"
        onClick={onPick}
        disabled={disabled}
        className="shrink-0 rounded-full bg-surface px-2.5 py-1 text-[11px] text-ink shadow-soft disabled:opacity-50"
      >
        {label}
      </button>
    </div>
  );
}

export function Checkbox({
  checked,
  onChange,
  title,
  note,
  disabled,
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  title: ReactNode;
  note?: ReactNode;
  disabled?: boolean;
}) {
  return (
    <label className={`flex items-start gap-2 ${disabled ? "opacity-50" : ""}`}>
      <input
        type="checkbox"
        className="mt-0.5 accent-ink"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span className="min-w-0">
        <span className="block text-[12.5px] text-ink">{title}</span>
        {note !== undefined && note !== null && note !== "" && (
          <span className="block text-[10px] text-ink-muted">{note}</span>
        )}
      </span>
    </label>
  );
}

/** One watched folder: its path, cut with an ellipsis (full path as tooltip), and a remove button. */
export function FolderRow({ path, onRemove }: { path: string; onRemove: () => void }) {
  return (
    <div className="flex items-center gap-2 rounded-xl bg-pebble/25 px-3 py-1.5" data-testid="watch-folder">
      <span className="min-w-0 flex-1 truncate font-mono text-[11px] text-ink-soft select-text" title={path}>
        {path}
      </span>
      <button
        type="button"
        aria-label={"移除 " + path}
        className="shrink-0 text-[11px] text-ink-muted hover:text-danger"
        onClick={onRemove}
      >
        ✕
      </button>
    </div>
  );
}
