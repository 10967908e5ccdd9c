#pragma once

// Checkpoints: snapshots of the text of every Markdown file of the project,
// one JSON file each in `.tuvek.nosync/checkpoints/`, listed newest first in
// `checkpoints/index.json`, whose newest entry is the baseline that the
// changes not yet captured are measured against; and the restore log in
// `.tuvek.nosync/restore_events.json`.
//
// The files are a format: keys in the order given here, written pretty in
// the files and compact in replies; unknown keys skipped on reading, a
// repeated key or a wrong type refused. Only this program writes them (no
// lock directory), each replaced whole through a temporary file. The
// operations on them are methods of state::AppState.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/codec.h"
#include "json/time_codec.h"
#include "util/result.h"
#include "util/time.h"

namespace state {

//! The checkpoints folder's name inside the project data folder.
inline constexpr std::string_view CHECKPOINTS_DIR_NAME = "checkpoints";
//! The index's name inside the checkpoints folder.
inline constexpr std::string_view CHECKPOINT_INDEX_NAME = "index.json";
//! The restore log's name inside the project data folder (not in the
//! checkpoints folder).
inline constexpr std::string_view RESTORE_EVENTS_NAME = "restore_events.json";

//! Why a checkpoint was made: by the user or the project's initialisation
//! (Manual), or by a caller about to accept a proposal (PreAccept).
enum class CheckpointTrigger { Manual, PreAccept };

}  // namespace state

template <>
struct json::EnumNames<state::CheckpointTrigger> {
  static constexpr std::string_view name = "CheckpointTrigger";
  static constexpr std::array values{std::pair{state::CheckpointTrigger::Manual, std::string_view("manual")},
                                     std::pair{state::CheckpointTrigger::PreAccept, std::string_view("pre_accept")}};
};

namespace state {

//! The trigger a caller names, matched exactly. Error: "Invalid trigger
//! type: {}" with the text as given.
[[nodiscard]] util::Result<CheckpointTrigger> checkpoint_trigger_from_name(std::string_view name);

//! Whether `id` can name a checkpoint file: not empty, not "." or "..", no
//! '/', '\\' or zero byte. Any other id names no checkpoint.
bool is_checkpoint_file_id(std::string_view id);

//! One entry of the index, and the reply of the commands that create or list
//! checkpoints.
struct Checkpoint {
  std::string id;
  util::UtcTime timestamp;
  CheckpointTrigger trigger = CheckpointTrigger::Manual;
  //! The caller's note; the key is left out when there is none.
  std::optional<std::string> description;
  //! The number of files the checkpoint holds.
  std::uint64_t file_count = 0;

  static constexpr std::string_view json_name = "Checkpoint";
  static constexpr auto json_fields() {
    using C = Checkpoint;
    return std::tuple{json::field("id", &C::id), json::field("timestamp", &C::timestamp),
                      json::field("trigger", &C::trigger), json::omitted_when_empty("description", &C::description),
                      json::field("file_count", &C::file_count)};
  }
  friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

//! Project-relative path → the file's whole text with every CR LF made LF.
//! A path given twice in a file keeps its last text.
using FileStates = std::map<std::string, std::string>;

//! One checkpoint's file, `checkpoints/<id>.json`.
struct CheckpointData {
  std::string id;
  util::UtcTime timestamp;
  CheckpointTrigger trigger = CheckpointTrigger::Manual;
  std::optional<std::string> description;
  FileStates file_states;

  static constexpr std::string_view json_name = "CheckpointData";
  static constexpr auto json_fields() {
    using C = CheckpointData;
    return std::tuple{json::field("id", &C::id), json::field("timestamp", &C::timestamp),
                      json::field("trigger", &C::trigger), json::omitted_when_empty("description", &C::description),
                      json::field("file_states", &C::file_states)};
  }
  friend bool operator==(const CheckpointData&, const CheckpointData&) = default;
};

//! `checkpoints/index.json`: every checkpoint, newest first, and the
//! baseline (the checkpoint made last), written as null when there is none.
struct CheckpointIndex {
  std::vector<Checkpoint> checkpoints;
  std::optional<std::string> baseline_checkpoint_id;

  static constexpr std::string_view json_name = "CheckpointIndex";
  static constexpr auto json_fields() {
    using I = CheckpointIndex;
    return std::tuple{json::field("checkpoints", &I::checkpoints, json::DefaultValue<std::vector<Checkpoint>>{}),
                      json::field("baseline_checkpoint_id", &I::baseline_checkpoint_id)};
  }
  friend bool operator==(const CheckpointIndex&, const CheckpointIndex&) = default;
};

//! One logged restore: which files a caller restored from which checkpoint.
struct RestoreEvent {
  std::string id;
  util::UtcTime timestamp;
  std::string checkpoint_id;
  //! The checkpoint's own timestamp, copied when the event was logged.
  util::UtcTime checkpoint_timestamp;
  std::vector<std::string> files_restored;

  static constexpr std::string_view json_name = "RestoreEvent";
  static constexpr auto json_fields() {
    using E = RestoreEvent;
    return std::tuple{json::field("id", &E::id), json::field("timestamp", &E::timestamp),
                      json::field("checkpoint_id", &E::checkpoint_id),
                      json::field("checkpoint_timestamp", &E::checkpoint_timestamp),
                      json::field("files_restored", &E::files_restored)};
  }
  friend bool operator==(const RestoreEvent&, const RestoreEvent&) = default;
};

//! `restore_events.json`: every logged restore, newest first, never trimmed.
struct RestoreEventsStorage {
  std::vector<RestoreEvent> events;

  static constexpr std::string_view json_name = "RestoreEventsStorage";
  static constexpr auto json_fields() {
    return std::tuple{
        json::field("events", &RestoreEventsStorage::events, json::DefaultValue<std::vector<RestoreEvent>>{})};
  }
};

//! What a pruning run removed and left.
struct PruneResult {
  std::uint64_t deleted_count = 0;
  //! In the order removed: oldest first.
  std::vector<std::string> deleted_ids;
  std::uint64_t remaining_count = 0;
  //! The folder's size measured before pruning, less the removed files.
  std::uint64_t remaining_size_bytes = 0;
  //! Set when the folder is still over its size limit.
  std::optional<std::string> warning;

  static constexpr std::string_view json_name = "PruneResult";
  static constexpr auto json_fields() {
    using R = PruneResult;
    return std::tuple{json::field("deleted_count", &R::deleted_count), json::field("deleted_ids", &R::deleted_ids),
                      json::field("remaining_count", &R::remaining_count),
                      json::field("remaining_size_bytes", &R::remaining_size_bytes),
                      json::field("warning", &R::warning)};
  }
  friend bool operator==(const PruneResult&, const PruneResult&) = default;
};

//! The checkpoints in numbers, for the storage settings.
struct CheckpointStats {
  std::uint64_t total_count = 0;
  std::uint64_t total_size_bytes = 0;
  std::optional<util::OffsetUtcTime> oldest_timestamp;
  std::optional<util::OffsetUtcTime> newest_timestamp;

  static constexpr std::string_view json_name = "CheckpointStats";
  static constexpr auto json_fields() {
    using S = CheckpointStats;
    return std::tuple{json::field("total_count", &S::total_count),
                      json::field("total_size_bytes", &S::total_size_bytes),
                      json::field("oldest_timestamp", &S::oldest_timestamp),
                      json::field("newest_timestamp", &S::newest_timestamp)};
  }
};

enum class CheckpointFileDiffStatus { Modified, Deleted, Created };

}  // namespace state

template <>
struct json::EnumNames<state::CheckpointFileDiffStatus> {
  using S = state::CheckpointFileDiffStatus;
  static constexpr std::string_view name = "CheckpointFileDiffStatus";
  static constexpr std::array values{std::pair{S::Modified, std::string_view("modified")},
                                     std::pair{S::Deleted, std::string_view("deleted")},
                                     std::pair{S::Created, std::string_view("created")}};
};

namespace state {

//! One file that differs between a checkpoint and the one taken before it.
struct CheckpointFileDiff {
  std::string file_path;
  CheckpointFileDiffStatus status = CheckpointFileDiffStatus::Modified;
  //! The text in the checkpoint asked about; null when deleted there.
  std::optional<std::string> checkpoint_content;
  //! The text in the older checkpoint; null when created since.
  std::optional<std::string> current_content;

  static constexpr std::string_view json_name = "CheckpointFileDiff";
  static constexpr auto json_fields() {
    using D = CheckpointFileDiff;
    return std::tuple{json::field("file_path", &D::file_path), json::field("status", &D::status),
                      json::field("checkpoint_content", &D::checkpoint_content),
                      json::field("current_content", &D::current_content)};
  }
  friend bool operator==(const CheckpointFileDiff&, const CheckpointFileDiff&) = default;
};

//! A file that differs between the baseline and the disk: the baseline's
//! text (none when the baseline lacks the file) and the text on disk with
//! LF line ends (none when the file is gone).
struct BaselineChange {
  std::optional<std::string> baseline_text;
  std::optional<std::string> disk_text;
};

//! Project-relative path → how the file differs from the baseline.
using BaselineChanges = std::map<std::string, BaselineChange>;

//! The Markdown files of the project at `root` (the walk of
//! collect_markdown_files, each read strictly as UTF-8 with LF line ends)
//! against `baseline`: every listed file whose text differs or that the
//! baseline lacks, and every file of the baseline that no longer exists. A
//! file that cannot be read counts as unchanged.
BaselineChanges compare_with_disk(const std::filesystem::path& root, FileStates baseline);

}  // namespace state
