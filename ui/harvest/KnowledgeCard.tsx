import { openExternal } from "../kit/opener";
import { CardFrame, useHarvestList } from "./parts";
import type { HarvestKnowledge } from "./types";

export function KnowledgeCard() {
  const { items, load, clear } = useHarvestList<HarvestKnowledge>("knowledge");
  return (
    <CardFrame title="知识沉淀" items={items} onCleared={clear} onUndo={load}>
      <div className="flex flex-col">
        {items?.map((k) => (
          <button
            key={k.uuid}
            type="button"
            className="flex w-full flex-col rounded-xl px-2 py-1.5 text-left hover:bg-white/60"
            onClick={() => k.obsidian_uri && void openExternal(k.obsidian_uri).catch(() => {})}
            data-testid="knowledge-row"
          >
            <span className="text-[11px] text-ink-muted">📚 知识</span>
            <span className="line-clamp-2 text-[12px] text-ink">{k.caption}</span>
          </button>
        ))}
      </div>
    </CardFrame>
  );
}
