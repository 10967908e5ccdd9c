#pragma once

// Whole project files, read and written by their project-relative paths:
// the checks of project/path_safety.h, then every step through descriptors
// opened beneath the root.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "file_locking.h"
#include "project/path_safety.h"
#include "util/file_io.h"
#include "util/result.h"

namespace project {

//! A project file as text. Markdown and the formats that are not text must
//! be valid UTF-8 ("Failed to read file: {}"); text files are checked for
//! binary content ("Cannot open binary file as text") and decoded from
//! UTF-8, UTF-16 with a byte-order mark or Windows-1252.
[[nodiscard]] util::Result<std::string> read_project_file(const std::filesystem::path& root, std::string_view path);

//! The bytes of a file opened beneath the root; `error_prefix` names the
//! read in its errors, which refuse what is not a regular file before a
//! byte is read (a folder with "Is a directory (os error 21)", the rest with
//! "Not a regular file").
[[nodiscard]] util::Result<std::string> read_opened(int fd, std::string_view error_prefix,
                                                    std::size_t max_bytes = std::string::npos,
                                                    util::FileKinds kinds = util::FileKinds::RegularOnly);

//! What a bounded read of a project file found, for a comparison with
//! texts the caller holds.
struct BoundedText {
  enum class Kind {
    //! Nothing stands there (the path, or a folder on its way, is missing).
    Missing,
    //! Something stands there that is not read: a link at the path or on
    //! its way, anything but a regular file, bytes that are not UTF-8, or a
    //! read that failed.
    Unreadable,
    //! A regular file larger than the limit: it differs from every text the
    //! limit was drawn from, and is not read.
    Larger,
    //! The file's UTF-8 text.
    Text,
  };
  Kind kind = Kind::Missing;
  std::string text;
};

//! Reads `path` beneath the root opened at `root_fd`, following no link and
//! opening nothing but a regular file for its bytes (a FIFO or a device
//! cannot hold the caller), and never more than `limit` bytes.
[[nodiscard]] BoundedText read_text_bounded(int root_fd, std::string_view path, std::size_t limit);

//! A project file's bytes.
[[nodiscard]] util::Result<std::vector<std::uint8_t>> read_project_file_bytes(const std::filesystem::path& root,
                                                                              std::string_view path);

//! How a save puts its bytes into a project file.
enum class WriteMethod {
  //! Through a temporary file beside it, renamed over it: a failed or
  //! interrupted write leaves the old content whole. The default.
  replace,
  //! Written over where it stands, then forced to disk: for a file the user
  //! may write in a folder where no temporary file can be made. A write that
  //! fails puts the old bytes and length back.
  in_place,
  //! Not at all: the user may not write the file (or make it there).
  refuse,
};

//! What the system answers to "may this user write?" (faccessat with W_OK
//! and AT_EACCESS): 0 for yes, else the error number.
struct WriteAccess {
  int file = 0;    //!< of the file; ENOENT when there is none yet
  int folder = 0;  //!< of the folder that holds it
};

//! A write's method, and for a refusal the error number it reports.
struct WritePlan {
  WriteMethod method = WriteMethod::replace;
  int error = 0;
};

//! The method of a project file's write. A file the user may not write
//! (EACCES, EROFS) is refused, never replaced behind the permission; a new
//! file in a folder the user may not write likewise. A writable file in
//! such a folder is written in place. Other answers leave the decision to
//! the write itself, through a temporary file.
[[nodiscard]] WritePlan choose_write_method(const WriteAccess& access);

//! Replaces (or creates) a project file with `content`, creating missing
//! folders inside the project, by the method choose_write_method gives. A
//! symbolic link is followed only to a file inside the project. Errors
//! beside the path checks: "Failed to open file for writing: {}" (nothing is
//! written), "Failed to write file: {}" (the old content stays, in place
//! as well, unless the system also refuses to have it put back).
[[nodiscard]] util::Status write_project_file(const std::filesystem::path& root, std::string_view path,
                                              std::string_view content);

//! Project files written together, as write_project_file writes each, with
//! one flush of the disk for all of them (file_locking::StagedWrites): for a
//! change that rewrites many files at once. Its files are staged under
//! names carrying `token`, which the caller has recorded first, so a batch
//! cut short can be cleaned up.
class WriteBatch {
 public:
  WriteBatch(std::filesystem::path root, std::string token);

  //! write_project_file's checks, method and errors, except that a file to
  //! be replaced is only staged: its number in the batch. A file written in
  //! place (its folder refuses a temporary file) is written at once: none.
  //! Several threads may stage at once.
  util::Result<std::optional<std::size_t>> stage(std::string_view path, std::string_view content);
  //! Forces every staged file to disk. Error: "Failed to write file: {}".
  util::Status sync();
  //! Puts staged file `index` in its file's place, after `sync`. Several
  //! threads may publish at once. Error: "Failed to write file: {}".
  util::Status publish(std::size_t index);

 private:
  std::filesystem::path m_root;
  file_locking::StagedWrites m_staged;
};

//! Writes `data` to the absolute `path`, which must lie inside the project
//! at `root` (when one is open) or be exactly `picked`: a path the user
//! chose in a save dialog. Errors:
//! "Parent directory does not exist: {}", "No root path set", the errors of
//! check_write_destination, "Failed to write file: {}".
[[nodiscard]] util::Status write_binary_file(const std::optional<std::filesystem::path>& root,
                                             bool picked, const std::string& path,
                                             const std::vector<std::uint8_t>& data);

//! Moves `item`, which the checks found inside `root` (its canonical
//! folder joined with its name; a link as its name goes itself), to the
//! Trash through that folder opened beneath the root: a folder on the way
//! swapped for a link after the checks can neither send an outside item to
//! the Trash nor be followed. Errors: those of open_parent_beneath_root,
//! "Invalid path: {}" for an item that is gone, and the Trash's own texts.
[[nodiscard]] util::Status trash_project_item(const std::filesystem::path& root, const CheckedPath& item);

}  // namespace project
