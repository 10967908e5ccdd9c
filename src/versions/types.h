#pragma once

// Records of the per-file version history.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "json/codec.h"

namespace versions::types {

//! Retention rules for per-file versions. Every key is required whenever the
//! group is given: a partial group is refused rather than half-defaulted.
struct VersionPruningSettings {
  bool enabled = true;
  //! Every version younger than this is kept.
  std::uint32_t recent_hours = 24;
  //! Window in which one version per day is kept.
  std::uint32_t daily_retention_days = 7;
  //! Window in which one version per week is kept.
  std::uint32_t weekly_retention_weeks = 4;
  std::uint64_t max_versions_per_file = 50;
  std::uint64_t max_total_size_mb = 100;

  static constexpr std::string_view json_name = "VersionPruningSettings";
  static constexpr auto json_fields() {
    using S = VersionPruningSettings;
    return std::tuple{json::field("enabled", &S::enabled),
                      json::field("recent_hours", &S::recent_hours),
                      json::field("daily_retention_days", &S::daily_retention_days),
                      json::field("weekly_retention_weeks", &S::weekly_retention_weeks),
                      json::field("max_versions_per_file", &S::max_versions_per_file),
                      json::field("max_total_size_mb", &S::max_total_size_mb)};
  }
  friend bool operator==(const VersionPruningSettings&, const VersionPruningSettings&) = default;
};

}  // namespace versions::types
