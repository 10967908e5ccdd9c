#pragma once

// Records of staged writes: what lets the next opening of a project remove
// the staged copies that a batch of rewrites cut short left in the user's
// folders (file_locking::StagedWrites puts them beside the files they
// replace, where a crash would otherwise leave them for good).
//
// Before its first file is staged, a piece of work writes one record into
// the data folder, "staged_writes/<token>.json", forced to disk, naming a
// random token and the folders (project-relative) it will stage in; its
// staged files carry the token in their names. It holds the owner file
// "staged_writes/<token>.owner" (project/owner_lock.h) from before the
// record exists until after it is gone, and removes the record once its
// last batch is published or given up.
//
// Opening a project sweeps the records whose owner is free: a dead
// process's. The project folder is outside input (it may come cloned, with
// records in it), so a record is judged before anything is done for it:
//   - It is no larger than a record of a project of many folders; its
//     token has the form this program draws and is the one its name
//     carries; its folders pass the path checks (relative, no ".."). A
//     record that fails any of this is set aside ("<name>.corrupt.<seconds>",
//     one warning) and acted on in no way.
//   - Each folder it names is looked at once, however often it is named,
//     opened beneath the root without following a link, one folder open at
//     a time; in it only regular files with a staged name of its token are
//     removed; nothing else, a user's "report.md.tmp.1.2" included. A
//     folder with a link on its way (one made a link since) leads
//     elsewhere: it is not looked into (one warning), and the others are
//     swept. Then the record goes, unless a folder could not be looked at
//     (no descriptor left, no permission): the next opening tries again.
// A live owner's record and staged files are left alone.

#include <filesystem>
#include <string>
#include <vector>

#include "project/data_folder.h"
#include "project/owner_lock.h"
#include "util/result.h"

namespace state {

//! The folder of the data folder that holds the records.
inline constexpr std::string_view STAGED_WRITES_DIR = "staged_writes";

//! The record of one piece of work that stages files, alive while it
//! stands: removed, and its owner let go, when it ends.
class StagedWritesRecord {
 public:
  //! Takes a fresh token's owner file and writes its record naming
  //! `folders` (project-relative, "." for the root), forced to disk with
  //! the folders that hold it. Errors: those of the data folder (one that
  //! cannot be made, or a file or a link in its place), the system's text.
  [[nodiscard]] static util::Result<StagedWritesRecord> begin(const std::filesystem::path& root,
                                                             const std::vector<std::string>& folders);

  //! The token the staged files' names carry.
  const std::string& token() const { return m_token; }

  StagedWritesRecord(StagedWritesRecord&& other) noexcept;
  StagedWritesRecord& operator=(StagedWritesRecord&&) = delete;
  StagedWritesRecord(const StagedWritesRecord&) = delete;
  ~StagedWritesRecord();

 private:
  StagedWritesRecord(project::DataFolder folder, std::string token, project::OwnerLock owner);

  project::DataFolder m_folder;
  std::string m_token;
  std::optional<project::OwnerLock> m_owner;
};

//! Removes what dead work left in the project at `root`, as described at
//! the top: how many records of dead work it removed, each a piece of work
//! cut short. Never fails (what cannot be done waits for the next opening).
std::size_t remove_dead_staged_writes(const std::filesystem::path& root);

}  // namespace state
