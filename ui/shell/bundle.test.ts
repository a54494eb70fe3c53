// The home's page loads one entry script and what it imports statically
// before anything paints; the views the home does not show are fetched on
// demand. This builds the UI in memory and checks which modules end up where.
import { resolve } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { build, type Rolldown } from "vite";

const ui = resolve(import.meta.dirname, "..");

// Modules (paths below ui/, or packages) that must stay out of the home's first load.
const ON_DEMAND = [
  "settings/SettingsDialog.tsx",
  "onboarding/OnboardingWizard.tsx",
  "researchboard/BloggerDailyWindow.tsx",
  "veskboard/VeskManagerWindow.tsx",
  "research/TodoDetailDialog.tsx",
  "research/ResearchDocView.tsx",
  "research/Lightbox.tsx",
  "kit/gfm.tsx",
  "kit/markdown.tsx",
  "inbox/InboxHome.tsx",
  "library/LibraryView.tsx",
  "search/SearchPalette.tsx",
  "board/ClusterBoard.tsx",
  "subs/SubsPage.tsx",
  "videoinbox/VideoInboxCard.tsx",
  "voicebrief/VoiceBriefCard.tsx",
  "node_modules/react-markdown/",
  "node_modules/remark-gfm/",
  "node_modules/micromark/",
  "node_modules/@dnd-kit/core/",
  "node_modules/lottie-web/",
];

// What the home draws at once stays in its first load.
const AT_ONCE = ["desktop/DesktopHome.tsx", "today/TodayCard.tsx", "todos/TodoCard.tsx", "node_modules/react-dom/"];

type Chunk = Rolldown.OutputChunk;
let chunks: Map<string, Chunk>;

beforeAll(async () => {
  const out = await build({
    root: ui,
    configFile: resolve(ui, "vite.config.ts"),
    logLevel: "silent",
    build: { write: false },
  });
  const outputs = (Array.isArray(out) ? out : [out]) as Rolldown.RolldownOutput[];
  chunks = new Map();
  for (const o of outputs)
    for (const f of o.output) if (f.type === "chunk") chunks.set(f.fileName, f);
}, 120_000);

/** The chunks that load with `entry`: it and everything it imports statically. */
function firstLoad(entry: Chunk): Chunk[] {
  const seen = new Map<string, Chunk>([[entry.fileName, entry]]);
  const todo = [entry];
  while (todo.length) {
    for (const name of todo.pop()!.imports) {
      const c = chunks.get(name);
      if (c && !seen.has(name)) {
        seen.set(name, c);
        todo.push(c);
      }
    }
  }
  return [...seen.values()];
}

const rel = (id: string) => id.replaceAll("\\", "/").replace(/^.*?\/ui\//, "");
const modulesOf = (cs: Chunk[]) => cs.flatMap((c) => c.moduleIds.map(rel));
const holds = (mods: string[], wanted: string) => mods.some((m) => m === wanted || m.includes(wanted));

describe("the home's first load", () => {
  it("carries what the home draws at once and none of the views fetched on demand", () => {
    const entry = [...chunks.values()].find((c) => c.isEntry && c.facadeModuleId?.endsWith("/index.html"));
    expect(entry, "the page's entry chunk").toBeDefined();
    const initial = modulesOf(firstLoad(entry!));
    expect(AT_ONCE.filter((m) => !holds(initial, m))).toEqual([]);
    expect(ON_DEMAND.filter((m) => holds(initial, m))).toEqual([]);
    // Each is still built, in a chunk of its own fetched later.
    const all = modulesOf([...chunks.values()]);
    expect(ON_DEMAND.filter((m) => m !== "node_modules/lottie-web/" && !holds(all, m))).toEqual([]);
  });

  it("the recipe loading page loads neither React nor the home", () => {
    const entry = [...chunks.values()].find((c) => c.isEntry && c.facadeModuleId?.endsWith("/kitra-loading.html"));
    expect(entry, "the loading page's entry chunk").toBeDefined();
    const initial = modulesOf(firstLoad(entry!));
    expect(initial.filter((m) => m.includes("node_modules/react") || m.startsWith("desktop/"))).toEqual([]);
  });
});
