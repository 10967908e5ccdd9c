#pragma once

// The self-updater: our own manifest at "<update host>/tuvek-update.json",
// the download of the offered release streamed to disk and verified with
// the build's minisign key as it arrives, and its installation in place of
// the running one.
//
// An installation is a folder holding the program `tuvek` and `resources/`.
// A release is a tar.gz of such a folder's content.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/fields.h"
#include "updates/minisign.h"
#include "util/result.h"

namespace updates {

//! The release of one platform.
struct PlatformRelease {
  std::string url;
  std::uint64_t size = 0;
  std::string signature;  // the .minisig text

  static constexpr std::string_view json_name = "PlatformRelease";
  static constexpr auto json_fields() {
    return std::tuple{json::field("url", &PlatformRelease::url), json::field("size", &PlatformRelease::size),
                      json::field("signature", &PlatformRelease::signature)};
  }
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformRelease> platforms;

  static constexpr std::string_view json_name = "UpdateManifest";
  static constexpr auto json_fields() {
    return std::tuple{json::field("version", &UpdateManifest::version), json::field("notes", &UpdateManifest::notes),
                      json::field("pub_date", &UpdateManifest::pub_date),
                      json::field("platforms", &UpdateManifest::platforms)};
  }
};

//! A release newer than the running one, for this platform.
struct OfferedUpdate {
  std::string version;
  std::optional<std::string> body;
  PlatformRelease release;
};

//! The offer a manifest makes to `running_version`: none for the same or an
//! older version, or without an entry for this platform.
util::Result<std::optional<OfferedUpdate>> offer_of(std::string_view manifest_text, std::string_view running_version);

//! Fetches the manifest and answers its offer. Errors: "Updates are not
//! available in this build" (no update key or host), "Failed to check for
//! updates: {}", "Update server returned {status}", "Invalid update
//! manifest: {}".
util::Result<std::optional<OfferedUpdate>> check_for_self_update(std::string_view running_version);

//! The build's update key, none when the build has none.
std::optional<std::string_view> build_public_key();

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
};

//! Downloads the offered release into `folder` (a file "update.tar.gz") and
//! verifies it; the file, or why it was refused (the file is then gone).
//! Besides the signature itself, its signed trusted comment must name the
//! offered version and this platform ("tuvek <version> <platform>"), and
//! that version must be newer than `running_version`; else, before any
//! download: "Update rejected: the signed version does not match the offer".
util::Result<std::filesystem::path> download_release(const OfferedUpdate& offer, std::string_view running_version,
                                                     const PublicKey& key, const std::filesystem::path& folder,
                                                     const DownloadEvents& events);

//! The installation the running program belongs to: the folder of
//! `program` when it holds `resources/` and may be written. Error: "Cannot
//! install the update: {}".
util::Result<std::filesystem::path> installation_of(const std::filesystem::path& program);

//! A new folder beside `installation` for a download and its extraction.
//! Error: "Cannot install the update: {}".
util::Result<std::filesystem::path> make_staging_folder(const std::filesystem::path& installation);

//! Extracts the verified `archive` beside `installation` and swaps it in
//! with one exchange of the two folders; the old one is then removed.
//! `before_swap` runs last before the exchange; its failure (like any
//! earlier one) leaves the installation as it was. Error: "Cannot install
//! the update: {}".
util::Status install_release(const std::filesystem::path& archive, const std::filesystem::path& installation,
                             const std::function<util::Status()>& before_swap = {});

}  // namespace updates
