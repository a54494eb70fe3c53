import { MUTED, UP, WARN, type StatusLine } from "./model";

const TONE: Record<StatusLine["tone"], string> = { warn: WARN, error: UP, muted: MUTED };

/** A column's status lines; `dark` for the research board card. */
export function StatusLines({ lines, dark = false }: { lines: StatusLine[]; dark?: boolean }) {
  return (
    <>
      {lines.map((l, i) => (
        <div
          key={i}
          className="mt-1 text-[12.5px] leading-snug"
          style={{ color: dark && l.tone === "warn" ? "#e9b45c" : dark && l.tone === "error" ? "#ff8a7d" : TONE[l.tone] }}
          title={l.title}
          data-testid="status-line"
        >
          {l.text}
        </div>
      ))}
    </>
  );
}
