import { useState } from "react";
import { errorText, invoke } from "../kit/bridge";
import type { ExportResult } from "../kit/commands";
import { revealInFolder } from "../kit/opener";

/** The settings row that exports the user's private data into a chosen folder. */
export function ExportData() {
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState<ExportResult | null>(null);

  const run = async () => {
    setBusy(true);
    try {
      const dest = await invoke("pick_folder", { prompt: "导出到哪个文件夹" });
      if (dest === null) return;
      const result = await invoke("export_all_data", { destDir: dest });
      setDone(result);
      // Show the export folder itself: revealing its first file opens it in
      // the file manager. The URL opener takes no file addresses. Whether the
      // file manager comes up does not change the export's outcome.
      const first = result.files[0];
      revealInFolder(first ? `${result.path}/${first}` : result.path).catch(() => {});
    } catch (e) {
      window.alert("导出失败:" + errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="flex flex-col items-start gap-1.5">
      <button
        type="button"
        onClick={run}
        disabled={busy}
        className="rounded-full bg-surface px-3 py-1.5 text-[12px] text-ink shadow-soft disabled:opacity-50"
      >
        {busy ? "导出中…" : "选个位置导出"}
      </button>
      {done && (
        <div className="text-[11px] break-all text-ok select-text">
          {"✓ 已导出 " + done.files.length + " 个文件到 " + done.path}
        </div>
      )}
    </div>
  );
}
