// Archiving and restoring, shared by the settings editor and the onboarding picker.
import { invoke } from "../kit/bridge";
import { emitPageEvent } from "../kit/events";

/** The question asked before archiving "tool", whose list feeds the research views. */
export function toolArchiveQuestion(label: string): string {
  return [
    `归档「${label}」?`,
    "",
    "归档后「全部研究」和待研究清单不再收新图;已有的研究和清单不受影响。",
    "随时可以从「已归档」恢复。",
  ].join("\n");
}

/**
 * Archives a cluster. Resolves with the number of screenshots sent back to be
 * sorted again, or null when the user cancelled; rejects with the error text.
 */
export async function archiveCluster(c: { id: string; label: string }): Promise<number | null> {
  if (c.id === "tool" && !window.confirm(toolArchiveQuestion(c.label))) return null;
  const released = await invoke("disable_cluster", { id: c.id });
  emitPageEvent("veskos:taxonomy-changed");
  return released;
}

/** Restores an archived cluster; rejects with the error text. */
export async function restoreCluster(id: string): Promise<void> {
  await invoke("enable_cluster", { id });
  emitPageEvent("veskos:taxonomy-changed");
}
