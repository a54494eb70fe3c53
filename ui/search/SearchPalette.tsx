import { useEffect, useRef, useState } from "react";
import { convertFileSrc, errorText, invoke } from "../kit/bridge";
import type { LibraryItem, SearchResult } from "../kit/commands";
import { SearchIcon } from "../kit/icons";
import { categoryLook } from "../library/categories";
import { ShotDetail } from "../library/LibraryView";
import type { ClusterRecord } from "../shell/hosted";
import { useClusters } from "../taxonomy/store";

export const SEARCH_DELAY_MS = 200;
export const SEARCH_LIMIT = 30;

/** "{emoji} {label}" of an enabled cluster, else the bare id. */
export function categoryText(category: string | null, enabled: readonly ClusterRecord[]): string {
  if (category === null) return "";
  const c = enabled.find((e) => e.key === category);
  return c ? `${c.emoji} ${c.label}` : category;
}

function ResultRow({ hit, enabled, onPick }: { hit: SearchResult; enabled: readonly ClusterRecord[]; onPick: () => void }) {
  const meta = [categoryText(hit.category, enabled), hit.added_at ? `· ${hit.added_at}` : ""].filter(Boolean).join(" ");
  return (
    <li>
      <button
        type="button"
        onClick={onPick}
        className="flex w-full items-center gap-3 rounded-xl px-3 py-2 text-left hover:bg-surface-dim"
      >
        {hit.thumb_path ? (
          <img src={convertFileSrc(hit.thumb_path)} alt="" loading="lazy" className="h-12 w-12 shrink-0 rounded-lg object-cover" />
        ) : (
          <div className="h-12 w-12 shrink-0 rounded-lg bg-pebble" data-testid="no-thumb" />
        )}
        <div className="min-w-0 flex-1">
          <div className="line-clamp-2 break-words text-[13px] leading-snug text-ink">{hit.caption}</div>
          <div className="mt-0.5 truncate text-[11px] text-ink-muted">{meta}</div>
        </div>
      </button>
    </li>
  );
}

export function SearchPalette({ onClose }: { onClose: () => void }) {
  const enabled = useClusters();
  const [text, setText] = useState("");
  const [results, setResults] = useState<SearchResult[]>([]);
  const [searching, setSearching] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Only the answer to the latest input is shown; earlier ones may arrive later.
  const latest = useRef(0);

  useEffect(
    () => () => {
      clearTimeout(timer.current);
      latest.current++;
    },
    [],
  );

  const onChange = (value: string) => {
    setText(value);
    clearTimeout(timer.current);
    const seq = ++latest.current;
    const query = value.trim();
    if (query === "") {
      setResults([]);
      setSearching(false);
      return;
    }
    setSearching(true);
    timer.current = setTimeout(() => {
      invoke("search_screenshots", { query, limit: SEARCH_LIMIT }).then(
        (hits) => {
          if (seq !== latest.current) return;
          setResults(Array.isArray(hits) ? hits : []);
          setSearching(false);
        },
        (e) => {
          console.error("[search]", errorText(e));
          if (seq === latest.current) setSearching(false);
        },
      );
    }, SEARCH_DELAY_MS);
  };

  // The desktop's image viewer shows the chosen screenshot; where it cannot
  // (no viewer, no image), the app's own large view does.
  const [large, setLarge] = useState<LibraryItem | null>(null);
  const [opening, setOpening] = useState(false);
  const pick = (hit: SearchResult) => {
    const inApp = () =>
      setLarge({
        uuid: hit.uuid,
        category: hit.category ?? "",
        ts: hit.added_at ?? "",
        caption: hit.caption,
        thumb_path: hit.thumb_path,
        vault_file: null,
        obsidian_uri: null,
      });
    if (!hit.thumb_path) {
      inApp();
      return;
    }
    setOpening(true);
    invoke("open_app", { name: "Preview", path: hit.thumb_path }).then(onClose, (e) => {
      console.error("[open_app]", errorText(e));
      setOpening(false);
      inApp();
    });
  };

  if (large) return <ShotDetail row={large} look={categoryLook(large.category, enabled)} onClose={onClose} />;
  if (opening) return null;

  let message: string | null = null;
  if (text.trim() === "") message = "输入关键词搜索 · 例:键盘 / 陶瓷 / WWDC / agent";
  else if (results.length === 0) message = searching ? "搜索中…" : "没找到";

  return (
    <div
      className="fixed inset-0 z-[300] flex items-start justify-center bg-ink/30 pt-[12vh] backdrop-blur-sm"
      onClick={onClose}
      data-testid="search-backdrop"
    >
      <div
        role="dialog"
        aria-label="搜全部截图"
        onClick={(e) => e.stopPropagation()}
        className="flex max-h-[70vh] w-[560px] max-w-[calc(100vw-48px)] flex-col overflow-hidden rounded-2xl bg-white shadow-soft-lg"
      >
        <div className="flex shrink-0 items-center gap-2.5 border-b border-pebble px-4 py-3">
          <SearchIcon className="h-4 w-4 shrink-0 text-ink-muted" />
          <input
            autoFocus
            value={text}
            onChange={(e) => onChange(e.target.value)}
            placeholder="搜全部截图的 caption · 跨时间维度"
            className="min-w-0 flex-1 bg-transparent text-[14px] text-ink outline-none placeholder:text-ink-muted"
          />
          <span className="shrink-0 text-[11px] text-ink-muted">Esc 关闭</span>
        </div>
        {message !== null ? (
          <div className="px-4 py-8 text-center text-[12px] text-ink-muted" role="status">
            {message}
          </div>
        ) : (
          <ul className="min-h-0 flex-1 overflow-y-auto p-2">
            {results.map((hit) => (
              <ResultRow key={hit.uuid} hit={hit} enabled={enabled} onPick={() => pick(hit)} />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
