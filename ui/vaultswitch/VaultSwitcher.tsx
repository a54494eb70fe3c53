import { useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { errorText, invoke } from "../kit/bridge";
import type { VaultProbe } from "../kit/commands";
import { PathPicker } from "../kit/form";

type Mode = "new" | "relink";

/** The vault row of the settings dialog: the current vault, a picker, and a probed, confirmed switch. */
export function VaultSwitcher({ vaultDir, onSwitched }: { vaultDir: string; onSwitched: (vaultDir: string) => void }) {
  const [probe, setProbe] = useState<VaultProbe | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const pick = async () => {
    try {
      const picked = await invoke("pick_folder", { prompt: "选择知识库目录" });
      if (picked === null) return;
      const path = picked.endsWith("/") ? picked.slice(0, -1) : picked;
      if (path === vaultDir) return;
      setMessage(null);
      setProbe(await invoke("probe_vault", { path }));
    } catch (e) {
      // Picking again is the way out; nothing to tell the user here.
      console.error("[probe_vault]", errorText(e));
    }
  };

  const switchTo = async (mode: Mode) => {
    if (!probe) return;
    setBusy(true);
    try {
      const result = await invoke("switch_vault", { newPath: probe.path, mode });
      setMessage(result.message);
      onSwitched(result.new_vault);
      setProbe(null);
    } catch (e) {
      window.alert("换库失败:" + errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div>
      <PathPicker path={vaultDir} onPick={pick} label="换…" />
      {message !== null && <div className="mt-1 text-[11px] text-ok select-text">{"✓ " + message}</div>}
      {probe &&
        createPortal(
          <ConfirmSwitch probe={probe} busy={busy} onSwitch={switchTo} onClose={() => !busy && setProbe(null)} />,
          document.body,
        )}
    </div>
  );
}

function ConfirmSwitch({
  probe,
  busy,
  onSwitch,
  onClose,
}: {
  probe: VaultProbe;
  busy: boolean;
  onSwitch: (mode: Mode) => void;
  onClose: () => void;
}) {
  const info = probe.has_veskos_data
    ? `里面已经有 VeskOS 的数据(${probe.attachment_count} 张附件)。看起来是你在别的机器上用过、或从云盘同步过来的库。`
    : "这是个空目录" + (probe.is_obsidian_vault ? "(是个 Obsidian 库)" : "") + "。";
  return (
    <div
      className="fixed inset-0 z-[350] flex items-center justify-center bg-ink/20 backdrop-blur-md"
      data-testid="vault-switch-backdrop"
      onClick={(e) => {
        e.stopPropagation();
        onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="vault-switch-title"
        className="w-[420px] max-w-[92vw] rounded-2xl bg-surface p-5 shadow-soft-lg animate-fade-in"
        onClick={(e) => e.stopPropagation()}
      >
        <h3 id="vault-switch-title" className="text-[14px] font-semibold text-ink">
          换到这个知识库?
        </h3>
        <div className="mt-1 break-all font-mono text-[11px] text-ink-soft select-text">{probe.path}</div>
        {probe.writable ? (
          <>
            <div className="mt-3 rounded-xl bg-sky/60 px-3 py-2 text-[12px] leading-relaxed text-ink-soft">{info}</div>
            <div className="mt-3 flex flex-col gap-2">
              <Choice
                title="从零开始用新库"
                line="旧库内容**原地不动**,VeskOS 只是不再往里写。旧的分类索引会归档到 ~/.veskshots/libraries/,随时能切回去。"
                disabled={busy}
                onClick={() => onSwitch("new")}
              />
              <Choice
                title={
                  <>
                    重新链接到这个库
                    {!probe.has_veskos_data && (
                      <span className="font-normal text-ink-muted">(里面没有 VeskOS 数据,用不了)</span>
                    )}
                  </>
                }
                line="反扫这个库已有的附件,补进本地索引。**只补不覆盖** —— 你现有的分类记录和手写笔记一条都不会被动。"
                disabled={busy || !probe.has_veskos_data}
                onClick={() => onSwitch("relink")}
              />
            </div>
          </>
        ) : (
          <div className="mt-3 text-[12px] text-danger">这个目录写不进去,换一个吧。</div>
        )}
        <div className="mt-4 flex justify-end">
          <button
            type="button"
            onClick={onClose}
            disabled={busy}
            className="rounded-full px-3 py-1.5 text-[12px] text-ink-soft hover:bg-pebble/50 disabled:opacity-50"
          >
            {busy ? "处理中…" : "先不换"}
          </button>
        </div>
      </div>
    </div>
  );
}

function Choice({
  title,
  line,
  disabled,
  onClick,
}: {
  title: ReactNode;
  line: string;
  disabled: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className="rounded-xl border border-pebble px-3 py-2.5 text-left hover:border-ink-muted hover:bg-pebble/20 disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:border-pebble disabled:hover:bg-transparent"
    >
      <div className="text-[12.5px] font-medium text-ink">{title}</div>
      <div className="mt-0.5 text-[11px] leading-relaxed text-ink-muted">{line}</div>
    </button>
  );
}
