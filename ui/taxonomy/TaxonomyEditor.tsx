import { useState, type KeyboardEvent } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { ClusterInfo, CommandMap } from "../kit/commands";
import { emitPageEvent } from "../kit/events";
import { Line, roundRect } from "../kit/icons";
import { archiveCluster, restoreCluster } from "./actions";
import { ArchivedPool } from "./ArchivedPool";
import { useClusterList } from "./useClusterList";
import { DEFAULT_EMOJI, builtinTag, emojiChoices, guessEmoji, rotationColor, trimSpace } from "./clusters";

export const EDITOR_INTRO =
  "只改**显示名**。已经分好的截图、已经写进知识库的笔记、以及它们的落库位置都不受影响 —— 改名随时可以再改回来。";
export const EDITOR_FOOTNOTE =
  "新建的分类会进 AI 的分类清单(「动机」那句就是给它看的)、收纳截图、写进你的知识库、在画布上有自己的文件夹。 但**不会**像内置的那几个一样在桌面上长出专属卡片 —— 那些卡片各自连着 特定的数据和跳转,新分类给不出来。";

// Busy marker of the add form; no cluster id starts with a NUL.
const ADDING = "\u0000adding";

const ARCHIVE = [roundRect(3, 4, 18, 4.5, 1.2), "M5 8.5v9.8A1.7 1.7 0 0 0 6.7 20h10.6a1.7 1.7 0 0 0 1.7-1.7V8.5", "M10 12.5h4"];

function ArchiveIcon() {
  return <Line shapes={ARCHIVE} className="h-3.5 w-3.5" />;
}

// set_cluster_label drops a built-in's new name whenever `label` is missing,
// so an emoji or hint change resends the name it must keep.
function labelToKeep(c: ClusterInfo): string | null {
  return !c.builtin || c.renamed ? c.label : null;
}

function blurOnEnter(e: KeyboardEvent<HTMLInputElement>) {
  if (e.key === "Enter") e.currentTarget.blur();
}

function deleteQuestion(label: string): string {
  return `删掉「${label}」?\n\n已经分到这个类里的截图**不会被删** —— 它们会回到待分类,写进知识库的笔记也原样留着。这一步是可逆的。`;
}

const inputClass =
  "min-w-0 rounded-lg bg-surface px-2 py-1 text-[12.5px] text-ink outline-none placeholder:text-ink-muted focus:ring-2 focus:ring-ink/15 disabled:opacity-50";
const selectClass = "rounded-lg bg-surface px-1 py-0.5 text-[15px] outline-none disabled:opacity-50";
const smallButton =
  "shrink-0 rounded-full bg-surface px-2.5 py-1 text-[11px] text-ink-soft shadow-soft hover:text-ink disabled:opacity-50";

/** The settings page's cluster list: relabel, re-emoji, archive, restore, delete and add clusters. */
export function TaxonomyEditor() {
  const { list, loads, reload } = useClusterList();
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState("");
  const [emoji, setEmoji] = useState(DEFAULT_EMOJI);
  const [picked, setPicked] = useState(false);
  const [hint, setHint] = useState("");

  const changed = () => {
    void reload();
    emitPageEvent("veskos:taxonomy-changed");
  };

  const run = async (key: string, body: () => Promise<void>) => {
    setBusy(key);
    try {
      await body();
    } finally {
      setBusy((b) => (b === key ? null : b));
    }
  };

  const edit = (c: ClusterInfo, args: CommandMap["set_cluster_label"]["args"], failure: string) =>
    run(c.id, async () => {
      try {
        await invoke("set_cluster_label", args);
        changed();
      } catch (e) {
        window.alert(failure + errorText(e));
      }
    });

  const relabel = (c: ClusterInfo, text: string) => {
    const label = trimSpace(text);
    if (label === c.label) return;
    void edit(c, { id: c.id, label: label || null }, "改名失败:");
  };

  const rehint = (c: ClusterInfo, text: string) => {
    if (trimSpace(text) === c.hint) return;
    void edit(c, { id: c.id, hint: text, label: labelToKeep(c) }, "保存失败:");
  };

  const archive = (c: ClusterInfo) =>
    run(c.id, async () => {
      setError(null);
      try {
        const released = await archiveCluster(c);
        if (released === null) return;
        void reload();
        if (released > 0) {
          window.alert(`已归档。${released} 张还没整理的截图回到了待分类,下次整理时会按剩下的分类重新分。`);
        }
      } catch (e) {
        setError(errorText(e));
      }
    });

  const restore = (c: ClusterInfo) =>
    run(c.id, async () => {
      setError(null);
      try {
        await restoreCluster(c.id);
        void reload();
      } catch (e) {
        setError(errorText(e));
      }
    });

  const remove = (c: ClusterInfo) => {
    if (!window.confirm(deleteQuestion(c.label))) return;
    void run(c.id, async () => {
      try {
        const left = await invoke("remove_cluster", { id: c.id });
        changed();
        if (left > 0) window.alert(`已删除。${left} 张截图回到了待分类。`);
      } catch (e) {
        window.alert(errorText(e));
      }
    });
  };

  // The reset's outcome is not shown: the reload shows whatever the back end now holds.
  const resetAll = () =>
    invoke("reset_cluster_labels").then(
      () => {
        void reload();
        emitPageEvent("veskos:taxonomy-changed");
      },
      () => void reload(),
    );

  const closeForm = () => setAdding(false);

  const add = () => {
    const label = trimSpace(name);
    if (label === "" || busy === ADDING) return;
    void run(ADDING, async () => {
      try {
        await invoke("add_cluster", {
          label,
          emoji,
          hint: trimSpace(hint) || null,
          color: rotationColor(list?.length ?? 0),
        });
        setAdding(false);
        setName("");
        setHint("");
        setEmoji(DEFAULT_EMOJI);
        setPicked(false);
        changed();
      } catch (e) {
        window.alert(errorText(e));
      }
    });
  };

  const formKeys = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") add();
    else if (e.key === "Escape") closeForm();
  };

  if (list === null) return <div className="text-[12px] text-ink-muted">载入中…</div>;

  const enabled = list.filter((c) => c.enabled);
  const formBusy = busy === ADDING;

  return (
    <div className="flex flex-col gap-2" data-testid="taxonomy-editor">
      <p className="text-[11px] leading-relaxed text-ink-soft">{EDITOR_INTRO}</p>

      <div className="flex flex-col gap-1.5">
        {enabled.map((c) => {
          const rowBusy = busy === c.id;
          const tag = builtinTag(c);
          return (
            <div key={c.id} data-testid={`cluster-row-${c.id}`} className="rounded-xl bg-pebble/30 px-2.5 py-2">
              <div className="flex items-center gap-2">
                <select
                  title="换图标"
                  value={c.emoji}
                  disabled={rowBusy}
                  onChange={(e) => void edit(c, { id: c.id, emoji: e.target.value, label: labelToKeep(c) }, "保存失败:")}
                  className={selectClass}
                >
                  {emojiChoices(c.emoji, c.label).map((e) => (
                    <option key={e} value={e}>
                      {e}
                    </option>
                  ))}
                </select>
                <input
                  key={`${c.label}\u0000${loads}`}
                  defaultValue={c.label}
                  disabled={rowBusy}
                  onBlur={(e) => relabel(c, e.currentTarget.value)}
                  onKeyDown={blurOnEnter}
                  className={`${inputClass} flex-1`}
                />
                {tag !== undefined && (
                  <span className="w-[68px] shrink-0 text-right text-[10px] uppercase tracking-wide text-ink-muted">{tag}</span>
                )}
                {c.builtin && c.renamed && (
                  <button
                    type="button"
                    title={`恢复为「${c.default_label}」`}
                    disabled={rowBusy}
                    onClick={() => void edit(c, { id: c.id, label: null }, "改名失败:")}
                    className={smallButton}
                  >
                    还原
                  </button>
                )}
                {c.deletable && (
                  <button
                    type="button"
                    title="归档(整理过的图留着,随时恢复)"
                    disabled={rowBusy}
                    onClick={() => void archive(c)}
                    className="shrink-0 rounded-full p-1.5 text-ink-muted hover:bg-surface hover:text-ink disabled:opacity-50"
                  >
                    <ArchiveIcon />
                  </button>
                )}
              </div>
              {!c.builtin && (
                <input
                  key={c.hint}
                  defaultValue={c.hint}
                  placeholder="什么截图归这里(AI 只靠这句认图)"
                  disabled={rowBusy}
                  onBlur={(e) => rehint(c, e.currentTarget.value)}
                  onKeyDown={blurOnEnter}
                  className={`${inputClass} mt-1.5 w-full text-[11.5px]`}
                />
              )}
            </div>
          );
        })}
      </div>

      {list.some((c) => c.renamed) && (
        <div>
          <button type="button" onClick={() => void resetAll()} className={smallButton}>
            全部恢复默认名
          </button>
        </div>
      )}

      {error !== null && <div className="text-[11px] text-danger">{error}</div>}

      {!enabled.some((c) => c.deletable) && (
        <div className="text-[11px] text-warn">没有分类了,AI 会把所有截图归为无关</div>
      )}

      <ArchivedPool
        clusters={list}
        title="已归档 · 点一下恢复"
        disabled={busy !== null}
        onRestore={(c) => void restore(c)}
        onDelete={remove}
      />

      {adding ? (
        <div className="flex flex-col gap-1.5 rounded-xl bg-pebble/30 px-2.5 py-2" data-testid="add-form">
          <div className="flex items-center gap-2">
            <select
              value={emoji}
              disabled={formBusy}
              onChange={(e) => {
                setEmoji(e.target.value);
                setPicked(true);
              }}
              className={selectClass}
            >
              {emojiChoices(emoji).map((e) => (
                <option key={e} value={e}>
                  {e}
                </option>
              ))}
            </select>
            <input
              autoFocus
              value={name}
              placeholder="新分类"
              disabled={formBusy}
              onChange={(e) => {
                const next = e.target.value;
                setName(next);
                if (!picked) setEmoji(guessEmoji(next));
              }}
              onKeyDown={formKeys}
              className={`${inputClass} flex-1`}
            />
            <button
              type="button"
              disabled={trimSpace(name) === "" || formBusy}
              onClick={add}
              className="shrink-0 rounded-full bg-ink px-3 py-1 text-[11px] text-white disabled:opacity-40"
            >
              建
            </button>
            <button type="button" disabled={formBusy} onClick={closeForm} className={smallButton}>
              取消
            </button>
          </div>
          <input
            value={hint}
            placeholder="什么截图归这里(选填)"
            disabled={formBusy}
            onChange={(e) => setHint(e.target.value)}
            onKeyDown={formKeys}
            className={`${inputClass} w-full text-[11.5px]`}
          />
        </div>
      ) : (
        <div>
          <button
            type="button"
            onClick={() => {
              setName("");
              setAdding(true);
            }}
            className={smallButton}
          >
            + 新建分类
          </button>
        </div>
      )}

      <p className="text-[10.5px] leading-relaxed text-ink-muted">{EDITOR_FOOTNOTE}</p>
    </div>
  );
}
