/**
 * The records that commands of the core take and give, with their snake_case
 * keys as the core writes them.
 */

/** `state::FileInfo`: one entry of a flat listing. */
export interface FileInfo {
  path: string;
  name: string;
  is_directory: boolean;
}

/** `commands::TreeNode`: one entry of the tree; `children` null for a folder not fetched. */
export interface TreeNode {
  path: string;
  name: string;
  is_directory: boolean;
  is_editable: boolean;
  is_viewable: boolean;
  children: TreeNode[] | null;
}

export interface NestedProjectScanResult {
  found_projects: { path: string; marker_type: string }[];
  scan_stopped_early: boolean;
}

export interface ProjectStorageInfo {
  cloud_provider: string | null;
  is_network_drive: boolean;
}

export interface InitializeProjectResult {
  checkpoint: unknown | null;
  welcome_file_path: string | null;
}

/** The outcome of one document of a text scan: "extracted", "hit" or "failed". */
export interface TextCacheOutcome {
  rel_path: string;
  status: string;
  error: string | null;
}

/** `commands::ImportResult`: what an import copied (`dest` is absolute), skipped and failed. */
export interface ImportResult {
  copied: { source: string; dest: string }[];
  skipped: { path: string; reason: string }[];
  errors: { path: string; reason: string }[];
}

/** `state::Preferences`: the whole preferences record (`get_preferences`). */

export interface PanelConfig {
  id: string;
  side: 'left' | 'right';
  order: number;
  visible: boolean;
}

export interface PanelLayout {
  panels: PanelConfig[];
  leftDividers: number[];
  rightDividers: number[];
}

export interface RecentProject {
  path: string;
  name: string;
  last_opened: string;
}

export interface Preferences {
  show_formatting: boolean;
  show_toolbar: boolean;
  show_line_numbers_styled: boolean;
  show_line_numbers_plain: boolean;
  left_pane_width: number;
  right_pane_width: number;
  last_project_path: string | null;
  auto_save: boolean;
  auto_checkpoint_before_accept: boolean;
  checkpoint_pruning: Record<string, unknown>;
  proposal_pruning: Record<string, unknown>;
  version_pruning: Record<string, unknown>;
  tab_size: number;
  theme: string;
  spell_check: boolean;
  text_size: number;
  font_family: string;
  line_height: number;
  post_proposal_display: string;
  default_diff_view_mode: string;
  diff_color_scheme: string;
  claude_integration_dismissed: boolean;
  auto_versioning: Record<string, unknown>;
  simple_version_pruning: Record<string, unknown>;
  panel_layout: PanelLayout;
  auto_check_updates: boolean;
  update_check_last_time: number | null;
  terms_accepted: boolean;
  onboarding_banner_dismissed: boolean;
  session_count: number;
  first_launch_timestamp: number | null;
  distill_folder: string;
  link_auto_update: string;
  onboarding_tour_version: string | null;
  onboarding_tour_completed: boolean;
  onboarding_walkthrough_completed: boolean;
  onboarding_walkthrough_step: number | null;
  recent_projects: RecentProject[];
  auto_reopen_last_project: boolean;
  show_history: boolean;
  show_current_file_only: boolean;
  file_tree_auto_reveal: boolean;
  auto_download_updates: boolean;
  show_whats_new: boolean;
  whats_new_last_seen_version: string;
}

/** What `save_preferences` takes: any subset of the keys (null clears a nullable one). */
export type PreferencesUpdate = Partial<Preferences>;

/** Link graph records (`graph::types`). Line numbers are 0-based. */
export type LinkType = 'wiki_link' | 'image_ref' | 'markdown_link';

export interface GraphHeading {
  text: string;
  level: number;
  line: number;
}

export interface OutgoingLink {
  target: string;
  display_text: string;
  anchor: string | null;
  line: number;
  context: string;
  link_type: LinkType;
  /** A destination written in angle brackets, as written (`<a b.md#part>`); `target` holds what they name. */
  angle_destination?: string;
  /** The target and anchor as written, when `target`, "#" and `anchor` do not spell them (`[[ Note ]]`, `[t](doc.md#)`). */
  written_target?: string;
}

export interface BacklinkEntry {
  source: string;
  display_text: string;
  context: string;
  line: number;
}

export interface BrokenLink {
  source: string;
  target: string;
  line: number;
  link_type: LinkType;
}

export interface FileGraphEntry {
  file_type: string;
  tags: string[];
  tags_source: string;
  outgoing_links: OutgoingLink[];
  headings: GraphHeading[];
  content_hash: string;
}

export interface GraphIndex {
  version: number;
  updated_at: string;
  files: Record<string, FileGraphEntry>;
  backlinks: Record<string, BacklinkEntry[]>;
  tags_index: Record<string, string[]>;
  broken_links: BrokenLink[];
}

/**
 * `get_graph_changes`: what changed in the graph since the generation the page
 * holds. When `full_read_needed` the page reads the whole graph instead (it
 * holds none yet, or another project's, or one older than the core keeps
 * track of) and the other lists are empty. Lists and maps hold the current
 * value of every key that changed; a key named in a `removed_…` list is gone.
 */
export interface GraphChanges {
  generation: string;
  full_read_needed: boolean;
  updated_at: string;
  files: Record<string, FileGraphEntry>;
  removed_files: string[];
  backlinks: Record<string, BacklinkEntry[]>;
  removed_backlinks: string[];
  tags_index: Record<string, string[]>;
  removed_tags: string[];
  /** Sources whose broken links changed, in byte order; their links now are `broken_links`, in order. */
  broken_link_sources: string[];
  broken_links: BrokenLink[];
}

export interface FileGraphContext {
  tags: string[];
  links: OutgoingLink[];
  backlinks: BacklinkEntry[];
  headings: GraphHeading[];
  broken_links: BrokenLink[];
}

/** `commands::SearchResult`: a hit on a file's name, or on one of its lines (1-based). */
export interface SearchResult {
  file_path: string;
  file_name: string;
  match_type: 'name' | 'content';
  line_number: number | null;
  context_before: string | null;
  context_line: string | null;
  context_after: string | null;
}

export interface SearchResponse {
  results: SearchResult[];
  total_matches: number;
  truncated: boolean;
  search_id: string;
  file_match_counts: Record<string, number>;
}

/** One passage found by meaning; lines are 0-based. */
export interface SemanticSearchResult {
  file_path: string;
  heading: string | null;
  start_line: number;
  end_line: number;
  snippet: string;
  score: number;
  chunk_id: string;
}

export interface RelatedFile {
  file_path: string;
  score: number;
  snippet: string;
}

/** The semantic index's status reply. */
export interface SemanticIndexStatusReply {
  status: 'Idle' | 'Indexing' | 'Error' | 'NotAvailable' | string;
  progress_current: number;
  progress_total: number;
  error: string | null;
}

/** `state::FileChange`: one change of a proposal; `new_path` only for a move. */
export interface FileChange {
  file_path: string;
  new_path?: string | null;
  operation: 'create' | 'edit' | 'delete' | 'move';
  description: string;
  new_content: string | null;
  old_content: string | null;
}

/** `state::Proposal`: edits the assistant proposed; "withdrawn" and "unknown" come only from the other program. */
export interface Proposal {
  id: string;
  description: string;
  timestamp: string;
  status: 'pending' | 'accepted' | 'rejected' | 'withdrawn' | 'unknown' | string;
  rejection_reason?: string | null;
  source: { type: 'ai' | 'user' | 'collaborator' | string; identifier: string };
  changes: FileChange[];
}

/** The answer of `check_proposal_stale`. */
export interface StaleCheck {
  is_stale: boolean;
  stale_files: string[];
}

/**
 * What `accept_proposal` answers when some of its moves were not made (the
 * source gone, or the move found made already): their indexes among the
 * proposal's changes, from 0, in change order. Null when every move was made.
 */
export interface AcceptReply {
  moves_not_made?: number[];
}

/** `state::ProposalStats`: the proposals file in numbers. */
export interface ProposalStats {
  total_count: number;
  pending_count: number;
  terminal_count: number;
  total_size_bytes: number;
  oldest_timestamp: string | null;
  newest_timestamp: string | null;
}

/** `state::ProposalPruneResult`. */
export interface ProposalPruneResult {
  deleted_count: number;
  deleted_ids: string[];
  remaining_count: number;
  remaining_size_bytes: number;
  warning: string | null;
}

/** `state::McpCompatibility`: whether the assistant's server program and this program fit together. */
export interface McpCompatibility {
  type: 'Compatible' | 'McpOutdated' | 'DesktopOutdated' | 'NotDetected';
  mcp_version?: string;
  min_required?: string;
}

/** What the core's update check knows of the maker's latest release. */
export interface UpdateCheckResult {
  update_available: boolean;
  current_version: string;
  latest_version: string;
  download_url: string | null;
  download_size: number | null;
  release_notes: string | null;
  release_notes_url: string | null;
}

/** `graph::types::LinkReplacement`: one link to rewrite after a rename (`line` 0-based). */
export interface LinkReplacement {
  file_path: string;
  line: number;
  old_link_text: string;
  new_link_text: string;
  link_type: LinkType;
}
