import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { errorText, invoke } from "../kit/bridge";
import { emitPageEvent, onPageEvent } from "../kit/events";
import { archiveCluster, restoreCluster } from "./actions";
import { ArchivedPool, CornerCross } from "./ArchivedPool";
import { useClusterList } from "./useClusterList";
import { builtinTag, guessEmoji, rotationColor, trimSpace } from "./clusters";

export const MESSAGE_LIFE_MS = 3000;
export const NEW_NAME_MAX = 12;

interface Message {
  id: number;
  text: string;
  /** An add error stays until the next action; other messages fade. */
  sticky: boolean;
}

/**
 * The onboarding's cluster chips: archive by hovering a chip, add by typing a
 * name. Reports to its host how many enabled clusters the user could still
 * archive, so the host can refuse to move on while none is left.
 */
export function OnboardingTaxonomy({ onCount }: { onCount: (count: number) => void }) {
  const { list, error: loadError, reload } = useClusterList();
  const [busy, setBusy] = useState(false);
  const [name, setName] = useState("");
  const [message, setMessage] = useState<Message | null>(null);
  const busyNow = useRef(false);
  const messages = useRef(0);
  const report = useRef(onCount);
  report.current = onCount;

  // Every change, ours or another view's, arrives as the page event and reloads here.
  useEffect(() => onPageEvent("veskos:taxonomy-changed", () => void reload()), [reload]);

  useEffect(() => {
    if (list !== null) report.current(list.filter((c) => c.enabled && c.deletable).length);
  }, [list]);

  useEffect(() => {
    if (message === null || message.sticky) return;
    const timer = setTimeout(() => setMessage((m) => (m?.id === message.id ? null : m)), MESSAGE_LIFE_MS);
    return () => clearTimeout(timer);
  }, [message]);

  const say = (text: string, sticky = false) => setMessage({ id: ++messages.current, text, sticky });

  const act = async (body: () => Promise<void>) => {
    if (busyNow.current) return;
    busyNow.current = true;
    setBusy(true);
    setMessage((m) => (m?.sticky ? null : m));
    try {
      await body();
    } catch (e) {
      say(errorText(e));
    } finally {
      busyNow.current = false;
      setBusy(false);
    }
  };

  const add = () => {
    const label = trimSpace(name);
    if (label === "" || busyNow.current) return;
    void act(async () => {
      try {
        await invoke("add_cluster", {
          label,
          emoji: guessEmoji(label),
          hint: null,
          color: rotationColor(list?.length ?? 0),
        });
      } catch (e) {
        say(errorText(e), true);
        return;
      }
      setName("");
      emitPageEvent("veskos:taxonomy-changed");
    });
  };

  const keys = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") add();
    else if (e.key === "Escape") setName("");
  };

  const enabled = (list ?? []).filter((c) => c.enabled);

  return (
    <div data-testid="onboarding-taxonomy">
      {loadError !== null && <div className="mb-2 text-[11.5px] text-danger">{loadError}</div>}
      <div className="flex flex-wrap items-center gap-1.5">
        {enabled.map((c) => {
          const tag = builtinTag(c);
          const look = c.builtin ? "bg-surface shadow-soft" : "border border-ink/25 bg-transparent";
          return (
            <span
              key={c.id}
              title={c.hint}
              data-testid={`chip-${c.id}`}
              className={`group relative inline-flex items-center gap-1 rounded-full px-3 py-1.5 text-[12.5px] text-ink ${look} ${
                c.deletable ? "" : "pointer-events-none opacity-45"
              }`}
            >
              <span>{c.emoji}</span>
              <span>{c.label}</span>
              {tag !== undefined && <span className="text-[9.5px] uppercase tracking-wide text-ink-muted">{tag}</span>}
              {c.deletable && (
                <CornerCross
                  title="删除"
                  disabled={busy}
                  onClick={() =>
                    void act(async () => {
                      await archiveCluster(c);
                    })
                  }
                />
              )}
            </span>
          );
        })}
        {list === null ? (
          <span className="text-[12px] text-ink-muted">…</span>
        ) : (
          <input
            value={name}
            maxLength={NEW_NAME_MAX}
            placeholder="＋ 新分类"
            onChange={(e) => setName(e.target.value)}
            onKeyDown={keys}
            className="w-28 rounded-full border border-dashed border-ink/25 bg-transparent px-3 py-1.5 text-[12.5px] text-ink outline-none placeholder:text-ink-muted focus:border-ink/50"
          />
        )}
      </div>
      {message !== null && <div className="mt-2 text-[11.5px] text-danger">{message.text}</div>}
      <ArchivedPool
        clusters={list ?? []}
        disabled={busy}
        onRestore={(c) => void act(() => restoreCluster(c.id))}
        onDelete={(c) =>
          void act(async () => {
            await invoke("remove_cluster", { id: c.id });
            emitPageEvent("veskos:taxonomy-changed");
          })
        }
      />
    </div>
  );
}
