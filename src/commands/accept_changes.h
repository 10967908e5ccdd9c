#pragma once

// The file side of accepting a proposal: the staging folder with its
// journal, the backups, the application of the changes and the rollback,
// every step through descriptors opened beneath the project root, so that
// a folder swapped for a link at any moment can neither carry a write, a
// move, a deletion or a rollback out of the project nor be written through.
//
// The journal, `.tuvek_staging/<id>.journal.json` beside the proposal's
// staging folder, says how far an accept got, so that one cut short by a
// crash or a power cut is finished or undone when the project is next
// opened:
//   "staging"   written before the staging folder exists; nothing of the
//               project has changed yet.
//   "applying"  written once every staged text and backup is on the disk;
//               the project may be partly changed, and the backups put it
//               back.
//   "applied"   written once every change is on the disk; what remains
//               are the follow-ups, which the backups' texts feed.
// The journal goes last, after the staging folder. `.tuvek_staging` is
// shared with the assistant's server program: a folder without this
// program's journal is never touched.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "project/data_folder.h"
#include "state/proposals.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace commands::accept {

//! Name of the staging folder under the project root; one subfolder per
//! proposal id, which lives only during one accept.
inline constexpr std::string_view STAGING_DIR_NAME = ".tuvek_staging";

//! A path the accept may change, and what stood there before it.
struct Backup {
  //! Project-relative, plain names joined by "/".
  std::string path;
  //! The name of its copy in the backups folder (a hard link to it, or a
  //! copy); none when nothing stood at the path.
  std::optional<std::string> kept;
  //! The change (by its `file_path`) whose before-text this is.
  std::optional<std::string> change;
  //! Its text before the proposal, when it was UTF-8 (in memory only).
  std::optional<std::string> content;

  static constexpr std::string_view json_name = "Backup";
  static constexpr auto json_fields() {
    return std::tuple{json::field("path", &Backup::path), json::field("kept", &Backup::kept),
                      json::field("change", &Backup::change)};
  }
};

//! What the journal holds.
struct Journal {
  std::string proposal_id;
  std::string phase;
  std::vector<Backup> backups;

  static constexpr std::string_view json_name = "Journal";
  static constexpr auto json_fields() {
    return std::tuple{json::field("proposal_id", &Journal::proposal_id), json::field("phase", &Journal::phase),
                      json::field("backups", &Journal::backups)};
  }
};

inline constexpr std::string_view PHASE_STAGING = "staging";
inline constexpr std::string_view PHASE_APPLYING = "applying";
inline constexpr std::string_view PHASE_APPLIED = "applied";

//! One planned step of the application; paths relative to the root.
struct Operation {
  enum class Kind { Write, Delete, Move };
  Kind kind;
  //! Write: the staged text (relative to the staging folder); Move: the
  //! source.
  std::string from;
  //! The path written, deleted or moved to.
  std::string target;
};

//! The plan: backups in the order they were taken, operations in change
//! order, and each change's `file_path` → its backup (the later of two).
struct Plan {
  std::vector<Backup> backups;
  std::vector<Operation> operations;
  std::map<std::string, std::size_t> backup_of;
};

//! The staging folder of one proposal, with its journal.
class Staging {
 public:
  //! Writes the journal ("staging") and then makes the folder; a folder
  //! that is there already (without this program's journal: another
  //! accept's, or the other program's) is refused and left alone. Error:
  //! "Failed to create staging directory: {}".
  static util::Result<Staging> create(const std::filesystem::path& root, const std::string& id);
  //! The staging folder of a journal found on disk (it may be missing).
  static util::Result<Staging> open(const std::filesystem::path& root, const std::string& id);

  //! The journals under `.tuvek_staging`, by proposal id; a journal that
  //! does not parse is named on standard error and skipped.
  static std::vector<Journal> journals(const std::filesystem::path& root);

  const std::string& id() const { return m_id; }
  //! The folder itself, open for reading (none when it is missing).
  int fd() const { return m_fd.get(); }
  //! `.tuvek_staging/<id>/.tuvek_backup`, made on first use.
  util::Result<int> backups_fd();

  //! Replaces the journal, then forces it and its folder to disk. Error:
  //! "Failed to write accept journal: {}".
  util::Status write_journal(std::string_view phase, const std::vector<Backup>& backups);
  //! Forces the staged texts and the backups (and every folder holding
  //! them) to disk.
  util::Status sync();
  //! Removes the staging folder, then the journal.
  void remove();
  //! Removes the staging folder only (its backups with it).
  void remove_folder();

 private:
  Staging() = default;

  //! `.tuvek_staging`, opened beneath the root.
  std::optional<project::DataFolder> m_parent;
  std::string m_id;
  util::UniqueFd m_fd;
  util::UniqueFd m_backups;
};

//! Plans `changes` (already validated) under `root`: stages the new texts,
//! keeps what stands at every path a change may touch. Errors: "Proposal
//! changes must name files, not folders: {}", "Failed to create staging
//! subdirectory: {}", "Staging write failed for {}: {}", "Failed to back up
//! {}: {}".
util::Result<Plan> plan_changes(const std::filesystem::path& root, Staging& staging,
                                const std::vector<state::FileChange>& changes);

//! Applies the operations in order under `root` (`completed` counts those
//! finished), refusing any that would go through a symbolic link, then
//! forces every folder it changed to disk. The first failure ends it, with
//! the texts of the accept ("Security: symlink detected at destination {}",
//! "Failed to apply {}: {}", "Failed to delete {}: {}", "Failed to move {}
//! to {}: {}", …; absolute paths).
util::Status apply_staged_operations(const std::filesystem::path& root, const Staging& staging,
                                     const std::vector<Operation>& operations, std::size_t& completed);

//! Puts every backed-up path back, first to last: its kept bytes when it
//! changed, nothing when nothing existed there. A path that is, or lies
//! under, a symbolic link is skipped with a line on standard error.
void rollback_from_backups(const std::filesystem::path& root, Staging& staging, const std::vector<Backup>& backups);

//! The texts of the kept backups (for an accept finished after a restart).
void read_backup_contents(Staging& staging, std::vector<Backup>& backups);

}  // namespace commands::accept
