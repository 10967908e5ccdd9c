#pragma once

// Importing files and folders from elsewhere on the machine into a folder
// of the project (the user drops them onto the file tree). Copies never
// overwrite: a name that is taken gets a numbered variant. Each item ends
// up copied, skipped or failed in the result; only a bad destination fails
// the whole import.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/codec.h"
#include "util/result.h"

namespace state {
class AppState;
}

namespace commands {

struct ImportedFile {
  //! The text from the sources for an item named there, else the file's
  //! full path.
  std::string source;
  //! The absolute path of the copy, on the canonical destination.
  std::string dest;

  static constexpr std::string_view json_name = "ImportedFile";
  static constexpr auto json_fields() {
    using S = ImportedFile;
    return std::tuple{json::field("source", &S::source), json::field("dest", &S::dest)};
  }
};

struct ImportSkipped {
  std::string path;
  std::string reason;

  static constexpr std::string_view json_name = "ImportSkipped";
  static constexpr auto json_fields() {
    using S = ImportSkipped;
    return std::tuple{json::field("path", &S::path), json::field("reason", &S::reason)};
  }
};

struct ImportError {
  std::string path;
  std::string reason;

  static constexpr std::string_view json_name = "ImportError";
  static constexpr auto json_fields() {
    using S = ImportError;
    return std::tuple{json::field("path", &S::path), json::field("reason", &S::reason)};
  }
};

struct ImportResult {
  std::vector<ImportedFile> copied;
  std::vector<ImportSkipped> skipped;
  std::vector<ImportError> errors;

  static constexpr std::string_view json_name = "ImportResult";
  static constexpr auto json_fields() {
    using S = ImportResult;
    return std::tuple{json::field("copied", &S::copied), json::field("skipped", &S::skipped),
                      json::field("errors", &S::errors)};
  }
};

//! A folder the import writes into: open, and its path as the results
//! name it.
struct ImportFolder {
  int fd;
  std::filesystem::path path;
  //! For tests: runs before each name is tried for a new copy.
  std::function<void(const std::string& name)> before_create = {};
};

//! Copies the regular file `source` (links followed) into `folder` under
//! its own name, or the first free "stem (n).ext" for n up to 999, never
//! over anything; returns the copy's path. A copy that fails is removed.
//! Errors: "Invalid source file name", "Too many duplicate files", "Failed
//! to copy file: {}".
[[nodiscard]] util::Result<std::string> copy_file_with_rename(const std::filesystem::path& source,
                                                              const ImportFolder& folder);

//! What the walk of a folder to import found, each item as `folder` joined
//! with its path below it.
struct FolderContents {
  //! The regular files, depth first in listing order.
  std::vector<std::filesystem::path> files;
  //! The symbolic links, which are not followed: a folder may hold a link
  //! to anywhere on the machine.
  std::vector<std::filesystem::path> links;
};

//! The regular files below `folder` (which is followed when it is itself a
//! link), depth first in listing order, and the links below it, passed
//! over; hidden names are passed over at every level, and a folder met
//! again on the way (a bind mount of one above) is not entered again.
//! Error: "Failed to read directory: {}".
[[nodiscard]] util::Result<FolderContents> collect_files_recursive(const std::filesystem::path& folder);

//! Imports each source into `dest_folder`: a file (links followed) as a
//! copy, a folder (links followed) with the files below it. Links inside a
//! folder are listed under `skipped` with "Symbolic link not followed"; a
//! source that is neither a file nor a folder (a device, a socket) is an
//! error entry, "Not a regular file or folder".
//! Errors of the whole import: "No root path set", "Invalid path",
//! "Destination folder does not exist: {}", "Invalid destination: {}",
//! "Invalid root: {}", "Destination is outside workspace".
[[nodiscard]] util::Result<ImportResult> import_external_files(state::AppState& state,
                                                              std::vector<std::string> source_paths,
                                                              std::string dest_folder);

}  // namespace commands
