import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { AppConfig } from "../kit/commands";
import { saveAppConfig } from "../kit/settings";
import { TOAST_LIFE_MS, Toast, useToastStyle, type ToastKind, type ToastRecord } from "../kit/toast";
import { forgetPaths, usePaths } from "../kit/usePaths";
import { PAGES, pageOrDefault, type PageId } from "./model";
import { PAGE_VIEWS } from "./pages";

// "保存并关闭" waits this long after a good save, so that "已生效" is seen.
export const CLOSE_AFTER_SAVE_MS = 500;

/** The settings dialog: edits a working copy of the settings and saves it whole. */
export function SettingsDialog({ initialPage, onClose }: { initialPage?: string; onClose: () => void }) {
  const [page, setPage] = useState<PageId>(() => pageOrDefault(initialPage));
  const [work, setWorkState] = useState<AppConfig | null>(null);
  const [dirty, setDirty] = useState(false);
  const [saving, setSaving] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [confirmClose, setConfirmClose] = useState(false);
  const [toast, setToast] = useState<ToastRecord | null>(null);
  const [toastStyle] = useToastStyle();
  const paths = usePaths();

  // Saves read the newest working copy, and a save only clears dirty when no
  // edit arrived while it ran.
  const workRef = useRef<AppConfig | null>(null);
  const revision = useRef(0);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  const setWork = useCallback((fn: (w: AppConfig) => AppConfig) => {
    if (!workRef.current) return;
    workRef.current = fn(workRef.current);
    setWorkState(workRef.current);
  }, []);

  useEffect(() => {
    let live = true;
    invoke("get_app_config").then(
      (cfg) => {
        if (!live) return;
        workRef.current = cfg;
        setWorkState(cfg);
      },
      () => {},
    );
    invoke("get_config_error").then(
      (text) => {
        if (live) setLoadError(typeof text === "string" ? text : null);
      },
      () => {},
    );
    return () => {
      live = false;
      clearTimeout(toastTimer.current);
      clearTimeout(closeTimer.current);
    };
  }, []);

  const showToast = useCallback((message: string, kind: ToastKind) => {
    clearTimeout(toastTimer.current);
    setToast({ id: Date.now(), message, kind });
    toastTimer.current = setTimeout(() => setToast(null), TOAST_LIFE_MS);
  }, []);

  const patch = useCallback(
    (partial: Partial<AppConfig>) => {
      if (!workRef.current) return;
      setWork((w) => ({ ...w, ...partial }));
      revision.current++;
      setDirty(true);
    },
    [setWork],
  );

  // The switch has stored the new vault itself; edits made before it are still
  // unsaved, so dirty keeps its value rather than being cleared.
  const onVaultSwitched = useCallback(
    (vaultDir: string) => {
      setWork((w) => ({ ...w, vault_dir: vaultDir }));
      forgetPaths();
    },
    [setWork],
  );

  const save = useCallback(async (): Promise<boolean> => {
    const sent = workRef.current;
    if (!sent) return false;
    const rev = revision.current;
    setSaving(true);
    try {
      const record = await saveAppConfig(sent);
      // The store rebuilds `sources` when the folder list changed; the next
      // save must send those, or it would drop the folders just added.
      setWork((w) => ({ ...w, sources: record.sources ?? w.sources }));
      forgetPaths();
      if (revision.current === rev) setDirty(false);
      showToast("已生效", "accept");
      return true;
    } catch (e) {
      window.alert("保存失败:" + errorText(e));
      return false;
    } finally {
      setSaving(false);
    }
  }, [setWork, showToast]);

  const requestClose = () => {
    if (dirty) setConfirmClose(true);
    else onClose();
  };

  const saveAndClose = async () => {
    if (!(await save())) return;
    setConfirmClose(false);
    closeTimer.current = setTimeout(() => onCloseRef.current(), CLOSE_AFTER_SAVE_MS);
  };

  // While the question is up it owns Escape, ahead of every other listener.
  useEffect(() => {
    if (!confirmClose) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setConfirmClose(false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [confirmClose]);

  const current = PAGES.find((p) => p.id === page)!;
  const PageView = PAGE_VIEWS[page];

  return (
    <div
      className="fixed inset-0 z-[250] flex items-center justify-center bg-ink/20 backdrop-blur-md"
      data-testid="settings-backdrop"
      onClick={() => (confirmClose ? setConfirmClose(false) : requestClose())}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="设置"
        className="relative flex h-[520px] max-h-[88vh] w-[680px] max-w-[92vw] overflow-hidden rounded-3xl bg-surface shadow-soft-lg animate-fade-in"
        onClick={(e) => e.stopPropagation()}
      >
        <nav className="flex w-[150px] shrink-0 flex-col border-r border-pebble bg-canvas/60 px-3 pb-4 pt-5">
          <div className="mb-3 px-2 text-[15px] font-semibold text-ink">设置</div>
          <div className="flex flex-col gap-0.5">
            {PAGES.map((p) => (
              <button
                key={p.id}
                type="button"
                aria-current={p.id === page ? "page" : undefined}
                onClick={() => setPage(p.id)}
                className={`flex items-center gap-2 rounded-xl px-2.5 py-1.5 text-left text-[12.5px] ${
                  p.id === page ? "bg-ink text-white" : "text-ink-soft hover:bg-pebble/50"
                }`}
              >
                <span aria-hidden className="w-4 text-center">
                  {p.icon}
                </span>
                {p.title}
              </button>
            ))}
          </div>
          <div className="mt-auto px-2 text-[10px] text-ink-muted" data-testid="settings-footer">
            {/* The product's own line, whatever the user calls the system. */}
            VeskOS · 个人 AI 操作系统
          </div>
        </nav>

        <div className="flex min-w-0 flex-1 flex-col">
          <header className="flex items-center justify-between px-6 pb-3 pt-5">
            <h2 className="text-[15px] font-semibold text-ink">{current.title}</h2>
            <button
              type="button"
              aria-label="关闭"
              onClick={requestClose}
              className="flex h-7 w-7 items-center justify-center rounded-full text-[13px] text-ink-muted hover:bg-pebble/50 hover:text-ink"
            >
              ✕
            </button>
          </header>
          {loadError !== null && (
            <div role="alert" className="mx-6 mb-3 rounded-xl bg-danger/10 px-3 py-2 text-[11px] text-danger select-text">
              ⚠ 配置文件读不出来,当前以默认值运行(磁盘上的文件没有被覆盖)。
              <br />
              {loadError}
            </div>
          )}
          <div className="min-h-0 flex-1 overflow-y-auto px-6 pb-5" data-testid="settings-content">
            {work ? (
              <PageView
                config={work}
                patch={patch}
                dirty={dirty}
                paths={paths}
                showToast={showToast}
                onVaultSwitched={onVaultSwitched}
              />
            ) : (
              <div className="py-10 text-center text-[12px] text-ink-muted">载入中…</div>
            )}
          </div>
          <footer className="flex items-center justify-between border-t border-pebble/60 px-6 py-3">
            <span className="flex items-center gap-1.5 text-[11px] text-ink-muted">
              {dirty ? (
                <>
                  <span className="h-1.5 w-1.5 rounded-full bg-accent" aria-hidden />
                  有未保存的改动
                </>
              ) : (
                "已是最新"
              )}
            </span>
            <button
              type="button"
              disabled={!dirty || saving}
              onClick={() => void save()}
              className={`rounded-full px-4 py-1.5 text-[12.5px] font-medium transition-colors ${
                dirty ? "bg-accent text-white ring-[3px] ring-accent/16 hover:bg-accent-hover" : "bg-surface-dim text-ink-muted"
              }`}
            >
              {saving ? "保存中…" : "保存并生效"}
            </button>
          </footer>
        </div>

        {toast && (
          <div className="pointer-events-none absolute left-1/2 top-4 z-10 -translate-x-1/2">
            <Toast key={toast.id} toast={toast} style={toastStyle} />
          </div>
        )}

        {confirmClose && (
          <div
            className="absolute inset-0 z-20 flex items-center justify-center bg-ink/15"
            data-testid="confirm-backdrop"
            onClick={(e) => {
              e.stopPropagation();
              setConfirmClose(false);
            }}
          >
            <div
              role="alertdialog"
              aria-modal="true"
              aria-labelledby="settings-unsaved-title"
              className="w-[320px] rounded-2xl bg-surface p-5 shadow-soft-lg animate-fade-in"
              onClick={(e) => e.stopPropagation()}
            >
              <h3 id="settings-unsaved-title" className="text-[14px] font-semibold text-ink">
                有未保存的改动
              </h3>
              <p className="mt-2 text-[12px] leading-relaxed text-ink-soft">
                关掉前要保存吗?不保存的话,这次改的设置会丢掉。
              </p>
              <div className="mt-4 flex justify-end gap-2">
                <button
                  type="button"
                  onClick={() => {
                    setConfirmClose(false);
                    onClose();
                  }}
                  className="rounded-full px-3 py-1.5 text-[12px] text-danger hover:bg-danger/10"
                >
                  不保存
                </button>
                <button
                  type="button"
                  onClick={() => setConfirmClose(false)}
                  className="rounded-full px-3 py-1.5 text-[12px] text-ink-soft hover:bg-pebble/50"
                >
                  取消
                </button>
                <button
                  type="button"
                  autoFocus
                  disabled={saving}
                  onClick={() => void saveAndClose()}
                  className="rounded-full bg-ink px-3.5 py-1.5 text-[12px] font-medium text-white disabled:opacity-60"
                >
                  {saving ? "保存中…" : "保存并关闭"}
                </button>
              </div>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
