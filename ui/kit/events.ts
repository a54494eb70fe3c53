// Page events: views that share no parent coordinate through the window object.
// They stay inside one window; other windows never see them.
import type { AppConfig } from "./commands";

export interface NeedKeyDetail {
  kind: "research" | "search";
  engine: string;
  message: string;
}

export interface PageEvents {
  "veskos:taxonomy-changed": undefined;
  "veskos:need-key": NeedKeyDetail;
  "veskos:desktop-changed": undefined;
  "veskos:toast-style": undefined;
  /** A settings record was saved; the detail is the record as stored. */
  "veskos:config-saved": AppConfig;
}

export type PageEventName = keyof PageEvents;

export function emitPageEvent<E extends PageEventName>(
  name: E,
  ...detail: PageEvents[E] extends undefined ? [] : [PageEvents[E]]
): void {
  window.dispatchEvent(new CustomEvent(name, { detail: detail[0] }));
}

/** Returns the function that removes the listener. */
export function onPageEvent<E extends PageEventName>(name: E, handler: (detail: PageEvents[E]) => void): () => void {
  const listener = (e: Event) => handler((e as CustomEvent<PageEvents[E]>).detail);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
