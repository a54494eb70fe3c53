import { useEffect, useRef, useState } from "react";
import { invoke } from "../kit/bridge";

// The running version cannot change while the page lives, so the first answer
// serves every later opening of the settings dialog at once.
let knownVersion: string | null = null;

type Check =
  | { state: "idle" }
  | { state: "checking" }
  | { state: "latest" }
  | { state: "failed" }
  | { state: "offered"; version: string };

const MESSAGES: Partial<Record<Check["state"], string>> = {
  latest: "已经是最新版",
  failed: "检查失败(网络?)",
};

/** The "版本" row of the settings dialog's About page: running version, update check and install. */
export function VersionUpdater() {
  const [version, setVersion] = useState<string | null>(knownVersion);
  // The check result belongs to this showing of the row only.
  const [check, setCheck] = useState<Check>({ state: "idle" });
  const live = useRef(true);
  const installing = useRef(false);

  useEffect(() => {
    live.current = true;
    if (knownVersion === null) {
      invoke("plugin:app|version").then(
        (v) => {
          if (typeof v !== "string") return;
          knownVersion = v;
          if (live.current) setVersion(v);
        },
        () => {},
      );
    }
    return () => {
      live.current = false;
    };
  }, []);

  const runCheck = () => {
    setCheck({ state: "checking" });
    invoke("check_for_update").then(
      (v) => {
        if (!live.current) return;
        setCheck(typeof v === "string" && v !== "" ? { state: "offered", version: v } : { state: "latest" });
      },
      () => {
        if (live.current) setCheck({ state: "failed" });
      },
    );
  };

  const install = () => {
    // The row shows no busy state, but a second click must not start a second
    // install next to the first: the back end does not guard against that.
    if (installing.current) return;
    installing.current = true;
    invoke("install_update").then(
      () => {
        installing.current = false;
      },
      () => {
        installing.current = false;
      },
    );
  };

  const message = MESSAGES[check.state];
  return (
    <div className="flex items-center justify-between gap-3">
      <span className="font-mono text-[12.5px] text-ink select-text">{version === null ? "…" : "v" + version}</span>
      {check.state === "offered" ? (
        <button
          type="button"
          onClick={install}
          className="shrink-0 rounded-full bg-ink px-3 py-1 text-[11px] font-medium text-white"
        >
          {"更新到 v" + check.version + " 并重启"}
        </button>
      ) : (
        <div className="flex items-center gap-2">
          {message !== undefined && <span className="text-[10.5px] text-ink-muted">{message}</span>}
          <button
            type="button"
            disabled={check.state === "checking"}
            onClick={runCheck}
            className="shrink-0 rounded-full bg-surface px-2.5 py-1 text-[11px] text-ink shadow-soft disabled:opacity-50"
          >
            {check.state === "checking" ? "检查中…" : "检查更新"}
          </button>
        </div>
      )}
    </div>
  );
}
