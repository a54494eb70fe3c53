// What the research view tests share: the derived paths, a recording
// clipboard, and a page that has not asked for its paths yet.
import { afterEach, beforeEach, vi } from "vitest";
import { forgetPaths } from "../kit/usePaths";

export const PATHS = {
  vault_dir: "/V",
  vault_name: "V",
  plans_dir: "/V/.plans",
  digest_root: "/d",
  data_dir: "/h",
  research_dir: "/V/wiki/Research",
};

export const NO_CONTENT = { basics: null, deep_file_path: null, deep_title: null, deep_content: null };

/** Installs the hooks; `clipboard()` is the recorder of the current test. */
export function useResearchPage() {
  let writeText = vi.fn((_: string) => Promise.resolve());
  beforeEach(() => {
    forgetPaths();
    writeText = vi.fn((_: string) => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText } });
  });
  afterEach(() => forgetPaths());
  return { clipboard: () => writeText };
}
