import type { ProviderPickerProps } from "../shell/hosted";
import { choosePreset, selectedPresetId } from "./slots";
import { CUSTOM_PRESET } from "./vendors";

const INPUT =
  "min-w-0 flex-1 rounded-lg bg-pebble/30 px-2.5 py-1.5 font-mono text-[11.5px] text-ink outline-none placeholder:text-ink-muted focus:ring-2 focus:ring-ink/15";

const CUSTOM_FIELDS = [
  ["base_url", "base_url(…/v1)"],
  ["model", "model"],
] as const;

/**
 * One engine slot: its label and one chip per preset. The row spans a whole
 * line of a two-column grid whose first column is 52 px wide, and lays out
 * the same on its own.
 */
export function ProviderPicker({ label, value, other, presets, onChange }: ProviderPickerProps) {
  const selected = selectedPresetId(value, presets);
  return (
    <div className="col-span-full grid grid-cols-[52px_1fr] items-start gap-x-2">
      <div className="pt-1 text-[12px] text-ink-soft">{label}</div>
      <div className="flex min-w-0 flex-col gap-2">
        <div className="flex flex-wrap gap-1.5" role="group" aria-label={label}>
          {presets.map((p) => {
            const on = p.id === selected;
            return (
              <button
                key={p.id}
                type="button"
                title={p.tooltip}
                aria-pressed={on}
                onClick={() => onChange(choosePreset(p, presets, value, other))}
                className={`rounded-full px-2.5 py-1 text-[11.5px] ${on ? "bg-ink text-white" : "bg-surface-dim text-ink-soft hover:bg-pebble"}`}
              >
                {p.name}
              </button>
            );
          })}
        </div>
        {selected === CUSTOM_PRESET && (
          <div className="flex gap-1.5">
            {CUSTOM_FIELDS.map(([field, placeholder]) => (
              <input
                key={field}
                className={INPUT}
                value={value[field]}
                placeholder={placeholder}
                spellCheck={false}
                onChange={(e) => onChange({ ...value, [field]: e.target.value.trim() })}
              />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
