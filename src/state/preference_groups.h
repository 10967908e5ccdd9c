#pragma once

// The nested settings groups of the preferences and the recent-projects
// entries. The core stores and hands these on; it checks no ranges and no
// relation between fields.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "versions/types.h"

namespace state {

namespace detail {

//! A field whose missing key takes the member's value in a default-built
//! Owner, so each default is written once, at the member.
template <typename Owner, typename T>
constexpr auto defaulted_field(std::string_view key, T Owner::*member) {
  return json::field(key, member, [member]() -> T {
    static const Owner defaults{};
    return defaults.*member;
  });
}

}  // namespace detail

//! Limits for keeping whole-project checkpoints; every key optional.
struct CheckpointPruningSettings {
  bool enabled = true;
  std::uint32_t max_size_mb = 50;
  std::uint32_t max_age_days = 5;
  //! Newest checkpoints that are always kept.
  std::uint32_t min_checkpoints = 5;

  static constexpr std::string_view json_name = "CheckpointPruningSettings";
  static constexpr auto json_fields() {
    using S = CheckpointPruningSettings;
    return std::tuple{detail::defaulted_field("enabled", &S::enabled),
                      detail::defaulted_field("max_size_mb", &S::max_size_mb),
                      detail::defaulted_field("max_age_days", &S::max_age_days),
                      detail::defaulted_field("min_checkpoints", &S::min_checkpoints)};
  }
  friend bool operator==(const CheckpointPruningSettings&, const CheckpointPruningSettings&) = default;
};

//! Limits for keeping decided proposals; every key optional.
struct ProposalPruningSettings {
  bool enabled = false;
  std::uint32_t max_size_mb = 50;
  std::uint32_t max_age_days = 30;

  static constexpr std::string_view json_name = "ProposalPruningSettings";
  static constexpr auto json_fields() {
    using S = ProposalPruningSettings;
    return std::tuple{detail::defaulted_field("enabled", &S::enabled),
                      detail::defaulted_field("max_size_mb", &S::max_size_mb),
                      detail::defaulted_field("max_age_days", &S::max_age_days)};
  }
  friend bool operator==(const ProposalPruningSettings&, const ProposalPruningSettings&) = default;
};

//! When per-file versions are taken without the user asking; every key optional.
struct AutoVersioningSettings {
  bool snapshot_on_proposal = true;
  bool interval_enabled = false;
  std::uint32_t interval_minutes = 5;
  bool on_every_save = false;

  static constexpr std::string_view json_name = "AutoVersioningSettings";
  static constexpr auto json_fields() {
    using S = AutoVersioningSettings;
    return std::tuple{detail::defaulted_field("snapshot_on_proposal", &S::snapshot_on_proposal),
                      detail::defaulted_field("interval_enabled", &S::interval_enabled),
                      detail::defaulted_field("interval_minutes", &S::interval_minutes),
                      detail::defaulted_field("on_every_save", &S::on_every_save)};
  }
  friend bool operator==(const AutoVersioningSettings&, const AutoVersioningSettings&) = default;
};

//! The snapshot limits the settings panel edits; only the front end reads
//! them. Every key optional.
struct SimpleVersionPruningSettings {
  bool max_age_enabled = false;
  std::uint32_t max_age_days = 30;
  bool max_count_enabled = false;
  std::uint32_t max_versions_per_file = 10;

  static constexpr std::string_view json_name = "SimpleVersionPruningSettings";
  static constexpr auto json_fields() {
    using S = SimpleVersionPruningSettings;
    return std::tuple{detail::defaulted_field("max_age_enabled", &S::max_age_enabled),
                      detail::defaulted_field("max_age_days", &S::max_age_days),
                      detail::defaulted_field("max_count_enabled", &S::max_count_enabled),
                      detail::defaulted_field("max_versions_per_file", &S::max_versions_per_file)};
  }
  friend bool operator==(const SimpleVersionPruningSettings&, const SimpleVersionPruningSettings&) = default;
};

//! One side panel of the window; every key required.
struct PanelConfig {
  //! "files", "proposals", "toc", "history", "links" or "search".
  std::string id;
  //! "left" or "right".
  std::string side;
  //! Place within its side, from 0 at the top.
  std::uint32_t order = 0;
  bool visible = false;

  static constexpr std::string_view json_name = "PanelConfig";
  static constexpr auto json_fields() {
    using S = PanelConfig;
    return std::tuple{json::field("id", &S::id), json::field("side", &S::side), json::field("order", &S::order),
                      json::field("visible", &S::visible)};
  }
  friend bool operator==(const PanelConfig&, const PanelConfig&) = default;
};

//! The side panels and their split positions (percent of the side's
//! height). Every key required; the divider keys are camelCase because the
//! front end owns this group.
struct PanelLayout {
  std::vector<PanelConfig> panels;
  std::vector<double> left_dividers;
  std::vector<double> right_dividers;

  static constexpr std::string_view json_name = "PanelLayout";
  static constexpr auto json_fields() {
    using S = PanelLayout;
    return std::tuple{json::field("panels", &S::panels), json::field("leftDividers", &S::left_dividers),
                      json::field("rightDividers", &S::right_dividers)};
  }
  friend bool operator==(const PanelLayout&, const PanelLayout&) = default;
};

//! Files over proposals on the left with the split at 50 percent and the
//! hidden search panel third; outline, history and links hidden on the
//! right, whose divider list still holds one position, 50.0.
PanelLayout default_panel_layout();

//! A project opened before; every key required.
struct RecentProject {
  std::string path;
  std::string name;
  //! When it was last opened, as the front end wrote it; never parsed here.
  std::string last_opened;

  static constexpr std::string_view json_name = "RecentProject";
  static constexpr auto json_fields() {
    using S = RecentProject;
    return std::tuple{json::field("path", &S::path), json::field("name", &S::name),
                      json::field("last_opened", &S::last_opened)};
  }
  friend bool operator==(const RecentProject&, const RecentProject&) = default;
};

}  // namespace state
