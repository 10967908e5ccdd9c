#pragma once

// The update check: the maker's manifest of the newest release, read from
// "<update host>/latest.json" and compared with the running version. It
// keeps nothing between calls.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/fields.h"
#include "util/result.h"

namespace updates {

//! One download of a release.
struct DownloadInfo {
  std::string url;
  std::optional<std::uint64_t> size;

  static constexpr std::string_view json_name = "DownloadInfo";
  static constexpr auto json_fields() {
    return std::tuple{json::field("url", &DownloadInfo::url), json::field("size", &DownloadInfo::size)};
  }
};

//! The manifest; `published_at` and `min_supported_version` are read and
//! not used.
struct VersionManifest {
  std::string version;
  std::string published_at;
  std::optional<std::string> release_notes;
  std::optional<std::string> release_notes_url;
  std::map<std::string, DownloadInfo> downloads;
  std::optional<std::string> min_supported_version;

  static constexpr std::string_view json_name = "VersionManifest";
  static constexpr auto json_fields() {
    return std::tuple{json::field("version", &VersionManifest::version),
                      json::field("published_at", &VersionManifest::published_at),
                      json::field("release_notes", &VersionManifest::release_notes),
                      json::field("release_notes_url", &VersionManifest::release_notes_url),
                      json::field("downloads", &VersionManifest::downloads),
                      json::field("min_supported_version", &VersionManifest::min_supported_version)};
  }
};

//! The reply of check_for_updates; every key is written, empty ones as null.
struct UpdateCheckResult {
  bool update_available = false;
  std::string current_version;
  std::string latest_version;
  std::optional<std::string> download_url;
  std::optional<std::uint64_t> download_size;
  std::optional<std::string> release_notes;
  std::optional<std::string> release_notes_url;

  static constexpr std::string_view json_name = "UpdateCheckResult";
  static constexpr auto json_fields() {
    return std::tuple{json::field("update_available", &UpdateCheckResult::update_available),
                      json::field("current_version", &UpdateCheckResult::current_version),
                      json::field("latest_version", &UpdateCheckResult::latest_version),
                      json::field("download_url", &UpdateCheckResult::download_url),
                      json::field("download_size", &UpdateCheckResult::download_size),
                      json::field("release_notes", &UpdateCheckResult::release_notes),
                      json::field("release_notes_url", &UpdateCheckResult::release_notes_url)};
  }
};

//! "linux-" and the processor of this build: "linux-x86_64", "linux-aarch64".
std::string get_platform_key();

//! The reply to a manifest read against `running_version`. Errors: "Invalid
//! update manifest: {}", "Invalid current version: {}", "Invalid latest
//! version: {}".
util::Result<UpdateCheckResult> evaluate_manifest(std::string_view body, std::string_view running_version);

//! Fetches and evaluates the manifest (10 seconds over the whole transfer).
//! Errors: "Failed to check for updates: {}" (also without an update host),
//! "Update server returned {status}", and those of evaluate_manifest.
util::Result<UpdateCheckResult> check_for_updates();

}  // namespace updates
