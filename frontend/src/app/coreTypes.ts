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

/** `commands::ImportResult`: what an import copied, skipped and failed (typed in full by the drop import). */
export type ImportResult = Record<string, unknown>;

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
