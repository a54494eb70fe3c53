import { useEffect, useState } from "react";
import { errorText, invoke } from "./bridge";
import type { DerivedPaths } from "./commands";

// Asked once per page and shared by every later view. A failed ask is not
// kept, so the next view asks again.
let known: DerivedPaths | null = null;
let asking: Promise<DerivedPaths | null> | null = null;
let generation = 0;

function askPaths(): Promise<DerivedPaths | null> {
  if (!asking) {
    const mine = generation;
    asking = invoke("get_paths").then(
      (paths) => {
        if (mine === generation) known = paths;
        return paths;
      },
      (e) => {
        console.error("[get_paths]", errorText(e));
        if (mine === generation) asking = null;
        return null;
      },
    );
  }
  return asking;
}

/**
 * Drops the shared answer after the settings changed the vault, so that views
 * shown from then on build their paths in the new vault, not the old one.
 */
export function forgetPaths(): void {
  generation++;
  known = null;
  asking = null;
}

/** The derived paths, or null until they are known. */
export function usePaths(): DerivedPaths | null {
  const [paths, setPaths] = useState<DerivedPaths | null>(known);
  useEffect(() => {
    if (known) return;
    let live = true;
    askPaths().then((p) => {
      if (live && p) setPaths(p);
    });
    return () => {
      live = false;
    };
  }, []);
  return paths;
}
