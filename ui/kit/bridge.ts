// The one road from the page to the back end: the host injects window.__VESKOS__
// into the app's own pages, and every view goes through the typed helpers below.
import type { CommandMap } from "./commands";

export interface VeskosBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  channel(onMessage: (msg: unknown) => void): string;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /** Base addresses of the outside services the page calls itself, by name. */
  endpoints?: Readonly<Record<string, string>>;
}

declare global {
  interface Window {
    __VESKOS__?: VeskosBridge;
  }
}

function bridge(): VeskosBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VESKOS__;
}

export function bridgeMissing(what: string): string {
  return `VeskOS bridge unavailable (${what})`;
}

type ArgsOf<K extends keyof CommandMap> = CommandMap[K]["args"];
type ResultOf<K extends keyof CommandMap> = CommandMap[K]["result"];

/** Rejects with the error text (a string) the back end answered. */
export function invoke<K extends keyof CommandMap>(
  command: K,
  ...args: ArgsOf<K> extends void ? [] : [ArgsOf<K>]
): Promise<ResultOf<K>> {
  const b = bridge();
  if (!b) return Promise.reject(bridgeMissing(command));
  const payload = (args[0] ?? {}) as Record<string, unknown>;
  return (b.invoke(command, payload) as Promise<ResultOf<K>>).catch((e: unknown) => {
    throw errorText(e);
  });
}

/** A channel reference to pass as a command argument (e.g. `onEvent`). */
export function channel<T = unknown>(onMessage: (msg: T) => void): string {
  const b = bridge();
  if (!b) throw new Error(bridgeMissing("channel"));
  return b.channel(onMessage as (msg: unknown) => void);
}

export type AppEvent = "photos:warmed" | "video:links-changed" | "file-drop" | "file-drop-enter" | "file-drop-leave";

export interface FileDropPayload {
  paths: string[];
  x: number;
  y: number;
}

/** Listens to an application event; resolves with the function that stops listening. */
export function listen<T = unknown>(event: AppEvent, handler: (payload: T) => void): Promise<() => void> {
  const b = bridge();
  if (!b) return Promise.reject(bridgeMissing(`listen ${event}`));
  return b.listen(event, handler as (payload: unknown) => void);
}

/**
 * The base address of an outside service the page calls itself: the host's
 * (which honours VESKOS_ENDPOINT_<name>, as its content policy does), else
 * the given default.
 */
export function outsideBase(name: string, fallback: string): string {
  const base = bridge()?.endpoints?.[name];
  return typeof base === "string" && base !== "" ? base : fallback;
}

/** The address under which the asset protocol serves a local file. */
export function convertFileSrc(path: string): string {
  return "asset://localhost/" + encodeURIComponent(path);
}

/** The text of any thrown or rejected value, as views show it after "…:". */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === "object" && "message" in e && typeof (e as { message: unknown }).message === "string") {
    return (e as { message: string }).message;
  }
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}
