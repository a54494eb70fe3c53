import { useEffect, useState } from "react";
import { convertFileSrc, errorText, invoke } from "../kit/bridge";
import { GfmMarkdown } from "../kit/gfm";
import { openExternal } from "../kit/opener";
import type { ResearchDocViewProps } from "../shell/hosted";
import { documentBody, obsidianPathUrl } from "./model";
import "./research.css";

const HEAD_BTN = "rounded-full bg-pebble/70 px-3 py-1 text-[12px] text-ink-soft hover:bg-pebble hover:text-ink";

/** A finished research document of the vault, beside its screenshot. */
export function ResearchDocView({ filePath, title, imagePath, onClose }: ResearchDocViewProps) {
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [fullText, setFullText] = useState(false);

  useEffect(() => {
    let live = true;
    setText(null);
    setError(null);
    invoke("read_research_doc", { filePath }).then(
      (t) => live && setText(t),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [filePath]);

  const twoColumns = !!imagePath && !fullText;
  return (
    <div
      className="fixed inset-0 z-[260] flex items-center justify-center bg-ink/35 backdrop-blur-[6px]"
      data-testid="research-doc-backdrop"
      onClick={onClose}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-testid="research-doc"
        className={`flex max-h-[88vh] flex-col overflow-hidden rounded-3xl bg-surface shadow-soft-lg ${
          twoColumns ? "w-[min(1100px,94vw)]" : "w-[min(760px,94vw)]"
        }`}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="flex shrink-0 items-center gap-3 border-b border-pebble px-5 py-3">
          <div className="min-w-0 flex-1">
            <div className="text-[11px] text-ok">
              <span>✓</span> <span>研究成果</span>
            </div>
            <div className="truncate text-[15px] font-semibold text-ink" title={title}>
              {title}
            </div>
          </div>
          {imagePath && (
            <button
              type="button"
              className={HEAD_BTN}
              title={fullText ? "回到图文并排" : "隐藏图片,只看成文"}
              onClick={() => setFullText((f) => !f)}
            >
              {fullText ? "← 返回图文" : "⛶ 全屏成文"}
            </button>
          )}
          <button
            type="button"
            className={HEAD_BTN}
            title="在 Obsidian 里打开"
            onClick={() => void openExternal(obsidianPathUrl(filePath)).catch(() => {})}
          >
            Obsidian ↗
          </button>
          <button type="button" className="px-1 text-[15px] text-ink-muted hover:text-ink" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className={`flex min-h-0 flex-1 ${twoColumns ? "flex-row" : "flex-col"}`}>
          {twoColumns && (
            <div className="flex w-[40%] shrink-0 items-start justify-center overflow-auto bg-surface-dim p-4">
              <img src={convertFileSrc(imagePath)} alt="" className="max-h-[78vh] max-w-full rounded-xl object-contain" />
            </div>
          )}
          <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4 select-text" data-testid="research-doc-body">
            {error !== null ? (
              <div className="text-[13px] text-danger">读不到文档:{error}</div>
            ) : text === null ? (
              <div className="text-[13px] text-ink-muted">加载中…</div>
            ) : (
              <GfmMarkdown text={documentBody(text)} className="vesk-gfm-light text-[14px] text-ink-soft" />
            )}
          </div>
        </div>
      </div>
    </div>
  );
}
