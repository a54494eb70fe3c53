// Views of other subsystems that the shell hosts. Each entry is filled by the
// subsystem that owns the view; while one is empty the shell leaves out the
// view and every control that would open it.
import type { ComponentType } from "react";
import type { AppConfig, ProcessedMap, ScreenshotItem } from "../kit/commands";
import type { ClassificationMap, LastBatch, TabState, FiledBatch } from "./appState";

export interface ClusterRecord {
  key: string;
  label: string;
  emoji?: string;
  color?: string;
  hint?: string;
}

export type UpdateClassifications = (fn: (map: ClassificationMap) => ClassificationMap) => void;

export interface InboxHomeProps {
  tabs: Record<number, TabState>;
  days: number;
  onDaysChange: (days: number) => void;
  onStart: () => void;
  onOpenLibrary: () => void;
  onOpenSettings?: () => void;
  onBackToDesktop: () => void;
  processedCount: number;
}

export interface ClusterBoardProps {
  items: ScreenshotItem[];
  classifications: ClassificationMap;
  update: UpdateClassifications;
  onBack: () => void;
  onPick: (key: string) => void;
  lastBatch: LastBatch | null;
  processed: ProcessedMap;
  onFileAll: (batch: FiledBatch) => void;
  onAutoResearch: () => void;
  onRevive: () => void;
  onDismiss: () => void;
}

export interface ClusterReviewProps {
  cluster: ClusterRecord | undefined;
  items: ScreenshotItem[];
  classifications: ClassificationMap;
  update: UpdateClassifications;
  onBack: () => void;
  processed: ProcessedMap;
  onAutoCommit: (batch: FiledBatch) => void;
}

export interface ClusterStore {
  /** Subscribes a view to the enabled clusters; fetches them on first use. */
  useEnabledClusters(): ClusterRecord[];
  bucketByCluster(items: ScreenshotItem[], classifications: ClassificationMap): Record<string, ScreenshotItem[]>;
}

export interface AutoResearchStatus {
  running: boolean;
  total: number;
  done: number;
  failed: number;
}

export interface AutoResearchStore {
  subscribe(onStatus: (status: AutoResearchStatus) => void): () => void;
}

export interface HostedViews {
  BloggerDailyWindow?: ComponentType;
  VeskManagerWindow?: ComponentType;
  InboxHome?: ComponentType<InboxHomeProps>;
  LibraryView?: ComponentType<{ onBack: () => void }>;
  ClusterBoard?: ComponentType<ClusterBoardProps>;
  ClusterReview?: ComponentType<ClusterReviewProps>;
  clusters?: ClusterStore;
  SettingsDialog?: ComponentType<{ initialPage?: string; onClose: () => void }>;
  OnboardingWizard?: ComponentType<{ settings: AppConfig; onDone: (saved: AppConfig) => void }>;
  SearchPalette?: ComponentType<{ onClose: () => void }>;
  SubscriptionsPage?: ComponentType<{ onBack: () => void }>;
  autoResearch?: AutoResearchStore;
}

export const hosted: HostedViews = {};
