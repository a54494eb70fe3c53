import type { NeedKeyDetail } from "../kit/events";

const RESEARCH = /NEED_RESEARCH_KEY:([^:]+):([\s\S]*)$/;
const SEARCH_CODE = "NEED_SEARCH_KEY";

/**
 * Reads a missing-key code out of a failed research command's error text.
 * A complete research code wins over a search code in the same text.
 */
export function needKeyFromError(text: string): NeedKeyDetail | null {
  const research = RESEARCH.exec(text);
  if (research) return { kind: "research", engine: research[1], message: research[2].trim() };
  if (text.includes(SEARCH_CODE)) {
    const marker = SEARCH_CODE + ":";
    const at = text.lastIndexOf(marker);
    const message = at < 0 ? text : text.slice(at + marker.length);
    return { kind: "search", engine: "", message: message.trim() };
  }
  return null;
}
