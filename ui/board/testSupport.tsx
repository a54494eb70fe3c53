// Shared fixtures of the board tests: screenshots, classifications, a shell
// stand-in that owns the classification map, and a bridge whose channels the
// test can drive.
import { useState } from "react";
import type { ScreenshotItem } from "../kit/commands";
import type { Classification, ClassificationMap } from "../shell/appState";
import type { ClusterInfo } from "../kit/commands";
import { builtins } from "../taxonomy/testClusters";
import { installBridge, type FakeBridge } from "../test/fakeBridge";

export const shot = (uuid: string, more: Partial<ScreenshotItem> = {}): ScreenshotItem => ({
  uuid,
  date: "2026-05-01T09:41:00",
  width: 100,
  height: 200,
  filename: `${uuid}.png`,
  path: `/shots/${uuid}.png`,
  ismissing: false,
  ...more,
});

export const cls = (uuid: string, category: string | null, more: Partial<Classification> = {}): Classification => ({
  uuid,
  category,
  caption: `cap ${uuid}`,
  entities: [],
  confidence: "high",
  priority: null,
  is_sensitive: false,
  music_title: null,
  music_artist: null,
  error: null,
  ...more,
});

export interface Bridge extends FakeBridge {
  /** Channels the page created, in order; each forwards a message to the view. */
  channels: ((msg: unknown) => void)[];
}

export function boardBridge(taxonomy: ClusterInfo[] = builtins(), handlers: FakeBridge["handlers"] = {}): Bridge {
  const fake = installBridge({ get_taxonomy: () => structuredClone(taxonomy), ...handlers }) as Bridge;
  fake.channels = [];
  window.__VESKOS__!.channel = (cb) => {
    fake.channels.push(cb);
    return `__CHANNEL__:${fake.channels.length}`;
  };
  return fake;
}

/** Holds the classification map like the shell does and hands the live map to the test. */
export function ShellMap({
  initial,
  render,
  onMap,
}: {
  initial: ClassificationMap;
  render: (map: ClassificationMap, update: (fn: (m: ClassificationMap) => ClassificationMap) => void) => React.ReactNode;
  onMap?: (map: ClassificationMap) => void;
}) {
  const [map, setMap] = useState(initial);
  onMap?.(map);
  return <>{render(map, (fn) => setMap((m) => fn(m)))}</>;
}
