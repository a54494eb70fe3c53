// Every slot of the shell names, beside it, the module that fills it: the
// names hold, and no slot is left without one.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it, vi } from "vitest";

const source = readFileSync(resolve(import.meta.dirname, "hosted.ts"), "utf8");

/** Each slot of the interface with the module named in its line's comment (null: none). */
function slots(iface: string): [string, string | null][] {
  const body = source.slice(source.indexOf(`export interface ${iface} {`)).split("\n}")[0];
  return body
    .split("\n")
    .filter((line) => /^ {2}\w+\??:/.test(line))
    .map((line) => [line.match(/^ {2}(\w+)/)![1], line.match(/\/\/ ([\w/]+\.tsx?)$/)?.[1] ?? null]);
}

const views = slots("HostedViews").filter(([slot]) => slot !== "settings");
const settings = slots("SettingsViews");

describe("the shell's slots", () => {
  it("each name the module that fills them", () => {
    expect(views.length).toBeGreaterThan(10);
    expect(settings.length).toBeGreaterThan(5);
    expect([...views, ...settings].filter(([, module]) => module === null).map(([slot]) => slot)).toEqual([]);
  });

  it.each([...views.map(([s, m]) => [s, m, false] as const), ...settings.map(([s, m]) => [`settings.${s}`, m, true] as const)])(
    "%s is filled by %s",
    async (slot, module, inSettings) => {
      // A fresh shell: the module fills the slots of this instance on import.
      vi.resetModules();
      const { hosted } = await import("./hosted");
      expect(Object.keys(hosted)).toEqual(["settings"]);
      await import(`../${module}`);
      const holder = (inSettings ? hosted.settings : hosted) as unknown as Record<string, unknown>;
      expect(holder[inSettings ? slot.slice("settings.".length) : slot]).toBeDefined();
    },
  );
});
