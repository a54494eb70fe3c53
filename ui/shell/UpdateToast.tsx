import { useEffect, useState } from "react";
import { invoke } from "../kit/bridge";

/**
 * The update notice of the main window. The overlay host keeps it mounted on
 * every screen, so it asks the feed once per page load; the offered version,
 * the busy flag and the dismissal live as long as the page.
 */
export function UpdateToast() {
  const [version, setVersion] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [dismissed, setDismissed] = useState(false);

  useEffect(() => {
    let live = true;
    // No update and an unreachable feed look the same here: no notice, no log.
    invoke("check_for_update").then(
      (v) => {
        if (live && typeof v === "string" && v !== "") setVersion(v);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  if (version === null || dismissed) return null;

  const install = () => {
    setBusy(true);
    // A successful install restarts the app and never answers. An error, or
    // "nothing newer" after all, gives the button back; neither is shown.
    invoke("install_update").then(
      () => setBusy(false),
      () => setBusy(false),
    );
  };

  return (
    <div
      role="status"
      className="fixed right-4 bottom-4 z-[90] flex items-center gap-2 rounded-full border border-black/5 bg-white/90 py-1.5 pr-1.5 pl-4 shadow-soft-lg backdrop-blur-xl animate-fade-in"
    >
      <span className="text-[12px] text-ink-muted">{"新版本 v" + version}</span>
      <button
        type="button"
        disabled={busy}
        onClick={install}
        className="rounded-full bg-ink px-3 py-1 text-[12px] font-medium text-white disabled:opacity-60"
      >
        {busy ? "更新中…" : "更新并重启"}
      </button>
      <button
        type="button"
        onClick={() => setDismissed(true)}
        className="rounded-full px-2.5 py-1 text-[12px] text-ink-muted hover:bg-pebble/50"
      >
        稍后
      </button>
    </div>
  );
}
