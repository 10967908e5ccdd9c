#pragma once

// Accepting a proposal: every change of one pending proposal is applied to
// the project as one unit. The new texts are written into a staging folder
// first and every file the proposal can touch is kept there as a backup;
// only then are the project files changed, by renames and moves to the
// Trash, in change order. When one step fails, every backed-up path gets
// its bytes back and the proposal stays pending. After a successful
// application come the version snapshots, the read records, the decision
// in the proposals file (under its lock), the activity entry and pruning.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/result.h"
#include "versions/types.h"

namespace state {
class AppState;
}

namespace commands {

//! Name of the staging folder under the project root; one subfolder per
//! proposal id, which lives only during one accept.
inline constexpr std::string_view STAGING_DIR_NAME = ".tuvek_staging";

//! A path before the proposal touched it.
struct FileBackup {
  //! The project root joined with the change's path.
  std::filesystem::path path;
  //! Its text before any change, when it was UTF-8 text: what versions and
  //! read records are given.
  std::optional<std::string> content;
  //! The bytes themselves, kept under the staging folder (a hard link to
  //! the file, or a copy), whenever something existed at the path; none
  //! when nothing did.
  std::optional<std::filesystem::path> kept;
};

//! One planned step of the application.
struct StagedOperation {
  struct Write {
    std::filesystem::path staged;
    std::filesystem::path target;
  };
  struct Delete {
    std::filesystem::path target;
  };
  struct Move {
    std::filesystem::path from;
    std::filesystem::path to;
  };
  std::variant<Write, Delete, Move> step;
};

//! What an accept records beyond the project files and the shared files;
//! each result is ignored. The version store, the text cache and version
//! pruning by default; tests put a recorder in their place.
struct AcceptFollowUps {
  using Root = const std::filesystem::path&;
  using Source = const versions::types::VersionSource&;

  //! A version of `text` for `path` with the trigger file_created; its id.
  std::function<util::Result<std::string>(Root, const std::string& path, const std::string& text, Source,
                                          const std::string& description, const std::string& proposal_id)>
      create_version;
  //! The before and after texts of an accepted change; the version's id.
  std::function<util::Result<std::string>(Root, const std::string& path, const std::string& before,
                                          const std::string& after, Source, const std::string& description,
                                          const std::string& proposal_id)>
      create_proposal_version;
  std::function<void(Root, const std::string& path, const std::string& version_id, Source,
                     const std::string& description)>
      log_version_created;
  std::function<void(Root, const std::string& old_path, const std::string& new_path)> migrate_file_version_history;
  std::function<void(Root, const std::string& old_path, const std::string& new_path)> migrate_named_versions_for_file;
  std::function<void(Root, const std::string& old_path, const std::string& new_path)> migrate_activity_for_file;
  std::function<void(Root, const std::string& path)> invalidate_cache_entry;
  std::function<void(Root, const std::string& proposal_id, const std::string& description, Source)>
      log_proposal_accepted;
  std::function<void(Root, const versions::types::VersionPruningSettings&)> auto_prune_if_enabled;

  static AcceptFollowUps subsystems();
};

//! Applies the pending proposal with key `id`. Errors: "Proposal not
//! found", "Proposal is not pending", "No root path set", the preferences'
//! errors, "Invalid proposal id: {}", "Failed to create staging directory:
//! {}", the path checks' texts, "Proposal failed: {}. All changes have been
//! rolled back.", and, once the files are applied, "No project open" and the
//! proposals file's write errors.
[[nodiscard]] util::Status accept_proposal(state::AppState& state, const std::string& id);
[[nodiscard]] util::Status accept_proposal_in(state::AppState& state, const std::string& id,
                                              const AcceptFollowUps& follow_ups);

//! Applies the operations in order under `root`, refusing any that would
//! go through a symbolic link; `completed` counts the finished ones. The
//! first failure ends it.
[[nodiscard]] util::Status apply_staged_operations(const std::filesystem::path& root,
                                                   const std::vector<StagedOperation>& operations,
                                                   std::size_t& completed);

//! Puts every backed-up path back, first to last: its kept bytes when it
//! changed, nothing when nothing existed there. A path that is, or lies
//! under, a symbolic link is skipped with a line on standard error.
void rollback_from_backups(const std::filesystem::path& root, const std::vector<FileBackup>& backups);

}  // namespace commands
