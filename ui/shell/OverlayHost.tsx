import { useEffect, useState } from "react";
import { onPageEvent, type NeedKeyDetail } from "../kit/events";
import { hosted } from "./hosted";
import { UpdateToast } from "./UpdateToast";

export const ENGINES_PAGE = "engines";

export function needKeyTitle(d: NeedKeyDetail): string {
  return d.kind === "search" ? "深度研究需要一个搜索 key" : "研究需要 " + d.engine + " 的 API key";
}

export function needKeyBody(d: NeedKeyDetail): string {
  return d.kind === "search"
    ? "研究要先联网搜索。博查(中文)或 Tavily(海外,每月免费 1000 次)任填一个就行。"
    : "分类和研究是两个引擎、两把 key。分类能用,不代表研究也能用。";
}

export function NeedKeyDialog({
  detail,
  onClose,
  onFillKey,
}: {
  detail: NeedKeyDetail;
  onClose: () => void;
  onFillKey?: () => void;
}) {
  return (
    <div
      className="fixed inset-0 z-[400] flex items-center justify-center bg-ink/30 backdrop-blur-[8px]"
      data-testid="need-key-backdrop"
      onClick={onClose}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={needKeyTitle(detail)}
        className="w-[380px] max-w-[92vw] rounded-2xl bg-surface p-6 shadow-soft-lg animate-fade-in"
        onClick={(e) => e.stopPropagation()}
      >
        <h2 className="text-[15px] font-semibold text-ink">{needKeyTitle(detail)}</h2>
        <p className="mt-2 text-[12.5px] leading-relaxed text-ink-soft">{needKeyBody(detail)}</p>
        {detail.kind === "research" && detail.message !== "" && (
          <p className="mt-2 break-all text-[11px] text-ink-muted select-text">{detail.message}</p>
        )}
        <div className="mt-5 flex justify-end gap-2">
          <button
            type="button"
            className="rounded-full px-3.5 py-1.5 text-[12.5px] text-ink-soft hover:bg-pebble/50"
            onClick={onClose}
          >
            先不用
          </button>
          {onFillKey && (
            <button
              type="button"
              className="rounded-full bg-ink px-3.5 py-1.5 text-[12.5px] font-medium text-white"
              onClick={onFillKey}
            >
              去填 key
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

/** Overlays of every main-window screen: need-key dialog, settings dialog, update notice. */
export function OverlayHost({
  settingsOpen,
  settingsPage,
  onOpenSettings,
  onCloseSettings,
}: {
  settingsOpen: boolean;
  settingsPage: string | undefined;
  onOpenSettings: (page?: string) => void;
  onCloseSettings: () => void;
}) {
  const [needKey, setNeedKey] = useState<NeedKeyDetail | null>(null);
  useEffect(() => onPageEvent("veskos:need-key", (d) => setNeedKey(d)), []);
  const Settings = hosted.SettingsDialog;
  return (
    <>
      {needKey && (
        <NeedKeyDialog
          detail={needKey}
          onClose={() => setNeedKey(null)}
          onFillKey={
            Settings
              ? () => {
                  setNeedKey(null);
                  onOpenSettings(ENGINES_PAGE);
                }
              : undefined
          }
        />
      )}
      {settingsOpen && Settings && <Settings initialPage={settingsPage} onClose={onCloseSettings} />}
      <UpdateToast />
    </>
  );
}
