// The pencil on a screenshot card and its dialog: the user's own short note on
// the screenshot, saved with the screenshot's entry. Cards that carry it set
// Tailwind's `group` class so the pencil shows while the pointer is over them.
import { useState, type MouseEvent } from "react";
import { createPortal } from "react-dom";
import { invoke } from "../kit/bridge";

export interface NoteEditorProps {
  /** The screenshot the note belongs to. */
  uuid: string;
  /** The note already saved; cards that do not know it leave it out and start empty. */
  existing?: string | null;
  /** After a successful save, with the text as typed. */
  onSaved?: (note: string) => void;
  /** Placement of the pencil on its card. */
  className?: string;
}

const PLACEHOLDER = "对它的感觉、为什么留它 / 怎么用过 / 不想要的原因…";

export function NoteEditor({ uuid, existing, onSaved, className = "absolute right-2 top-2" }: NoteEditorProps) {
  const original = existing ?? "";
  const [open, setOpen] = useState(false);
  const [text, setText] = useState(original);
  const [saving, setSaving] = useState(false);

  const openDialog = (e: MouseEvent) => {
    // The card under the pencil has a click of its own.
    e.stopPropagation();
    setText(original);
    setOpen(true);
  };

  const dirty = text !== original;

  const save = async () => {
    setSaving(true);
    try {
      await invoke("save_user_note", { uuid, note: text });
      setOpen(false);
      onSaved?.(text);
    } catch (e) {
      console.error("[save_user_note]", e);
    } finally {
      setSaving(false);
    }
  };

  return (
    <>
      <button
        type="button"
        title={existing ? "已写感想 · 点击编辑" : "写感想"}
        onClick={openDialog}
        className={`${className} flex h-7 w-7 items-center justify-center rounded-full bg-white/90 text-[13px] text-ink-soft opacity-0 shadow-soft transition-opacity hover:text-ink group-hover:opacity-100`}
      >
        ✎
      </button>
      {open &&
        createPortal(
          // Clicks inside the portal still bubble to the card through React: stop them here.
          <div
            data-testid="note-backdrop"
            className="fixed inset-0 z-[350] flex items-center justify-center bg-ink/30 backdrop-blur-sm"
            onClick={(e) => {
              e.stopPropagation();
              setOpen(false);
            }}
          >
            <div
              role="dialog"
              aria-label="写感想"
              onClick={(e) => e.stopPropagation()}
              className="flex w-[420px] max-w-[calc(100vw-48px)] flex-col gap-3 rounded-2xl bg-white p-4 shadow-soft-lg"
            >
              <div className="flex items-center justify-between">
                <h2 className="text-[14px] font-semibold text-ink">写感想</h2>
                <button
                  type="button"
                  aria-label="关闭"
                  onClick={() => setOpen(false)}
                  className="flex h-6 w-6 items-center justify-center rounded-full text-[12px] text-ink-muted hover:bg-surface-dim hover:text-ink"
                >
                  ✕
                </button>
              </div>
              <textarea
                autoFocus
                rows={5}
                value={text}
                onChange={(e) => setText(e.target.value)}
                placeholder={PLACEHOLDER}
                className="w-full resize-none rounded-lg border border-pebble bg-canvas px-3 py-2 text-[13px] text-ink outline-none placeholder:text-ink-muted focus:border-accent"
              />
              <div className="flex items-center justify-end gap-2">
                {dirty && (
                  <button
                    type="button"
                    onClick={() => setText(original)}
                    className="rounded-lg px-3 py-1.5 text-[12px] text-ink-soft hover:bg-surface-dim"
                  >
                    撤销
                  </button>
                )}
                <button
                  type="button"
                  disabled={!dirty || saving}
                  onClick={save}
                  className="rounded-lg bg-accent px-3 py-1.5 text-[12px] text-white hover:bg-accent-hover disabled:cursor-default disabled:bg-pebble disabled:text-ink-muted"
                >
                  {saving ? "保存中…" : dirty ? "保存" : "已保存"}
                </button>
              </div>
            </div>
          </div>,
          document.body,
        )}
    </>
  );
}
