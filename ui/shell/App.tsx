import { useCallback, useEffect, useReducer, useRef } from "react";
import { errorText, invoke, listen } from "../kit/bridge";
import { DesktopHome } from "../desktop/DesktopHome";
import {
  appReducer,
  filingProgress,
  initialAppState,
  refreshWindows,
  reviewItems,
  screenView,
  tabOf,
  todaySummary,
  FILE_ALL_KEY,
  FILE_ALL_LABEL,
  FILING_READ_MS,
  FILING_WATCH_MS,
  type AppState,
  type ClassificationMap,
  type FiledBatch,
} from "./appState";
import { hosted, type ClusterRecord } from "./hosted";
import { OverlayHost } from "./OverlayHost";

// The cluster store is a hook; it is fixed for the page's life, so calling it
// only when present keeps the hook order stable.
function useEnabledClusters(): ClusterRecord[] {
  return hosted.clusters ? hosted.clusters.useClusters() : NO_CLUSTERS;
}
const NO_CLUSTERS: ClusterRecord[] = [];

/** The main window's root view. */
export function App() {
  const clusters = useEnabledClusters();
  const [state, dispatch] = useReducer(appReducer, initialAppState);
  const stateRef = useRef<AppState>(state);
  stateRef.current = state;

  const load = useCallback((days: number, background = false) => {
    dispatch({ type: "load-start", days, background });
    invoke("list_recent_screenshots", { days }).then(
      (data) => dispatch({ type: "load-ok", days, data }),
      (e) => dispatch({ type: "load-fail", days, error: errorText(e) }),
    );
  }, []);

  const readProcessed = useCallback(() => {
    invoke("get_processed_map").then(
      (map) => dispatch({ type: "processed", map: map ?? {} }),
      (e) => console.error("[get_processed_map]", errorText(e)),
    );
  }, []);

  const refreshBoth = useCallback(() => {
    for (const d of refreshWindows(stateRef.current.days)) load(d, true);
  }, [load]);

  // A classification run's automatic filing goes on in the back end after the
  // run has answered and writes the processed records when it is done: the
  // map is read again until they are in, so the board never offers to file
  // what is filed already. Filing moves the images (into the vault and the
  // processed folder), so once it has filed some the windows are listed
  // again: the board, its reviews and the large view show the files where
  // they now are. A later run's watch replaces an earlier one. The answer
  // resolves when the watch ends, however it ends.
  const filingWatch = useRef<{ id: number; timer?: ReturnType<typeof setTimeout>; end?: () => void }>({ id: 0 });
  useEffect(() => {
    const watch = filingWatch.current;
    return () => {
      watch.id += 1;
      clearTimeout(watch.timer);
      watch.end?.();
    };
  }, []);
  const followFiling = useCallback((uuids: string[]) => {
    const watch = filingWatch.current;
    const id = ++watch.id;
    clearTimeout(watch.timer);
    watch.end?.();
    return new Promise<void>((resolve) => {
      watch.end = resolve;
      const start = Date.now();
      let before: number | null = null;
      let round = 0;
      const end = () => {
        if (before) refreshBoth();
        resolve();
      };
      const next = () => {
        const wait = FILING_READ_MS[Math.min(round++, FILING_READ_MS.length - 1)];
        if (Date.now() - start + wait <= FILING_WATCH_MS) watch.timer = setTimeout(read, wait);
        else end();
      };
      const read = () => {
        invoke("get_processed_map").then(
          (map) => {
            if (watch.id !== id) return;
            const processed = map ?? {};
            dispatch({ type: "processed", map: processed });
            const progress = filingProgress(uuids, processed, before);
            before = progress.filed;
            if (progress.over) end();
            else next();
          },
          (e) => {
            if (watch.id !== id) return;
            console.error("[get_processed_map]", errorText(e));
            next();
          },
        );
      };
      read();
    });
  }, [refreshBoth]);

  useEffect(() => {
    readProcessed();
  }, [readProcessed]);

  // The selected window loads when it has never been loaded.
  useEffect(() => {
    if (tabOf(stateRef.current, state.days).status === "idle") load(state.days);
  }, [state.days, load]);

  // Re-registered whenever the selected window changes.
  useEffect(() => {
    let gone = false;
    let stop: (() => void) | undefined;
    listen("photos:warmed", () => refreshBoth()).then(
      (unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      },
      (e) => console.error("[photos:warmed]", errorText(e)),
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [state.days, refreshBoth]);

  const openSettings = useCallback((page?: string) => dispatch({ type: "open-settings", page }), []);
  const closeSettings = useCallback(() => {
    dispatch({ type: "close-settings" });
    refreshBoth();
  }, [refreshBoth]);

  const filed = useCallback(
    (batch: FiledBatch, cluster: { key: string; label: string }) => {
      dispatch({ type: "filed", batch, cluster });
      readProcessed();
      // The filing moved the images it filed: listed again where they are now.
      if (batch.uuids.length > 0) refreshBoth();
    },
    [readProcessed, refreshBoth],
  );

  const tab = tabOf(state, state.days);
  const update = useCallback(
    (fn: (map: ClassificationMap) => ClassificationMap) => dispatch({ type: "update-classifications", fn }),
    [],
  );
  const canOpenSettings = !!hosted.SettingsDialog;

  let screen: React.ReactNode = null;
  const view = screenView(state);
  if (view === "desktop") {
    screen = (
      <DesktopHome
        onEnterInbox={() => dispatch({ type: "enter-inbox" })}
        onOpenSettings={canOpenSettings ? () => openSettings() : undefined}
        today={todaySummary(state)}
        refreshing={tabOf(state, 1).status === "loading"}
        onRefreshToday={() => load(1, true)}
      />
    );
  } else if (view === "cluster-detail" && hosted.ClusterReview && hosted.clusters) {
    const { items, classifications } = reviewItems(tab, state.processed);
    const cluster = clusters.find((c) => c.key === state.picked);
    const bucket = hosted.clusters.bucketByCluster(items, classifications);
    screen = (
      <hosted.ClusterReview
        cluster={cluster}
        items={bucket.buckets[state.picked ?? ""] ?? []}
        classifications={classifications}
        update={update}
        onBack={() => dispatch({ type: "screen", screen: "clusters" })}
        processed={state.processed}
        onAutoCommit={(batch) =>
          filed(batch, { key: state.picked ?? "", label: cluster?.label ?? state.picked ?? "" })
        }
      />
    );
  } else if (view === "clusters" && hosted.ClusterBoard) {
    const { items, classifications } = reviewItems(tab, state.processed);
    screen = (
      <hosted.ClusterBoard
        items={items}
        classifications={classifications}
        update={update}
        onBack={() => {
          dispatch({ type: "screen", screen: "stack" });
          load(stateRef.current.days, true);
        }}
        onPick={(key) => dispatch({ type: "pick-cluster", key })}
        lastBatch={state.lastBatch}
        processed={state.processed}
        onFileAll={(batch) => filed(batch, { key: FILE_ALL_KEY, label: FILE_ALL_LABEL })}
        onAutoFiling={followFiling}
        onAutoResearch={() => {}}
        onRevive={() => dispatch({ type: "revive" })}
        onDismiss={() => dispatch({ type: "dismiss-batch" })}
      />
    );
  } else if (view === "library" && hosted.LibraryView) {
    screen = <hosted.LibraryView onBack={() => dispatch({ type: "screen", screen: "stack" })} />;
  } else if (hosted.InboxHome) {
    screen = (
      <hosted.InboxHome
        tabs={state.tabs}
        days={state.days}
        onDaysChange={(days) => dispatch({ type: "set-days", days })}
        onStart={() => dispatch({ type: "screen", screen: "clusters" })}
        onOpenLibrary={() => dispatch({ type: "screen", screen: "library" })}
        onOpenSettings={canOpenSettings ? () => openSettings() : undefined}
        onBackToDesktop={() => dispatch({ type: "back-to-desktop" })}
        processedCount={Object.keys(state.processed).length}
      />
    );
  }

  return (
    <>
      {screen}
      <OverlayHost
        settingsOpen={state.settingsOpen}
        settingsPage={state.settingsPage}
        onOpenSettings={openSettings}
        onCloseSettings={closeSettings}
      />
    </>
  );
}
