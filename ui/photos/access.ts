// Whether the app may read the Photos library, as each Photos control shows it.
// Every control keeps its own copy and reads it again when the window gains
// focus, so a change made in the system settings shows on return.
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../kit/bridge";

const LABELS: Record<string, string> = {
  authorized: "已授权",
  limited: "已授权(仅选定照片)",
  "not-determined": "未授权",
  denied: "已拒绝",
  restricted: "受限",
  unavailable: "组件缺失",
  unknown: "未知",
  "": "检查中…",
};

const FULL_ACCESS = "系统设置 › 隐私与安全性 › 照片 里把 VeskOS 改成「完全访问」";
const REPAIR = "照片组件异常 —— 重装 VeskOS 可修复;在那之前可以先用「监听文件夹」";

export function photosLabel(auth: string): string {
  return LABELS[auth] ?? auth;
}

export function photosHint(auth: string): string | null {
  if (auth === "limited" || auth === "denied") return FULL_ACCESS;
  if (auth === "restricted") return "受限通常来自 MDM 或屏幕使用时间,需要设备管理者放开";
  if (auth === "unavailable" || auth.startsWith("error:")) return REPAIR;
  return null;
}

export interface PhotosAccess {
  auth: string;
  asking: boolean;
  ok: boolean;
  limited: boolean;
  canAsk: boolean;
  loading: boolean;
  label: string;
  hint: string | null;
  /** Asks the system for access; the answer becomes the status. */
  request: () => Promise<void>;
}

export function usePhotosAccess(): PhotosAccess {
  const [auth, setAuth] = useState("");
  const [asking, setAsking] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const fetch = () => {
      invoke("photos_auth_status").then(
        (r) => alive.current && setAuth(r.status),
        () => alive.current && setAuth("unavailable"),
      );
    };
    fetch();
    window.addEventListener("focus", fetch);
    return () => {
      alive.current = false;
      window.removeEventListener("focus", fetch);
    };
  }, []);

  const request = useCallback(async () => {
    setAsking(true);
    try {
      const r = await invoke("photos_request_auth");
      if (alive.current) setAuth(r.status);
    } catch (e) {
      console.error("[photos_request_auth]", e);
    } finally {
      if (alive.current) setAsking(false);
    }
  }, []);

  return {
    auth,
    asking,
    ok: auth === "authorized",
    limited: auth === "limited",
    canAsk: auth === "not-determined",
    loading: auth === "",
    label: photosLabel(auth),
    hint: photosHint(auth),
    request,
  };
}
