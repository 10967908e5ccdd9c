/**
 * The whole preferences record as the core holds it before any file was
 * read (its record defaults): what the page runs on when the preferences
 * file cannot be read, and the record tests start from.
 */
import type { Preferences } from './coreTypes';
import { DEFAULT_PANEL_LAYOUT } from './layout/panelLayout';

export function defaultPreferences(overrides: Partial<Preferences> = {}): Preferences {
  return {
    show_formatting: true,
    show_toolbar: true,
    show_line_numbers_styled: false,
    show_line_numbers_plain: true,
    left_pane_width: 256,
    right_pane_width: 288,
    last_project_path: null,
    auto_save: true,
    auto_checkpoint_before_accept: false,
    checkpoint_pruning: { enabled: true, max_size_mb: 50, max_age_days: 5, min_checkpoints: 5 },
    proposal_pruning: { enabled: false, max_size_mb: 50, max_age_days: 30 },
    version_pruning: {
      enabled: true,
      recent_hours: 24,
      daily_retention_days: 7,
      weekly_retention_weeks: 4,
      max_versions_per_file: 50,
      max_total_size_mb: 100,
    },
    tab_size: 4,
    theme: 'dark',
    spell_check: true,
    text_size: 14,
    font_family: 'inter',
    line_height: 1.7,
    post_proposal_display: 'all_modified',
    default_diff_view_mode: 'inline',
    diff_color_scheme: 'default',
    claude_integration_dismissed: false,
    auto_versioning: { snapshot_on_proposal: true, interval_enabled: false, interval_minutes: 5, on_every_save: false },
    simple_version_pruning: {
      max_age_enabled: false,
      max_age_days: 30,
      max_count_enabled: false,
      max_versions_per_file: 10,
    },
    panel_layout: structuredClone(DEFAULT_PANEL_LAYOUT),
    auto_check_updates: true,
    update_check_last_time: null,
    terms_accepted: false,
    onboarding_banner_dismissed: false,
    session_count: 0,
    first_launch_timestamp: null,
    distill_folder: '_tuvek/distillations/',
    link_auto_update: 'auto_scan',
    onboarding_tour_version: null,
    onboarding_tour_completed: false,
    onboarding_walkthrough_completed: false,
    onboarding_walkthrough_step: null,
    recent_projects: [],
    auto_reopen_last_project: false,
    show_history: false,
    show_current_file_only: false,
    file_tree_auto_reveal: true,
    auto_download_updates: false,
    show_whats_new: true,
    whats_new_last_seen_version: '',
    ...overrides,
  };
}
