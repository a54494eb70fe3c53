import { useEffect, useRef, useState } from "react";
import { convertFileSrc, errorText, invoke } from "../kit/bridge";
import type { ResearchContent } from "../kit/commands";
import { GfmMarkdown } from "../kit/gfm";
import { terminalPasteLabel } from "../kit/keys";
import { openExternal } from "../kit/opener";
import { usePaths } from "../kit/usePaths";
import type { TodoDetailDialogProps } from "../shell/hosted";
import { relativeDate } from "../todos/model";
import { MOVE_CHOICES, obsidianPathUrl, researchModel, suggestCategory, withoutFrontMatter, type Suggestion } from "./model";
import { TabPill } from "./ResearchPanel";
import { signalNeedKey } from "./signals";
import "./research.css";

type Tab = "basics" | "deep";

/** Writes text to the system clipboard; rejects when the page has none. */
export function copyText(text: string): Promise<void> {
  if (!navigator.clipboard) return Promise.reject(new Error("clipboard unavailable"));
  return navigator.clipboard.writeText(text);
}

const SECTION = "mt-4 text-[12px] font-semibold text-ink";
const LINK = "text-[12px] text-ink-muted underline-offset-2 hover:text-ink hover:underline";

/** One todo shot with its research, the user's note, the deep-chat seed and a better place for it. */
export function TodoDetailDialog({ item, source, onClose, onSaved, onReclassified }: TodoDetailDialogProps) {
  const saved = item.user_note ?? "";
  const [draft, setDraft] = useState(saved);
  const [editing, setEditing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [copying, setCopying] = useState(false);
  const [copied, setCopied] = useState(false);
  const [applying, setApplying] = useState<string | null>(null);
  const [content, setContent] = useState<ResearchContent | null>(null);
  const [tab, setTab] = useState<Tab>("basics");
  const [researching, setResearching] = useState(false);
  const [suggestion, setSuggestion] = useState<Suggestion | null>(() =>
    saved ? suggestCategory(saved, item.caption) : null,
  );
  const paths = usePaths();
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  useEffect(() => {
    let mine = true;
    setContent(null);
    invoke("get_research_content", { uuid: item.uuid }).then(
      (c) => {
        if (!mine) return;
        setContent(c);
        if (c.deep_content !== null) setTab("deep");
        else if (c.basics !== null) setTab("basics");
      },
      (e) => console.error("[get_research_content]", errorText(e)),
    );
    return () => {
      mine = false;
    };
  }, [item.uuid]);

  const dirty = draft !== saved;

  const runResearch = async () => {
    if (!item.thumb_path || researching) return;
    setResearching(true);
    const fail = (error: string) => {
      if (!signalNeedKey(error)) window.alert("研究失败:" + error);
    };
    try {
      const out = await invoke("research_one", { uuid: item.uuid, path: item.thumb_path, model: researchModel(), force: false });
      if (out.ok && out.markdown) {
        const basics = out.markdown;
        if (live.current) {
          setContent((c) => ({ ...(c ?? { deep_file_path: null, deep_title: null, deep_content: null }), basics }));
          setTab("basics");
        }
      } else if (out.error) {
        fail(out.error);
      }
    } catch (e) {
      console.error("[research_one]", errorText(e));
      fail(errorText(e));
    } finally {
      if (live.current) setResearching(false);
    }
  };

  const saveNote = async () => {
    setSaving(true);
    try {
      await invoke("save_user_note", { uuid: item.uuid, note: draft });
      onSaved(item.uuid, draft);
      if (live.current) setSuggestion(suggestCategory(draft, item.caption));
    } catch (e) {
      console.error("[save_user_note]", errorText(e));
    } finally {
      if (live.current) setSaving(false);
    }
  };

  const copySeed = async () => {
    if (dirty) await saveNote();
    setCopying(true);
    try {
      const text = await invoke("start_research", { uuid: item.uuid });
      await copyText(text);
      if (live.current) setCopied(true);
    } catch (e) {
      console.error("[start_research]", errorText(e));
      window.alert("拷贝失败:" + errorText(e));
    } finally {
      if (live.current) setCopying(false);
    }
  };

  const move = async (category: string) => {
    if (dirty) await saveNote();
    setApplying(category);
    try {
      await invoke("set_classify_category", { uuid: item.uuid, category });
      onReclassified(item.uuid, category);
      onClose();
    } catch (e) {
      console.error("[set_classify_category]", errorText(e));
      window.alert("改簇失败:" + errorText(e));
    } finally {
      if (live.current) setApplying(null);
    }
  };

  const vaultDir = paths?.vault_dir ?? "你的知识库目录";
  const hasPlan = content?.basics != null;
  const hasDeep = content?.deep_content != null;
  const when = relativeDate(item.added_at);

  const research = (() => {
    if (!content) return <div className="text-[12px] text-ink-muted">查本地缓存…</div>;
    if (content.basics === null && content.deep_content === null) {
      return (
        <div className="rounded-2xl bg-surface-dim px-4 py-4 text-center">
          <div className="text-[12.5px] text-ink-soft">这条 todo 还没跑研究助手</div>
          <button
            type="button"
            className="mt-2 rounded-full bg-ink px-4 py-1.5 text-[12.5px] font-medium text-white disabled:opacity-50"
            disabled={researching || !item.thumb_path}
            title={item.thumb_path ? "调 Haiku + WebSearch · ~30 秒 · 结果存 .plans/" : "原图缺失,无法跑研究助手"}
            onClick={() => void runResearch()}
          >
            {researching ? "正在研究…" : "🔍 跑基础研究"}
          </button>
          <div className="mt-1.5 text-[11px] text-ink-muted">或在 VeskShots 用「✨ 全部研究」批量跑</div>
        </div>
      );
    }
    return (
      <>
        <div className="mb-2 flex gap-1.5">
          <TabPill
            active={tab === "basics"}
            enabled={hasPlan}
            title={hasPlan ? "AI 独立跑的基础介绍(.plans)" : "还没生成,点 VeskShots 的「✨ 全部研究」"}
            onClick={() => setTab("basics")}
          >
            基础
          </TabPill>
          <TabPill
            active={tab === "deep"}
            enabled={hasDeep}
            title={hasDeep ? "跟 Claude 深聊产出的成文" : "还没成文,点下方「跟 Claude 开题」深聊"}
            onClick={() => setTab("deep")}
          >
            {"成文 " + (hasDeep ? "✓" : "")}
          </TabPill>
        </div>
        <div className="max-h-[40vh] overflow-y-auto rounded-2xl bg-surface-dim px-4 py-3 select-text" data-testid="todo-research-body">
          {tab === "basics" && content.basics !== null && (
            <GfmMarkdown text={withoutFrontMatter(content.basics)} className="vesk-gfm-light text-[13px] text-ink-soft" />
          )}
          {tab === "deep" && content.deep_content !== null && (
            <>
              {content.deep_title && <h2 className="mb-1 text-[15px] font-semibold text-ink">{content.deep_title}</h2>}
              <GfmMarkdown text={withoutFrontMatter(content.deep_content)} className="vesk-gfm-light text-[13px] text-ink-soft" />
              {content.deep_file_path && (
                <button
                  type="button"
                  className={`${LINK} mt-2`}
                  onClick={() => void openExternal(obsidianPathUrl(content.deep_file_path as string)).catch(() => {})}
                >
                  在 Obsidian 里打开 ↗
                </button>
              )}
            </>
          )}
        </div>
      </>
    );
  })();

  return (
    <div className="fixed inset-0 z-[240] flex items-center justify-center bg-ink/30 backdrop-blur-[6px]" data-testid="todo-detail-backdrop" onClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        data-testid="todo-detail"
        className={`flex max-h-[88vh] overflow-hidden rounded-3xl bg-surface shadow-soft-lg ${
          item.thumb_path ? "w-[min(980px,94vw)] flex-row" : "w-[min(560px,94vw)] flex-col"
        }`}
        onClick={(e) => e.stopPropagation()}
      >
        {item.thumb_path && (
          <div className="flex w-[38%] shrink-0 items-start justify-center overflow-auto bg-surface-dim p-4">
            <img src={convertFileSrc(item.thumb_path)} alt="" className="max-h-[80vh] max-w-full rounded-xl object-contain" />
          </div>
        )}
        <div className="flex min-w-0 flex-1 flex-col overflow-y-auto px-5 py-4">
          <div className="flex items-center gap-2">
            <span className="flex-1 text-[13px] font-semibold text-ink">
              {"todo 详情 "}
              {item.added_at && <span className="font-normal text-ink-muted">{"· 添加于 " + when}</span>}
            </span>
            <button type="button" className="px-1 text-[15px] text-ink-muted hover:text-ink" onClick={onClose}>
              ✕
            </button>
          </div>
          {item.extra && <div className="mt-2 text-[12px] text-ink-muted">{item.extra}</div>}
          <div className="mt-1 whitespace-pre-wrap break-words text-[13.5px] leading-relaxed text-ink select-text">{item.caption}</div>

          <div className={SECTION}>研究内容</div>
          <div className="mt-1.5">{research}</div>

          {editing ? (
            <div className="mt-4">
              <div className="flex items-center gap-2">
                <span className="flex-1 text-[12px] font-semibold text-ink">我对它的看法</span>
                <button type="button" className={LINK} onClick={() => setEditing(false)}>
                  收起
                </button>
              </div>
              <textarea
                autoFocus
                rows={4}
                value={draft}
                onChange={(e) => setDraft(e.target.value)}
                placeholder="例:这个不是要研究的工具,只是想分析包装设计 / 已经买了 / 想跟 X 项目合并研究…"
                className="mt-1.5 w-full resize-none rounded-xl bg-surface-dim px-3 py-2 text-[13px] text-ink outline-none focus:ring-1 focus:ring-accent"
              />
              <div className="mt-1.5 flex items-center justify-end gap-3">
                {dirty && (
                  <button type="button" className={LINK} onClick={() => setDraft(saved)}>
                    撤销
                  </button>
                )}
                <button
                  type="button"
                  disabled={!dirty || saving}
                  className="rounded-full bg-ink px-3.5 py-1 text-[12px] font-medium text-white disabled:opacity-40"
                  onClick={() => void saveNote()}
                >
                  {saving ? "保存中…" : dirty ? "保存" : "已保存"}
                </button>
              </div>
            </div>
          ) : (
            <button
              type="button"
              className="mt-4 flex w-full items-center gap-1 rounded-xl bg-surface-dim px-3 py-2 text-left text-[12.5px] text-ink-soft hover:bg-pebble/50"
              onClick={() => setEditing(true)}
            >
              <span className="flex-1">
                {"💭 我对它的看法 "}
                {draft !== "" && <span className="text-ink-muted">{"· " + draft.length + " 字"}</span>}
              </span>
              <span className="text-[11.5px] text-ink-muted">{draft === "" ? "写一句" : "展开编辑"}</span>
            </button>
          )}

          <div className={SECTION}>深聊</div>
          <button
            type="button"
            disabled={copying}
            className="mt-1.5 w-full rounded-xl bg-ink px-3 py-2 text-[12.5px] font-medium text-white disabled:opacity-60"
            onClick={() => void copySeed()}
          >
            {"📋 " + (copying ? "拷贝中…" : copied ? "已拷贝 · 再拷一次" : "拷贝深聊种子到剪贴板")}
          </button>
          {copied ? (
            <div className="mt-1.5 text-[11.5px] text-ink-soft">
              <div className="text-ok">✓ 已拷贝(含图片路径 + caption + note + 基础研究)</div>
              <div>
                {"→ 在终端跑 "}
                <code className="rounded bg-surface-dim px-1 font-mono">{`cd "${vaultDir}" && claude`}</code>
                {`,${terminalPasteLabel()} 粘贴开始`}
              </div>
            </div>
          ) : (
            <div className="mt-1.5 whitespace-pre-line text-[11.5px] text-ink-muted">
              {"把这张图的所有上下文(路径 / caption / note / 已跑的基础研究)拼成一段提示词丢到剪贴板。\n你在 " +
                vaultDir +
                ` 里开一个 Claude Code session,${terminalPasteLabel()} 粘贴即可开聊。聊完成文会落到 wiki/Research/。`}
            </div>
          )}

          <div className={SECTION}>改个去处</div>
          {suggestion && (
            <div className="mt-1.5 flex items-center gap-2 rounded-xl bg-butter px-3 py-2 text-[12px] text-ink" data-testid="suggestion">
              <span className="flex-1">
                {"🤖 "}
                <b>{"建议挪到「" + suggestion.label + "」"}</b>
                {" · " + suggestion.reason}
              </span>
              <button
                type="button"
                disabled={applying !== null}
                className="rounded-full bg-ink px-2.5 py-0.5 text-[11.5px] text-white disabled:opacity-50"
                onClick={() => void move(suggestion.category)}
              >
                {applying === suggestion.category ? "…" : "接受"}
              </button>
              <button type="button" title="不接受推荐" className="text-ink-muted hover:text-ink" onClick={() => setSuggestion(null)}>
                ✕
              </button>
            </div>
          )}
          <div className="mt-1.5 text-[11.5px] text-ink-muted">
            这条不该在「想研究」里 — 点一下挪到合适的簇,它就从 todo 列表消失,但不删原图。
          </div>
          <div className="mt-2 grid grid-cols-3 gap-1.5">
            {MOVE_CHOICES.map((c) => (
              <button
                key={c.key}
                type="button"
                title={c.hint}
                disabled={applying !== null}
                className="rounded-xl bg-surface-dim px-2 py-1.5 text-left hover:bg-pebble/60 disabled:opacity-50"
                onClick={() => void move(c.key)}
              >
                <div className="text-[12.5px] text-ink">{applying === c.key ? "…" : c.label}</div>
                <div className="text-[10.5px] text-ink-muted">{c.hint}</div>
              </button>
            ))}
          </div>

          <div className="mt-4 flex items-center gap-1.5 text-[11px] text-ink-muted">
            <span>来源:</span>
            <span className="rounded-full bg-sky px-1.5 py-px text-ink-soft">{source}</span>
            <span className="ml-auto font-mono">{item.uuid.slice(0, 8)}</span>
          </div>
        </div>
      </div>
    </div>
  );
}
