// Pure helpers of the todo card: width memory, relative dates and the shown
// manual list's order.
import type { TodoItem } from "../kit/commands";

export const WIDE_KEY = "veskos-todo-wide";

export function readWide(): boolean {
  try {
    return window.localStorage.getItem(WIDE_KEY) === "1";
  } catch {
    return false;
  }
}

export function storeWide(wide: boolean): void {
  try {
    window.localStorage.setItem(WIDE_KEY, wide ? "1" : "0");
  } catch {
    // A page without storage just forgets the width.
  }
}

const PLAIN_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** "今天", "昨天", "N 天前", "N 周前", else the value less its first five characters. */
export function relativeDate(value: string | null | undefined, now: Date = new Date()): string {
  if (!value) return "";
  const m = PLAIN_DATE.exec(value);
  if (!m) return value.slice(5);
  const then = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  // Midnight to midnight, rounded: a daylight-saving day is still one day.
  const days = Math.round((today.getTime() - then.getTime()) / 86_400_000);
  if (days === 0) return "今天";
  if (days === 1) return "昨天";
  if (days < 7) return `${days} 天前`;
  if (days < 30) return `${Math.floor(days / 7)} 周前`;
  return value.slice(5);
}

/** Open todos first, each group keeping its order. */
export function openFirst(list: TodoItem[]): TodoItem[] {
  return [...list.filter((t) => t.done !== true), ...list.filter((t) => t.done === true)];
}

/** The list with that todo's done state flipped (absent counting as open), open todos first. */
export function toggled(list: TodoItem[], uuid: string): TodoItem[] {
  // Like the stored list, only the first todo with the identifier changes.
  const at = list.findIndex((t) => t.uuid === uuid);
  if (at < 0) return list;
  return openFirst(list.map((t, i) => (i === at ? { ...t, done: !(t.done === true) } : t)));
}
