#pragma once

// The user's application-wide preferences and the partial update the front
// end sends. Both records, their JSON descriptions and the merge come from
// the one key list below, so a key cannot be added to one and forgotten in
// another.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "state/preference_groups.h"
#include "versions/types.h"

namespace state {

// Missing-key defaults of the string keys.
std::string default_theme();
std::string default_font_family();
std::string default_post_proposal_display();
std::string default_diff_view_mode();
std::string default_diff_color_scheme();
std::string default_distill_folder();
std::string default_link_auto_update();

// The 45 keys in their binding order: the member order of the file and of
// the reply, and the value order of the positional (array) form.
//   KEY(type, name, record default, missing-key default)
//   NULLABLE(type, name): may hold none, which is also both its defaults.
// The two defaults differ only for `theme`: a new user sees "dark", while a
// file written before the key existed keeps following the system.
#define TUVEK_PREFERENCE_KEYS(KEY, NULLABLE)                                                          \
  KEY(bool, show_formatting, true, true)                                                              \
  KEY(bool, show_toolbar, true, true)                                                                 \
  KEY(bool, show_line_numbers_styled, false, false)                                                   \
  KEY(bool, show_line_numbers_plain, true, true)                                                      \
  KEY(std::uint32_t, left_pane_width, 256, 256)                                                       \
  KEY(std::uint32_t, right_pane_width, 288, 288)                                                      \
  NULLABLE(std::string, last_project_path)                                                            \
  KEY(bool, auto_save, true, true)                                                                    \
  KEY(bool, auto_checkpoint_before_accept, false, false)                                              \
  KEY(CheckpointPruningSettings, checkpoint_pruning, {}, {})                                          \
  KEY(ProposalPruningSettings, proposal_pruning, {}, {})                                              \
  KEY(versions::types::VersionPruningSettings, version_pruning, {}, {})                               \
  KEY(std::uint32_t, tab_size, 4, 4)                                                                  \
  KEY(std::string, theme, "dark", state::default_theme())                                             \
  KEY(bool, spell_check, true, true)                                                                  \
  KEY(std::uint32_t, text_size, 14, 14)                                                               \
  KEY(std::string, font_family, state::default_font_family(), state::default_font_family())           \
  KEY(double, line_height, 1.7, 1.7)                                                                  \
  KEY(std::string, post_proposal_display, state::default_post_proposal_display(),                     \
      state::default_post_proposal_display())                                                         \
  KEY(std::string, default_diff_view_mode, state::default_diff_view_mode(), state::default_diff_view_mode()) \
  KEY(std::string, diff_color_scheme, state::default_diff_color_scheme(), state::default_diff_color_scheme()) \
  KEY(bool, claude_integration_dismissed, false, false)                                               \
  KEY(AutoVersioningSettings, auto_versioning, {}, {})                                                \
  KEY(SimpleVersionPruningSettings, simple_version_pruning, {}, {})                                   \
  KEY(PanelLayout, panel_layout, state::default_panel_layout(), state::default_panel_layout())         \
  KEY(bool, auto_check_updates, true, true)                                                           \
  NULLABLE(std::int64_t, update_check_last_time)                                                      \
  KEY(bool, terms_accepted, false, false)                                                             \
  KEY(bool, onboarding_banner_dismissed, false, false)                                                \
  KEY(std::uint32_t, session_count, 0, 0)                                                             \
  NULLABLE(std::int64_t, first_launch_timestamp)                                                      \
  KEY(std::string, distill_folder, state::default_distill_folder(), state::default_distill_folder())  \
  KEY(std::string, link_auto_update, state::default_link_auto_update(), state::default_link_auto_update()) \
  NULLABLE(std::string, onboarding_tour_version)                                                      \
  KEY(bool, onboarding_tour_completed, false, false)                                                  \
  KEY(bool, onboarding_walkthrough_completed, false, false)                                           \
  NULLABLE(std::uint32_t, onboarding_walkthrough_step)                                                \
  KEY(std::vector<RecentProject>, recent_projects, {}, {})                                            \
  KEY(bool, auto_reopen_last_project, false, false)                                                   \
  KEY(bool, show_history, false, false)                                                               \
  KEY(bool, show_current_file_only, false, false)                                                     \
  KEY(bool, file_tree_auto_reveal, true, true)                                                        \
  KEY(bool, auto_download_updates, false, false)                                                      \
  KEY(bool, show_whats_new, true, true)                                                               \
  KEY(std::string, whats_new_last_seen_version, "", "")

//! A partial record: every key optional. A missing key (or null, except on
//! the nullable keys) holds nothing; on a nullable key null holds "empty".
struct PreferencesUpdate {
#define TUVEK_UPDATE_MEMBER(type, name, ...) std::optional<type> name;
#define TUVEK_UPDATE_NULLABLE_MEMBER(type, name) std::optional<std::optional<type>> name;
  TUVEK_PREFERENCE_KEYS(TUVEK_UPDATE_MEMBER, TUVEK_UPDATE_NULLABLE_MEMBER)
#undef TUVEK_UPDATE_MEMBER
#undef TUVEK_UPDATE_NULLABLE_MEMBER

  // Every field is "required" in the layer's sense: an object may leave any
  // key out (the member stays empty), but the positional form must give all.
  static constexpr std::string_view json_name = "PreferencesUpdate";
  static constexpr auto json_fields() {
#define TUVEK_UPDATE_FIELD(type, name, ...) json::field(#name, &PreferencesUpdate::name),
#define TUVEK_UPDATE_NULLABLE_FIELD(type, name) json::field(#name, &PreferencesUpdate::name),
    return std::tuple{TUVEK_PREFERENCE_KEYS(TUVEK_UPDATE_FIELD, TUVEK_UPDATE_NULLABLE_FIELD)};
#undef TUVEK_UPDATE_FIELD
#undef TUVEK_UPDATE_NULLABLE_FIELD
  }
};

//! The live preferences. Default-built it holds the record defaults; read
//! from JSON, a missing key takes its missing-key default.
struct Preferences {
#define TUVEK_PREFERENCE_MEMBER(type, name, record_default, missing_default) type name = record_default;
#define TUVEK_PREFERENCE_NULLABLE_MEMBER(type, name) std::optional<type> name;
  TUVEK_PREFERENCE_KEYS(TUVEK_PREFERENCE_MEMBER, TUVEK_PREFERENCE_NULLABLE_MEMBER)
#undef TUVEK_PREFERENCE_MEMBER
#undef TUVEK_PREFERENCE_NULLABLE_MEMBER

  // Every key has a missing-key default, also the nullable ones, so a
  // positional form may stop after any value.
  static constexpr std::string_view json_name = "Preferences";
  static constexpr auto json_fields() {
#define TUVEK_PREFERENCE_FIELD(type, name, record_default, missing_default) \
  json::field(#name, &Preferences::name, []() -> type { return missing_default; }),
#define TUVEK_PREFERENCE_NULLABLE_FIELD(type, name) \
  json::field(#name, &Preferences::name, json::DefaultValue<std::optional<type>>{}),
    return std::tuple{TUVEK_PREFERENCE_KEYS(TUVEK_PREFERENCE_FIELD, TUVEK_PREFERENCE_NULLABLE_FIELD)};
#undef TUVEK_PREFERENCE_FIELD
#undef TUVEK_PREFERENCE_NULLABLE_FIELD
  }

  //! Merges an update: a key holding nothing keeps the stored value, a value
  //! replaces it (a group or the recent-projects list whole), "empty" makes a
  //! nullable key none. Nothing is checked or clamped.
  void apply_update(PreferencesUpdate update);

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

}  // namespace state
