// Argument and answer shapes of the commands the page calls. A view of a new
// subsystem adds its commands here; `invoke` accepts only names listed below.

export interface SourceCfg {
  id: string;
  kind: string;
  label: string;
  enabled: boolean;
  path: string;
  storage: string;
  max_depth: number;
  first_scan_days: number;
  min_bytes: number;
  include_ext: string[];
  materialize_cloud: boolean;
}

export interface ProviderCfg {
  kind: string;
  base_url: string;
  api_key: string;
  model: string;
}

export interface Fingerprint {
  name: string;
  aliases: string[];
  domains: string[];
}

export interface AppConfig {
  schema_version: number;
  user_name: string;
  sources: SourceCfg[];
  photos_enabled: boolean;
  watch_folders: string[];
  digest_root: string;
  vault_dir: string;
  scripts_dir: string;
  py_bin: string;
  onboarded: boolean;
  anthropic_api_key: string;
  engine: string;
  weread_api_key: string;
  veskchef_api_base: string;
  veskchef_api_token: string;
  classify_provider: ProviderCfg;
  research_provider: ProviderCfg;
  classify_concurrency: number;
  vault_dialect: string;
  fingerprints_enabled: boolean;
  fingerprints: Fingerprint[];
  chat_topics: string[];
  bocha_api_key: string;
  tavily_api_key: string;
  anytocopy_api_key: string;
  anytocopy_api_secret: string;
  video_links_file: string;
}

export interface DerivedPaths {
  vault_dir: string;
  vault_name: string;
  plans_dir: string;
  digest_root: string;
  data_dir: string;
  research_dir: string;
}

export interface DesktopItem {
  id: string;
  enabled?: boolean | null;
  w?: number | null;
  h?: number | null;
  sized?: boolean | null;
}

export interface DesktopState {
  schema: number;
  apps: Record<string, boolean>;
  desktop: DesktopItem[];
}

export interface ScreenshotItem {
  uuid: string;
  date: string;
  width: number;
  height: number;
  filename: string;
  path: string | null;
  ismissing: boolean;
}

export interface ProcessedRow {
  uuid: string;
  date: string;
  path: string | null;
}

export interface ScreenshotList {
  count: number;
  total: number;
  items: ScreenshotItem[];
  processed_in_range: ProcessedRow[];
  window?: string;
  noise_count?: number;
  source_error?: string;
  source_hint?: string;
  /** The listed screenshots' classifications that a run would answer from the cache. */
  classified?: Classification[];
}

export interface ProcessedRecord {
  action: string;
  category: string | null;
  ts: string;
  vault_file: string | null;
  obsidian_uri: string | null;
}

export type ProcessedMap = Record<string, ProcessedRecord>;

export interface CommandMap {
  get_app_config: { args: void; result: AppConfig };
  save_app_config: { args: { config: AppConfig }; result: null };
  get_config_error: { args: void; result: string | null };
  get_paths: { args: void; result: DerivedPaths };
  get_desktop_state: { args: void; result: DesktopState };
  save_desktop_state: { args: { state: DesktopState }; result: null };
  list_recent_screenshots: { args: { days?: number }; result: ScreenshotList };
  get_processed_map: { args: void; result: ProcessedMap };
  check_for_update: { args: void; result: string | null };
  install_update: { args: void; result: null };
  "plugin:opener|open_url": { args: { url: string }; result: null };
  "plugin:opener|reveal_item_in_dir": { args: { path: string }; result: null };
  "plugin:app|version": { args: void; result: string };
  // Engines settings panel and Photos source view.
  anthropic_key_status: { args: void; result: { found: boolean; source: string; tail: string } };
  validate_provider: { args: { kind: string; baseUrl: string; apiKey: string; model: string }; result: string };
  validate_search_key: { args: { kind: "bocha" | "tavily"; apiKey: string }; result: string };
  photos_auth_status: { args: void; result: { status: string } };
  photos_request_auth: { args: void; result: { status: string } };
}

// Taxonomy store, taxonomy editor and onboarding cluster picker (ui/taxonomy).
export interface ClusterInfo {
  id: string;
  label: string;
  emoji: string;
  color: string;
  hint: string;
  drawer_file: string | null;
  default_label: string;
  renamed: boolean;
  builtin: boolean;
  enabled: boolean;
  deletable: boolean;
}

type ClusterId = { id: string };
type ClusterEdit = { label?: string | null; emoji?: string | null; color?: string | null; hint?: string | null };

export interface CommandMap {
  get_taxonomy: { args: void; result: ClusterInfo[] };
  add_cluster: { args: ClusterEdit & { label: string }; result: string };
  set_cluster_label: { args: ClusterId & ClusterEdit; result: null };
  enable_cluster: { args: ClusterId; result: null };
  disable_cluster: { args: ClusterId; result: number };
  remove_cluster: { args: ClusterId; result: number };
  reset_cluster_labels: { args: void; result: null };
}

// Data export and fingerprint discovery (views ExportData and FingerprintsEditor).
export interface ExportResult {
  path: string;
  files: string[];
  bytes: number;
}

export interface FingerprintCandidate {
  text: string;
  kind: "name" | "domain";
  count: number;
  spread: number;
  categories: string[];
  score: number;
}

export interface CommandMap {
  pick_folder: { args: { prompt: string }; result: string | null };
  export_all_data: { args: { destDir?: string | null }; result: ExportResult };
  discover_fingerprints: { args: void; result: FingerprintCandidate[] };
}

// Recipe card (ui/kitra/KitraCard). The recipe web app's answer comes through
// as it was sent; the card reads only `cards` of it.
export interface RecipeCard {
  messageId: string;
  title: string;
  coverImageUrl?: string;
  totalMinutes: number;
  cuisine?: string;
}

export interface CommandMap {
  get_recipe_cards: { args: void; result: { cards?: RecipeCard[]; [key: string]: unknown } };
  open_kitra: { args: void; result: null };
}

// Diagnostics view of the settings dialog and its check-item list (also the onboarding wizard's last step).
export interface HealthItem {
  key: string;
  title: string;
  /** "ok", "info", "warn", "fail" or "skip". */
  status: string;
  detail: string;
  fix?: string;
}

export interface CommandMap {
  health_check: { args: void; result: HealthItem[] };
  export_diagnostics: { args: void; result: string };
}

// Onboarding wizard (ui/onboarding). A folder scan answers with counters and
// one "folder:error" text per folder it could not open.
export interface ScanSummary {
  scanned: number;
  imported: number;
  skipped_dup: number;
  skipped_unstable: number;
  skipped_old: number;
  skipped_tiny: number;
  unreadable: string[];
}

export interface CommandMap {
  init_default_taxonomy_if_fresh: { args: void; result: boolean };
  mac_screenshot_dir: { args: void; result: string | null };
  scan_folders_now: { args: { folders?: string[] | null }; result: ScanSummary };
}

// Inbox home (ui/inbox): the harvest aggregate it hands to the harvest canvas,
// one list per requested section.
export type Harvest = Record<string, unknown[]>;

export interface CommandMap {
  get_harvest: { args: { keys: string[] }; result: Harvest };
}

// Today card, library view and search palette (ui/today, ui/library, ui/search).
export interface QuickScanStatus {
  running: boolean;
  last_error: string | null;
}

export interface LibraryItem {
  uuid: string;
  category: string;
  ts: string;
  caption: string | null;
  thumb_path: string | null;
  vault_file: string | null;
  obsidian_uri: string | null;
}

export interface SearchResult {
  uuid: string;
  caption: string;
  category: string | null;
  thumb_path: string | null;
  added_at: string | null;
}

export interface CommandMap {
  quick_scan_today: { args: void; result: null };
  get_quick_scan_status: { args: void; result: QuickScanStatus };
  list_library: { args: void; result: LibraryItem[] };
  search_screenshots: { args: { query: string; limit?: number | null }; result: SearchResult[] };
  /** `path`: an image to open in the application ("Preview": the default image viewer here). */
  open_app: { args: { name: string; path?: string }; result: null };
}

// Cluster board, cluster review and dismiss-batch button (ui/board).
import type { Classification } from "../shell/appState";

export interface ClassifyItemIn {
  uuid: string;
  path: string;
}

/** One message of a classification run's channel. */
export interface ClassifyProgress {
  kind: "replay" | "progress" | "done" | "cancelled" | "error";
  result: Classification | null;
  results: Classification[] | null;
  message: string | null;
}

export interface CostEstimate {
  count: number;
  model_label: string;
  per_image_cny: number;
  total_cny: number;
  measured: boolean;
}

export type ActionIn =
  | { uuid: string; path: string; type: "accept" | "change"; category: string; caption: string; is_sensitive: boolean }
  | { uuid: string; path: string; type: "delete"; delete_strategy: string; is_sensitive: boolean };

export interface ActionResult {
  uuid: string;
  ok: boolean;
  detail: string;
}

/** The native applier always fills every counter; the script's summary may be anything. */
export interface ApplySummary {
  accepted?: number;
  changed?: number;
  deleted_soft?: number;
  deleted_archive?: number;
  deleted_hard?: number;
  personal?: number;
  errors?: number;
}

export interface ApplyOutput {
  results: ActionResult[];
  summary: ApplySummary | null;
}

export interface CommandMap {
  classify_batch_stream: { args: { items: ClassifyItemIn[]; model: string; onEvent: string }; result: null };
  cancel_classify: { args: void; result: null };
  estimate_classify_cost: { args: { count: number }; result: CostEstimate };
  clear_classify_cache: { args: { uuids: string[] }; result: null };
  set_classify_category: { args: { uuid: string; category: string }; result: null };
  dismiss_batch: { args: { uuids: string[] }; result: number };
  undismiss_batch: { args: { uuids: string[] }; result: number };
  apply_actions: { args: { actions: ActionIn[] }; result: ApplyOutput };
  merge_to_event: { args: { uuids: string[]; title: string }; result: string };
}

// Vault switcher of the settings dialog (ui/vaultswitch).
export interface VaultProbe {
  path: string;
  exists: boolean;
  writable: boolean;
  has_veskos_data: boolean;
  attachment_count: number;
  is_obsidian_vault: boolean;
}

export interface SwitchResult {
  mode: "new" | "relink";
  new_vault: string;
  archived_to: string | null;
  relinked: number;
  message: string;
}

export interface CommandMap {
  probe_vault: { args: { path: string }; result: VaultProbe };
  switch_vault: { args: { newPath: string; mode: "new" | "relink" }; result: SwitchResult };
}

// Note editor (ui/notes) on harvest cards and the research view.
export interface CommandMap {
  save_user_note: { args: { uuid: string; note: string }; result: null };
}

// Harvest cards and canvas (ui/harvest): consuming items, and the music and
// calendar commands the cards hand songs and events to.
export interface CommandMap {
  mark_listened: { args: { uuid: string; value: boolean }; result: null };
  set_book_status: { args: { uuid: string; status: string | null }; result: null };
  find_music: { args: { title: string; artist: string | null }; result: string | null };
  netease_search_play: { args: { term: string }; result: unknown };
  apple_music_open_play: { args: { url: string }; result: unknown };
  add_to_calendar: { args: { title: string }; result: unknown };
}

// Voice-brief card (ui/voicebrief).
export interface BriefEpisode {
  path: string;
  file_name: string;
  iso_utc: string | null;
  size_bytes: number;
  sped: boolean;
}

export interface VoiceBriefList {
  dir: string;
  latest: BriefEpisode | null;
  latest_error: string | null;
  specials: { name: string; episode: BriefEpisode }[];
  episodes: BriefEpisode[];
  warnings: string[];
}

export interface CommandMap {
  list_voice_briefs: { args: void; result: VoiceBriefList };
  read_voice_brief_audio: { args: { path: string }; result: ArrayBuffer };
}

// Todo card (ui/todos): today's todo lists and the manual todo commands.
export interface TodoItem {
  uuid: string;
  caption: string;
  thumb_path: string | null;
  extra: string | null;
  added_at: string | null;
  user_note: string | null;
  research_slug: string | null;
  research_title: string | null;
  research_file_path: string | null;
  research_done_at: string | null;
  done: boolean | null;
}

export interface TodayTodos {
  research: TodoItem[];
  done_research: TodoItem[];
  music: TodoItem[];
  media: TodoItem[];
  events: TodoItem[];
  review: TodoItem[];
  manual: TodoItem[];
}

export interface CommandMap {
  get_today_todos: { args: void; result: TodayTodos };
  add_manual_todo: { args: { text: string }; result: TodoItem };
  toggle_manual_todo: { args: { uuid: string }; result: null };
  delete_manual_todo: { args: { uuid: string }; result: null };
}

// Subscription card, page, form and add dialog (ui/subs).
export interface Subscription {
  uuid: string;
  name: string;
  account: string | null;
  plan: string | null;
  price: number;
  currency: string;
  cycle: string;
  cycle_days: number | null;
  first_billed: string | null;
  billing_day: number | null;
  category: string | null;
  status: string;
  payment_method: string | null;
  note: string | null;
  added_at: string | null;
  source: string | null;
  trial_end: string | null;
  renew_price: number | null;
}

export interface SubscriptionView extends Subscription {
  next_billing: string | null;
  monthly_amount: number;
  days_until: number | null;
  trial_days_until: number | null;
}

export interface VoiceAvailability {
  ok: boolean;
  reason: string;
  fix: string;
}

export interface CommandMap {
  get_subscriptions: { args: void; result: SubscriptionView[] };
  add_subscription: { args: { sub: Subscription }; result: SubscriptionView };
  update_subscription: { args: { sub: Subscription }; result: SubscriptionView };
  delete_subscription: { args: { uuid: string }; result: null };
  extract_subscription: { args: { imagePath: string }; result: Subscription };
  notify_due_subscriptions: { args: void; result: SubscriptionView[] };
  add_subscription_to_calendar: { args: { title: string; startDate: string; rrule: string }; result: null };
  voice_available: { args: void; result: VoiceAvailability };
  voice_start: { args: void; result: null };
  voice_stop_and_extract: { args: void; result: Subscription };
  voice_cancel: { args: void; result: null };
}

// Books card (ui/books): WeRead and Douban lookups and the highlight sync.
export interface WereadBook {
  title: string;
  author: string;
  cover: string;
  deep_link: string;
  rating: number | null;
}
export interface DoubanBookHit {
  pic: string;
  title: string;
  url: string;
  id: string;
  author: string;
}
export interface WereadReadStats {
  total_read_time: number;
  read_days: number;
  stat: unknown;
}
export interface WereadSyncSummary {
  books: number;
  highlights: number;
  total_with_notes: number;
  /** books whose note could not be written (left unsynced, tried again next time) */
  errors?: number;
}
export interface CommandMap {
  weread_search_book: { args: { title: string }; result: WereadBook | null };
  weread_read_stats: { args: void; result: WereadReadStats | null };
  weread_sync_highlights: { args: void; result: WereadSyncSummary };
  fetch_douban_book_cover: { args: { title: string }; result: DoubanBookHit | null };
}

// Video inbox card (ui/videoinbox): the native run, its progress and status,
// the seed cards and their status commands.
export interface SeedProject {
  name: string;
  relevance: number;
  prompt: string;
}

export interface VideoSeed {
  file_path: string;
  title: string;
  status: string;
  created: string;
  category: string;
  caption: string;
  why: string;
  author: string;
  source_url: string;
  transcript_file: string;
  projects: SeedProject[];
  saved_at: string;
}

export interface VideoFailedItem {
  url: string;
  stage: string;
  error: string;
  at: string;
}

export interface VideoInboxStatus {
  pending: number;
  failed: VideoFailedItem[];
  links_error: string | null;
}

export interface VideoRunOutcome {
  ok: number;
  failed: number;
  skipped: number;
  duplicates: number;
  cards: string[];
  blocked: string | null;
  busy: boolean;
}

export interface VideoProgress {
  pid: number;
  total: number;
  done: number;
  index: number;
  stage: string;
  title: string;
  url: string;
  updated_at: string;
}

export interface CommandMap {
  video_inbox_status: { args: void; result: VideoInboxStatus };
  video_inbox_list: { args: void; result: VideoSeed[] };
  video_inbox_process_native: {
    args: { limit: number | null; retryFailed: boolean; retryOnly: string[] };
    result: VideoRunOutcome;
  };
  video_inbox_progress: { args: void; result: VideoProgress | null };
  video_inbox_links_mtime: { args: void; result: number };
  video_inbox_ignore_failed: { args: { urls: string[] }; result: null };
  video_inbox_mark_skipped: { args: { filePath: string }; result: null };
  video_inbox_mark_ready: { args: { filePath: string }; result: null };
  video_inbox_transcript: { args: { filePath: string }; result: string };
}

// Blogger-daily window, macro page and research board card (ui/researchboard).
export interface BloggerDaily {
  date: string;
  path: string;
  markdown: string;
}
export interface BloggerDailyRun {
  at: string;
  status: string;
  note: string | null;
  problems: string[];
}
/** A daily point of an index: date, close, change in percent, turnover in 亿 (shown as written). */
export interface IndexPoint {
  d: string;
  c: number;
  p: number;
  amt?: unknown;
}
export interface IndexSeries {
  series?: Record<string, IndexPoint[]>;
  generated_at?: string;
}
export interface RadarIndex {
  name?: string;
  close?: number;
  d5?: number;
  d20?: number;
  vol_ratio?: unknown;
}
export interface SectorMove {
  name?: string;
  pct?: number;
}
export interface CanaryBird {
  name?: string;
  value?: unknown;
  unit?: string;
  d1?: number | null;
  d20?: number | null;
  pct_mode?: boolean;
  alarm?: boolean;
  asof?: string;
}
export interface ResearchBoard {
  market_radar?: {
    indices?: RadarIndex[];
    flow?: { d1_yi?: number | null; d5_yi?: number | null };
    sectors?: { d1_top?: SectorMove[]; d1_bottom?: SectorMove[] };
  };
  global_canary?: {
    asof?: string;
    birds?: CanaryBird[];
    flags?: string[];
    calendar?: { days_left?: number; event?: string; date?: string }[];
  };
  deriv_temp?: {
    error?: string;
    asof?: string;
    rows?: { key?: string; verdict?: string; detail?: string }[];
    synth?: string;
  };
}
export interface CommandMap {
  get_blogger_daily: { args: { kind: string }; result: BloggerDaily };
  get_blogger_daily_run: { args: { kind: string }; result: BloggerDailyRun | null };
  get_index_series: { args: void; result: IndexSeries };
  get_research_board: { args: void; result: ResearchBoard };
  get_board_snapshot: { args: void; result: string };
  open_blogger_daily: { args: { kind: string }; result: null };
}

// Board manager window and board card (ui/veskboard).
export interface VeskItem {
  id: string;
  kind: string;
  src: string;
  title: string;
  note: string;
  thumb_path: string | null;
  ref_id: string;
  projects: string[];
  done: boolean;
}
export interface VeskTopic {
  id: string;
  name: string;
  why: string;
  items: VeskItem[];
}
export interface VeskGroup {
  name: string;
  topics: VeskTopic[];
}
export interface VeskBoard {
  updated_at: string | null;
  groups: VeskGroup[];
  projects: string[];
  fresh: number;
  run: unknown;
  running: boolean;
  error: string | null;
}
export interface CommandMap {
  get_vesk_board: { args: void; result: VeskBoard };
  vesk_run: { args: { rebuild: boolean }; result: null };
  open_vesk_manager: { args: void; result: null };
}

// Research (ui/research): plans of screenshots and regions, the follow-up
// chat, research documents, automatic research and the hand-off text.
export interface ResearchOutput {
  ok: boolean;
  markdown: string | null;
  error: string | null;
  cached: boolean;
  tokens_in: number | null;
  tokens_out: number | null;
  searches: number | null;
  model: string | null;
}

export interface ChatOutput {
  markdown: string;
  tokens_in: number;
  tokens_out: number;
  searches: number;
  model: string;
}

export interface ResearchContent {
  basics: string | null;
  deep_file_path: string | null;
  deep_title: string | null;
  deep_content: string | null;
}

export interface ResearchStatus {
  has_basics: boolean;
  has_deep: boolean;
}

export interface RegionView {
  id: string;
  x: number;
  y: number;
  w: number;
  h: number;
  created_at: string;
  plan: string | null;
}

export interface AutoResearchStatusOut {
  running: boolean;
  total: number;
  done: number;
  failed: number;
}

export interface CommandMap {
  research_one: {
    args: { uuid: string; path: string; model: string | null; force: boolean | null };
    result: ResearchOutput;
  };
  research_region: {
    args: { uuid: string; id: string; path: string; model: string | null; force: boolean | null };
    result: ResearchOutput;
  };
  research_chat: {
    args: { uuid: string; region: string | null; path: string; question: string; model: string | null };
    result: ChatOutput;
  };
  get_research_content: { args: { uuid: string }; result: ResearchContent };
  read_research_doc: { args: { filePath: string }; result: string };
  get_research_status_batch: { args: { uuids: string[] }; result: Record<string, ResearchStatus> };
  list_regions: { args: { uuid: string }; result: RegionView[] };
  add_region: { args: { uuid: string; x: number; y: number; w: number; h: number }; result: RegionView };
  delete_region: { args: { uuid: string; id: string }; result: null };
  auto_research_all: { args: void; result: { queued: number } };
  get_auto_research_status: { args: void; result: AutoResearchStatusOut };
  start_research: { args: { uuid: string }; result: string };
}
