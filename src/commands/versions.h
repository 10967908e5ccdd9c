#pragma once

// The version commands: the history of one file (snapshots, reading,
// restoring, describing, deleting versions), the files that need a version,
// and the activity feed. Each takes the open project's root and passes the
// version store's error texts on unchanged. Everything the user's commands
// record is authored by the local user.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "versions/types.h"
#include "versions/unsaved_texts.h"

namespace state {
class AppState;
}

namespace commands {

using versions::types::FileVersion;

//! Reads the project file (strict UTF-8) and saves it as a new version,
//! then logs "version_created" ("Version saved" without a description).
//! With `content` that text is saved instead and the file is not read, so it
//! need not exist (a tab's unsaved text whose file is gone); the path checks
//! still apply. Errors: the path checks, "Failed to read file: {}",
//! "Unknown trigger: {}" (after the read), and those of the store.
[[nodiscard]] util::Result<FileVersion> create_file_version(state::AppState& state, std::string file_path,
                                                            std::string trigger,
                                                            std::optional<std::string> description,
                                                            std::optional<std::string> content);

//! Keeps `content` as the unsaved text of `file_path`, which auto-save does
//! not write (versions/unsaved_texts.h); none removes the one kept. With
//! `displaced`, `content` is a text typed in a tab that gave way to another
//! file's, kept beside the path's own and never removed here. No lock is
//! waited for, so this runs beside a long command (an accept).
[[nodiscard]] util::Status keep_unsaved_text(state::AppState& state, std::string file_path,
                                             std::optional<std::string> content, std::optional<bool> displaced);

//! The event the page hears when opening a project made snapshots of texts
//! kept unsaved at the end of the last run: [{file_path, version_id}], by path.
inline constexpr std::string_view UNSAVED_TEXTS_KEPT_EVENT = "unsaved-texts-kept";

//! Makes snapshots of the texts kept unsaved, as opening the project does,
//! and of those this process keeps: for a page loaded again over the open
//! project (after its process crashed, or "Reload App"), whose texts the
//! page before it kept.
[[nodiscard]] util::Result<std::vector<versions::unsaved_texts::KeptSnapshot>> snapshot_unsaved_texts(
    state::AppState& state);

//! The history, newest first; only the first `limit` versions when given.
[[nodiscard]] util::Result<std::vector<FileVersion>> get_file_versions(state::AppState& state, std::string file_path,
                                                                       std::optional<std::uint64_t> limit);

[[nodiscard]] util::Result<std::optional<FileVersion>> get_latest_version(state::AppState& state,
                                                                          std::string file_path);

[[nodiscard]] util::Result<bool> has_file_versions(state::AppState& state, std::string file_path);

//! The version's stored text (LF line ends).
[[nodiscard]] util::Result<std::string> get_version_content(state::AppState& state, std::string file_path,
                                                            std::string version_id);

//! The text before the proposal of a proposal snapshot; none for any other
//! version.
[[nodiscard]] util::Result<std::optional<std::string>> get_version_before_content(state::AppState& state,
                                                                                  std::string file_path,
                                                                                  std::string version_id);

//! Saves the version's text as a new "restore" version, writes it to the
//! project file (replaced whole: a failed write leaves the file as it was,
//! and the new version stays) and logs "file_restored".
[[nodiscard]] util::Result<FileVersion> restore_file_to_version(state::AppState& state, std::string file_path,
                                                                std::string version_id);

//! The same with the text before a proposal snapshot. Error: "This version
//! doesn't have before content (not a proposal snapshot)".
[[nodiscard]] util::Result<FileVersion> restore_file_to_version_before(state::AppState& state, std::string file_path,
                                                                       std::string version_id);

//! Replaces the description; none clears it.
[[nodiscard]] util::Result<FileVersion> update_version_description(state::AppState& state, std::string file_path,
                                                                   std::string version_id,
                                                                   std::optional<std::string> description);

[[nodiscard]] util::Result<bool> delete_file_version(state::AppState& state, std::string file_path,
                                                     std::string version_id);

//! The project's Markdown files against their newest versions.
[[nodiscard]] util::Result<versions::types::WorkingChanges> get_working_changes(state::AppState& state);

//! The modified and the new files as one sorted list.
[[nodiscard]] util::Result<std::vector<std::string>> get_files_needing_versioning(state::AppState& state);

//! Every tag of the project, or those of one file, newest first.
[[nodiscard]] util::Result<std::vector<versions::types::NamedVersion>> get_named_versions(
    state::AppState& state, std::optional<std::string> file_path);

//! Tags a version, then logs "named_version_created".
[[nodiscard]] util::Result<versions::types::NamedVersion> create_named_version(state::AppState& state,
                                                                               std::string file_path,
                                                                               std::string version_id, std::string name,
                                                                               std::optional<std::string> label,
                                                                               std::optional<std::string> color);

[[nodiscard]] util::Result<versions::types::NamedVersion> update_named_version(state::AppState& state, std::string id,
                                                                               std::optional<std::string> name,
                                                                               std::optional<std::string> color);

[[nodiscard]] util::Result<bool> delete_named_version(state::AppState& state, std::string id);

[[nodiscard]] util::Result<versions::types::VersionStats> get_version_stats(state::AppState& state);

//! Prunes every history with the pruning settings held in memory, whether
//! or not automatic pruning is on, without the size-limit pass.
[[nodiscard]] util::Result<versions::types::VersionPruneResult> prune_versions_manual(state::AppState& state);

//! The feed, newest first; only the first `limit` events when given.
[[nodiscard]] util::Result<std::vector<versions::types::ActivityEvent>> get_activity_feed(
    state::AppState& state, std::optional<std::uint64_t> limit);

}  // namespace commands
