#pragma once

// Records of the per-file version history: versions and their authors and
// triggers, tags, the activity feed, the pruning settings and the replies of
// the statistics, pruning and working-change commands.
//
// The files of the project data folder hold these records, so their JSON
// forms are a file format: keys in the order given here, optional keys
// written as null (only `before_content_hash` is left out while empty),
// unknown keys skipped on reading, a repeated key or a wrong type refused.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/time_codec.h"
#include "util/time.h"

namespace versions::types {

//! Who made a version or an activity event. A System author has neither id
//! nor name.
struct VersionSource {
  enum class Kind { Human, Ai, System };
  Kind type = Kind::Human;
  std::string id;
  std::string name;

  static VersionSource human(std::string id, std::string name) { return {Kind::Human, std::move(id), std::move(name)}; }
  static VersionSource ai(std::string id, std::string name) { return {Kind::Ai, std::move(id), std::move(name)}; }
  static VersionSource system() { return {Kind::System, {}, {}}; }

  friend bool operator==(const VersionSource&, const VersionSource&) = default;
};

//! The user of this desktop program, author of everything the user's own
//! commands record.
inline VersionSource local_user() { return VersionSource::human("local-user", "User"); }

//! Why a version exists.
enum class VersionTrigger {
  FileCreated,
  ProposalAccepted,
  SessionEnd,
  DirectEdit,
  Restore,
  ExternalChange,
  AutoInterval,
};

enum class ActivityType {
  VersionCreated,
  FileRestored,
  NamedVersionCreated,
  ProposalAccepted,
  //! Never written by this program; kept when a file holds it.
  ProposalRejected,
};

}  // namespace versions::types

template <>
struct json::EnumNames<versions::types::VersionTrigger> {
  using T = versions::types::VersionTrigger;
  static constexpr std::string_view name = "VersionTrigger";
  static constexpr std::array values{std::pair{T::FileCreated, std::string_view("file_created")},
                                     std::pair{T::ProposalAccepted, std::string_view("proposal_accepted")},
                                     std::pair{T::SessionEnd, std::string_view("session_end")},
                                     std::pair{T::DirectEdit, std::string_view("direct_edit")},
                                     std::pair{T::Restore, std::string_view("restore")},
                                     std::pair{T::ExternalChange, std::string_view("external_change")},
                                     std::pair{T::AutoInterval, std::string_view("auto_interval")}};
};

template <>
struct json::EnumNames<versions::types::ActivityType> {
  using T = versions::types::ActivityType;
  static constexpr std::string_view name = "ActivityType";
  static constexpr std::array values{std::pair{T::VersionCreated, std::string_view("version_created")},
                                     std::pair{T::FileRestored, std::string_view("file_restored")},
                                     std::pair{T::NamedVersionCreated, std::string_view("named_version_created")},
                                     std::pair{T::ProposalAccepted, std::string_view("proposal_accepted")},
                                     std::pair{T::ProposalRejected, std::string_view("proposal_rejected")}};
};

//! An author is an object whose "type" (anywhere in it) names the variant;
//! "human" and "ai" carry `id` and `name` after it, "system" nothing. On
//! reading, other keys are skipped, so a system author read with an `id`
//! is written back as the type alone.
template <>
struct json::Codec<versions::types::VersionSource> {
  static std::string expecting() { return "internally tagged enum VersionSource"; }
  static bool read(TextReader& r, versions::types::VersionSource& out);
  static bool read(const Value& v, versions::types::VersionSource& out, std::string& message);
  static void write(Writer& w, const versions::types::VersionSource& source);
};

namespace versions::types {

//! One saved version of one file.
struct FileVersion {
  std::string version_id;
  //! Rewritten when the file is renamed or moved.
  std::string file_path;
  //! The file's newest version when this one was made; none for the first.
  std::optional<std::string> parent_version;
  VersionSource source;
  VersionTrigger trigger = VersionTrigger::DirectEdit;
  std::string content_hash;
  //! Only on proposal snapshots: the hash of the text before the change.
  std::optional<std::string> before_content_hash;
  util::UtcTime timestamp;
  std::optional<std::string> description;
  std::optional<std::string> proposal_id;

  static constexpr std::string_view json_name = "FileVersion";
  static constexpr auto json_fields() {
    using V = FileVersion;
    return std::tuple{json::field("version_id", &V::version_id),
                      json::field("file_path", &V::file_path),
                      json::field("parent_version", &V::parent_version),
                      json::field("source", &V::source),
                      json::field("trigger", &V::trigger),
                      json::field("content_hash", &V::content_hash),
                      json::omitted_when_empty("before_content_hash", &V::before_content_hash),
                      json::field("timestamp", &V::timestamp),
                      json::field("description", &V::description),
                      json::field("proposal_id", &V::proposal_id)};
  }
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

//! One file's history, newest first.
struct FileVersionIndex {
  std::vector<FileVersion> versions;

  static constexpr std::string_view json_name = "FileVersionIndex";
  static constexpr auto json_fields() {
    return std::tuple{
        json::field("versions", &FileVersionIndex::versions, json::DefaultValue<std::vector<FileVersion>>{})};
  }
};

//! A tag: a name and a colour for one version of one file.
struct NamedVersion {
  std::string id;
  std::string file_path;
  std::string version_id;
  std::string name;
  std::optional<std::string> label;
  std::optional<std::string> color;
  util::UtcTime created_at;

  static constexpr std::string_view json_name = "NamedVersion";
  static constexpr auto json_fields() {
    using N = NamedVersion;
    return std::tuple{json::field("id", &N::id),       json::field("file_path", &N::file_path),
                      json::field("version_id", &N::version_id), json::field("name", &N::name),
                      json::field("label", &N::label), json::field("color", &N::color),
                      json::field("created_at", &N::created_at)};
  }
  friend bool operator==(const NamedVersion&, const NamedVersion&) = default;
};

//! Every tag of the project, newest first.
struct NamedVersionsIndex {
  std::vector<NamedVersion> named_versions;

  static constexpr std::string_view json_name = "NamedVersionsIndex";
  static constexpr auto json_fields() {
    return std::tuple{json::field("named_versions", &NamedVersionsIndex::named_versions,
                                  json::DefaultValue<std::vector<NamedVersion>>{})};
  }
};

//! One entry of the activity feed.
struct ActivityEvent {
  std::string id;
  ActivityType activity_type = ActivityType::VersionCreated;
  util::UtcTime timestamp;
  std::optional<std::string> file_path;
  std::optional<std::string> version_id;
  std::optional<std::string> proposal_id;
  VersionSource source;
  std::string description;

  static constexpr std::string_view json_name = "ActivityEvent";
  static constexpr auto json_fields() {
    using E = ActivityEvent;
    return std::tuple{json::field("id", &E::id),
                      json::field("activity_type", &E::activity_type),
                      json::field("timestamp", &E::timestamp),
                      json::field("file_path", &E::file_path),
                      json::field("version_id", &E::version_id),
                      json::field("proposal_id", &E::proposal_id),
                      json::field("source", &E::source),
                      json::field("description", &E::description)};
  }
  friend bool operator==(const ActivityEvent&, const ActivityEvent&) = default;
};

//! Every event of the project, newest first.
struct ActivityFeed {
  std::vector<ActivityEvent> events;

  static constexpr std::string_view json_name = "ActivityFeed";
  static constexpr auto json_fields() {
    return std::tuple{json::field("events", &ActivityFeed::events, json::DefaultValue<std::vector<ActivityEvent>>{})};
  }
};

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

//! What a pruning run did.
struct VersionPruneResult {
  std::uint64_t versions_deleted = 0;
  std::uint64_t content_files_deleted = 0;
  std::uint64_t bytes_freed = 0;
  std::uint64_t versions_remaining = 0;
  //! Set when the content store is still over its size limit, or when
  //! texts no readable version names were kept for a damaged history.
  std::optional<std::string> warning;

  static constexpr std::string_view json_name = "VersionPruneResult";
  static constexpr auto json_fields() {
    using R = VersionPruneResult;
    return std::tuple{json::field("versions_deleted", &R::versions_deleted),
                      json::field("content_files_deleted", &R::content_files_deleted),
                      json::field("bytes_freed", &R::bytes_freed),
                      json::field("versions_remaining", &R::versions_remaining),
                      json::field("warning", &R::warning)};
  }
  friend bool operator==(const VersionPruneResult&, const VersionPruneResult&) = default;
};

struct VersionStats {
  std::uint64_t total_versions = 0;
  std::uint64_t unique_content_files = 0;
  std::uint64_t total_size_bytes = 0;
  std::uint64_t files_with_history = 0;
  std::uint64_t named_versions_count = 0;

  static constexpr std::string_view json_name = "VersionStats";
  static constexpr auto json_fields() {
    using S = VersionStats;
    return std::tuple{json::field("total_versions", &S::total_versions),
                      json::field("unique_content_files", &S::unique_content_files),
                      json::field("total_size_bytes", &S::total_size_bytes),
                      json::field("files_with_history", &S::files_with_history),
                      json::field("named_versions_count", &S::named_versions_count)};
  }
  friend bool operator==(const VersionStats&, const VersionStats&) = default;
};

//! The project's Markdown files against their newest versions; each list
//! sorted byte-wise.
struct WorkingChanges {
  std::vector<std::string> files_modified;
  std::vector<std::string> files_new;
  std::vector<std::string> files_deleted;

  static constexpr std::string_view json_name = "WorkingChanges";
  static constexpr auto json_fields() {
    using W = WorkingChanges;
    return std::tuple{json::field("files_modified", &W::files_modified), json::field("files_new", &W::files_new),
                      json::field("files_deleted", &W::files_deleted)};
  }
  friend bool operator==(const WorkingChanges&, const WorkingChanges&) = default;
};

//! The trigger named exactly (case-sensitively) by `text`, if any.
std::optional<VersionTrigger> trigger_from_name(std::string_view text);

}  // namespace versions::types
