#pragma once

// The project's own data: the data folder ".tuvek.nosync" with everything
// in it, and the shared files beside the root (".tuvek_proposals.json",
// ".tuvek_reads.json", their lock directories, ".tuvek_staging").
//
// A project folder may come from anyone: cloned, downloaded, unzipped. Any
// of these places may hold a symbolic link planted to lead elsewhere, and a
// store that followed it would write, move or delete the user's files
// outside the project. So this is the one way to them:
//   - The root is opened as the user chose it (links to it followed); the
//     data folder and every folder and file below it are opened beneath it
//     with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), so no link is
//     followed anywhere on the way, the last step included.
//   - Every later step acts through the descriptor of the folder that holds
//     the entry: files are made exclusively without following a link,
//     replaced with file_locking::atomic_write, removed with unlinkat;
//     folders are made with mkdirat and removed by a walk of descriptors
//     that removes a link as the entry it is and never goes through one.
//   - A link met where a folder or file of the data should be is reported
//     once on standard error ("Project data folder entry is a link, not
//     used: {path}") and the step fails with that text; the store's own
//     text goes in front of it. A link inside the project's own files is
//     judged by the path checks (project/path_safety.h), not here.
// A missing folder is no error for a reader: a DataFolder opened without
// creating may stand for a folder that is not there, in which case reads
// find nothing and listings are empty.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_locking.h"
#include "util/data_dir_name.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace project {

//! The data folder inside the project folder (".tuvek.nosync").
using util::TUVEK_DIR_NAME;
//! The data folder's older name, moved to TUVEK_DIR_NAME when found alone.
inline constexpr std::string_view OLD_TUVEK_DIR_NAME = ".tuvek";
//! The accepts' staging folder under the project root: one subfolder per
//! proposal id, and each accept's journal beside it.
inline constexpr std::string_view STAGING_DIR_NAME = ".tuvek_staging";

//! The text of a link found where the project's data should be.
inline constexpr std::string_view LINK_NOT_USED = "Project data folder entry is a link, not used: ";

enum class Create { no, yes };

//! A file of the project's data, its folder open: what file_locking's tools
//! and the JSON readers of state/data_dir.h take. `at.folder` is `folder`.
struct DataFile {
  util::UniqueFd folder;
  file_locking::FileAt at;
};

//! One entry of a folder listing ("." and ".." left out).
struct DataEntry {
  std::string name;
  //! The listing's d_type (DT_REG, DT_DIR, DT_LNK, DT_UNKNOWN…).
  unsigned char type;
};

//! A folder of the project's data, open, or standing for one that is not
//! there. Relative paths given to its members are plain names joined by
//! "/" ("versions/notes%2Fa.md/index.json"); "", "." and ".." are refused
//! as names ("Invalid path").
class DataFolder {
 public:
  //! The project's data folder. With Create::yes it is made when missing
  //! (the older ".tuvek" moved to its name when that is a folder and
  //! nothing stands at the new name) and marked on every call to be
  //! skipped by sync and backup tools. Errors: "Root path does not exist:
  //! {}", "Failed to create .tuvek.nosync directory: {}", the link text.
  static util::Result<DataFolder> open(const std::filesystem::path& root, Create create);

  //! The project root itself, for the shared files that lie beside the data
  //! folder. Error: "Root path does not exist: {}".
  static util::Result<DataFolder> project_root(const std::filesystem::path& root);

  //! Whether the folder exists (it was opened).
  bool present() const { return static_cast<bool>(m_fd); }
  //! The open folder; -1 when it is not there.
  int fd() const { return m_fd.get(); }
  //! The folder's path, for messages.
  const std::filesystem::path& path() const { return m_path; }
  //! The path of an entry below it, for messages.
  std::filesystem::path path_of(std::string_view relative) const;

  //! The folder `relative` below this one; made (with the folders on its
  //! way) with Create::yes, otherwise standing for nothing when missing.
  //! Errors: the system's text ("File exists (os error 17)" for a file in a
  //! folder's place), the link text.
  util::Result<DataFolder> folder(std::string_view relative, Create create) const;

  //! The file `relative`: its folder opened (made with Create::yes), ready
  //! for the lock, the safe writes and the JSON readers. Without Create a
  //! missing folder gives a file whose folder is not there: its reads find
  //! nothing and its writes fail. Errors as folder().
  util::Result<DataFile> file(std::string_view relative, Create create) const;

  //! Metadata of the entry itself (a link is not followed); none when it
  //! is missing.
  std::optional<struct stat> stat(std::string_view relative) const;

  //! The bytes of the regular file `relative` (at most `max_bytes`); none
  //! when it is missing. Errors: the system's text ("Not a regular file"
  //! for anything else), the link text.
  util::Result<std::optional<std::string>> read(std::string_view relative,
                                                std::size_t max_bytes = std::string::npos) const;

  //! Replaces (or creates) the file `relative` with `bytes` through
  //! file_locking::atomic_write, making missing folders on its way. Errors:
  //! those of folder(), "Failed to write temp file: {}", "Failed to rename
  //! temp file: {}".
  util::Status write(std::string_view relative, std::string_view bytes) const;
  util::Status write_streamed(std::string_view relative,
                              const std::function<util::Status(file_locking::StreamSink&)>& produce) const;

  //! Forces the folder's entries (names made, renamed or removed in it) to
  //! disk. Error: the system's text.
  util::Status sync() const;

  //! Removes the entry `relative` (a file or a link; not a folder). A
  //! missing one counts as removed. Error: the system's text.
  util::Status remove(std::string_view relative) const;

  //! Removes the folder `relative` when it is empty; a missing one counts as
  //! removed. Error: the system's text ("Directory not empty (os error
  //! 39)" when something is in it).
  util::Status remove_folder(std::string_view relative) const;

  //! Removes `relative` and everything below it; a link anywhere is
  //! removed as the entry it is, never followed. A missing one counts as
  //! removed. Error: the system's text.
  util::Status remove_tree(std::string_view relative) const;

  //! Renames `from` to `to`, both below this folder (the folders of `to`
  //! made when missing), replacing what stands at `to` as rename does; with
  //! Replace::no, anything there stays and the rename fails ("File exists
  //! (os error 17)"); on a file system without no-replace renames the name
  //! is checked free first (platform/rename.h), so `to` must lie in a folder
  //! no other writer makes names in. Errors: the system's text, the link
  //! text.
  enum class Replace { yes, no };
  util::Status rename(std::string_view from, std::string_view to, Replace replace = Replace::yes) const;

  //! The entries of the folder `relative` ("" for this one) in listing
  //! order; none when it is missing. Error: the system's text.
  util::Result<std::vector<DataEntry>> list(std::string_view relative = "") const;

 private:
  DataFolder(util::UniqueFd fd, std::filesystem::path path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

  util::UniqueFd m_fd;
  std::filesystem::path m_path;
};

//! The bytes of the regular file `file` names (at most `max_bytes`); none
//! when it is missing. A file of an opened folder is not read through a
//! link in its place (the link text); one named by path is. Errors as
//! DataFolder::read.
util::Result<std::optional<std::string>> read_file(const file_locking::FileAt& file,
                                                   std::size_t max_bytes = std::string::npos);

//! Deletes the temporary files of dead writes from the root (only those of
//! the program's own ".tuvek…" files: the rest of the root is the user's),
//! the staging folder, the data folder and its semantic, checkpoints and unsaved
//! folders (each folder's own entries only), through descriptors opened
//! beneath the root.
void clean_orphaned_temp_files(const std::filesystem::path& root);

}  // namespace project
