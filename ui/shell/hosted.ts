// Views of other subsystems that the shell hosts. Each entry is filled by the
// subsystem that owns the view, in the module named beside the slot (below
// ui/; shell/views.ts imports them all); while one is empty the shell leaves
// out the view and every control that would open it.
import type { ComponentType } from "react";
import type {
  AppConfig,
  Fingerprint,
  Harvest,
  ProcessedMap,
  ProcessedRecord,
  ProviderCfg,
  ScreenshotItem,
  TodoItem,
} from "../kit/commands";
import type { Classification, ClassificationMap, LastBatch, TabState, FiledBatch } from "./appState";

export interface ClusterRecord {
  key: string;
  label: string;
  emoji: string;
  color: string;
  hint: string;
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

/** The harvest aggregate drawn behind the inbox home, panned with it. */
export interface HarvestCanvasProps {
  harvest: Harvest;
  offset: { x: number; y: number };
  onResetPan: () => void;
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
  /**
   * A classification run ended; the back end is filing these screenshots on
   * its own. Resolves when the shell has seen the filing end (or stopped
   * waiting for it).
   */
  onAutoFiling: (uuids: string[]) => Promise<void> | void;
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

/** The large view of one screenshot, opened from the review grid. */
export interface LightboxProps {
  items: ScreenshotItem[];
  index: number;
  decision: "accept" | "delete" | undefined;
  processed: ProcessedRecord | undefined;
  classification: Classification | undefined;
  clusterKey: string;
  onClose: () => void;
  onNavigate: (offset: number) => void;
  onDelete: () => void;
  onPick: (key: string) => void;
}

/** The header button of a home widget that hides all its current entries, with a short undo. */
export interface DismissBatchButtonProps {
  uuids: string[];
  label: string;
  onDismissed: () => void;
  onUndo?: () => void;
}

/** Items grouped by cluster: one bucket per enabled cluster key, the rest pending. */
export interface ClusterBuckets<T> {
  buckets: Record<string, T[]>;
  pending: T[];
}

export interface ClusterStore {
  /** Subscribes a view to the enabled clusters; loads them on mount and on every taxonomy change. */
  useClusters(): ClusterRecord[];
  currentClusters(): ClusterRecord[];
  /** Any cluster, archived ones included, with whether it is enabled. */
  findCluster(key: string): (ClusterRecord & { enabled: boolean }) | undefined;
  resolveCluster(category: string | null | undefined): string | undefined;
  bucketByCluster<T extends { uuid: string }>(items: T[], classifications: ClassificationMap): ClusterBuckets<T>;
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

/** A preset chip of an engine slot. */
export interface ProviderPreset {
  id: string;
  name: string;
  tooltip: string;
  settings: ProviderCfg;
}

export interface ProviderPickerProps {
  label: string;
  value: ProviderCfg;
  other: ProviderCfg;
  presets: ProviderPreset[];
  onChange: (next: ProviderCfg) => void;
}

export interface KeyListProps {
  config: AppConfig;
  saved: boolean;
  patch: (partial: Partial<AppConfig>) => void;
}

/** A vendor of the first-run wizard's overseas choice; no settings means the Anthropic key alone. */
export interface OverseasVendor {
  id: string;
  name: string;
  keyPage: string;
  /** The key's first characters, e.g. "sk-ant-…". */
  keyForm: string;
  cost: string;
  classify: ProviderCfg | null;
  research: ProviderCfg | null;
}

/** A key row of the first-run wizard's domestic choice. */
export interface DomesticKey {
  id: string;
  placeholder: string;
  keyPage: string;
  settings: ProviderCfg;
  success: string;
}

/** The engines page's building blocks and the preset tables behind them. */
export interface EnginesPanel {
  ProviderPicker: ComponentType<ProviderPickerProps>;
  KeyList: ComponentType<KeyListProps>;
  classifyPresets: ProviderPreset[];
  researchPresets: ProviderPreset[];
  // What the first-run wizard takes from the panel.
  keyErrorHint?: (error: string) => string;
  overseasVendors?: OverseasVendor[];
  domesticKeys?: DomesticKey[];
}

export interface FingerprintsPatch {
  fingerprints?: Fingerprint[];
  fingerprints_enabled?: boolean;
}

/** Views of other subsystems that the settings dialog and the onboarding wizard embed. */
export interface SettingsViews {
  PhotosSource?: ComponentType<{ enabled: boolean; onChange: (enabled: boolean) => void }>; // photos/index.ts
  /** The onboarding wizard's Photos authorisation line and problem badge. */
  PhotosAccessInline?: ComponentType; // photos/index.ts
  PhotosAccessBadge?: ComponentType; // photos/index.ts
  VaultSwitcher?: ComponentType<{ vaultDir: string; onSwitched: (vaultDir: string) => void }>; // vaultswitch/register.ts
  TaxonomyEditor?: ComponentType; // taxonomy/register.ts
  FingerprintsEditor?: ComponentType<{ // dataexport/register.ts
    enabled: boolean;
    fingerprints: Fingerprint[];
    onChange: (patch: FingerprintsPatch) => void;
  }>;
  engines?: EnginesPanel; // engines/index.ts
  Diagnostics?: ComponentType; // health/index.ts
  ExportData?: ComponentType; // dataexport/register.ts
}

/** The research views the todo card opens on a shot waiting for research and on a finished document. */
export interface TodoDetailDialogProps {
  item: TodoItem;
  source: string;
  onClose: () => void;
  onSaved: (uuid: string, note: string) => void;
  onReclassified: (uuid: string, category: string) => void;
}

export interface ResearchDocViewProps {
  filePath: string;
  title: string;
  imagePath: string | null;
  onClose: () => void;
}

export interface HostedViews {
  BloggerDailyWindow?: ComponentType; // researchboard/register.ts
  VeskManagerWindow?: ComponentType; // veskboard/register.ts
  InboxHome?: ComponentType<InboxHomeProps>; // inbox/index.ts
  HarvestCanvas?: ComponentType<HarvestCanvasProps>; // harvest/register.ts
  LibraryView?: ComponentType<{ onBack: () => void }>; // library/register.ts
  ClusterBoard?: ComponentType<ClusterBoardProps>; // board/register.ts
  ClusterReview?: ComponentType<ClusterReviewProps>; // board/register.ts
  Lightbox?: ComponentType<LightboxProps>; // research/register.ts
  DismissBatchButton?: ComponentType<DismissBatchButtonProps>; // board/register.ts
  clusters?: ClusterStore; // taxonomy/register.ts
  SettingsDialog?: ComponentType<{ initialPage?: string; onClose: () => void }>; // settings/register.ts
  OnboardingWizard?: ComponentType<{ settings: AppConfig; onDone: (saved: AppConfig) => void }>; // onboarding/register.ts
  SearchPalette?: ComponentType<{ onClose: () => void }>; // library/register.ts
  SubscriptionsPage?: ComponentType<{ onBack: () => void }>; // subs/register.ts
  autoResearch?: AutoResearchStore; // research/register.ts
  TodoDetailDialog?: ComponentType<TodoDetailDialogProps>; // research/register.ts
  ResearchDocView?: ComponentType<ResearchDocViewProps>; // research/register.ts
  settings: SettingsViews; // each slot names its module above
}

export const hosted: HostedViews = { settings: {} };

/** Empties every slot (tests start from a shell with no hosted views). */
export function resetHosted(): void {
  for (const k of Object.keys(hosted)) delete (hosted as unknown as Record<string, unknown>)[k];
  hosted.settings = {};
}
