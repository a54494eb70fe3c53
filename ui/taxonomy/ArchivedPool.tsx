import type { ClusterInfo } from "../kit/commands";
import { builtinTag } from "./clusters";

/** The small "✕" at the top right of a chip or pill, shown while the pointer is over it. */
export function CornerCross({ title, disabled, onClick }: { title: string; disabled: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      title={title}
      disabled={disabled}
      onClick={onClick}
      className="absolute -right-1 -top-1 flex h-4 w-4 items-center justify-center rounded-full bg-ink/70 text-[9px] text-white opacity-0 transition-opacity group-hover:opacity-100 focus:opacity-100 disabled:opacity-0"
    >
      ✕
    </button>
  );
}

/** The archived clusters as pills: pressing one restores it; a custom one can also be deleted. */
export function ArchivedPool({
  clusters,
  title,
  disabled,
  onRestore,
  onDelete,
}: {
  clusters: ClusterInfo[];
  title?: string;
  disabled: boolean;
  onRestore: (c: ClusterInfo) => void;
  onDelete: (c: ClusterInfo) => void;
}) {
  const archived = clusters.filter((c) => !c.enabled);
  if (archived.length === 0) return null;
  return (
    <div className="mt-3 border-t border-ink/10 pt-3" data-testid="archived-pool">
      {title !== undefined && <div className="mb-2 text-[11px] text-ink-muted">{title}</div>}
      <div className="flex flex-wrap gap-1.5">
        {archived.map((c) => {
          const tag = builtinTag(c);
          return (
            <span key={c.id} className="group relative inline-flex" data-testid={`archived-${c.id}`}>
              <button
                type="button"
                title="恢复"
                disabled={disabled}
                onClick={() => onRestore(c)}
                className="inline-flex items-center gap-1 rounded-full border border-dashed border-ink/15 px-2.5 py-1 text-[11.5px] text-ink-muted transition-colors hover:border-ink/30 hover:text-ink disabled:opacity-50"
              >
                <span className="opacity-50 grayscale">{c.emoji}</span>
                <span>{c.label}</span>
                {tag !== undefined && <span className="text-[9.5px] uppercase tracking-wide text-ink-muted/80">{tag}</span>}
              </button>
              {!c.builtin && <CornerCross title="彻底删除" disabled={disabled} onClick={() => onDelete(c)} />}
            </span>
          );
        })}
      </div>
    </div>
  );
}
