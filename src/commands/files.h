#pragma once

// The project's files as the front end sees them: listing, reading and
// writing inside the open project, and opening and closing the project.
// Every project-relative path goes through commands/path_safety.h first.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/tree.h"
#include "run/bytes.h"
#include "state/file_info.h"
#include "util/file_io.h"
#include "util/result.h"

class AppHandle;
namespace state {
class AppState;
}

namespace commands {

// ---- the work, on a project root ----

//! The entries of the root or of the folder `subpath`. Errors: "Path does
//! not exist: " + the quoted path, "Invalid path: {}", "Invalid root: {}",
//! "Path escape attempt detected", "Failed to read directory: {}".
[[nodiscard]] util::Result<std::vector<state::FileInfo>> list_files_in(const std::filesystem::path& root,
                                                                       const std::optional<std::string>& subpath);

//! The tree below the root or `subpath` ("" is the root too), `max_depth`
//! levels of folders deep beyond the first (no limit when absent). Errors
//! as list_files_in.
[[nodiscard]] util::Result<std::vector<TreeNode>> list_files_tree_in(const std::filesystem::path& root,
                                                                     const std::optional<std::string>& subpath,
                                                                     std::optional<std::uint32_t> max_depth);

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

//! A project file's bytes.
[[nodiscard]] util::Result<std::vector<std::uint8_t>> read_project_file_bytes(const std::filesystem::path& root,
                                                                              std::string_view path);

//! Replaces (or creates) a project file with `content`, creating missing
//! folders inside the project. The file is replaced whole through a
//! temporary file, so a failed write leaves the old content. A symbolic
//! link is followed only to a file inside the project.
[[nodiscard]] util::Status write_project_file(const std::filesystem::path& root, std::string_view path,
                                              std::string_view content);

//! Writes `data` to the absolute `path`, which must lie inside the project
//! at `root` (when one is open) or be exactly `picked`: a path the user
//! chose in a save dialog. Errors:
//! "Parent directory does not exist: {}", "No root path set", the errors of
//! check_write_destination, "Failed to write file: {}".
[[nodiscard]] util::Status write_binary_file(const std::optional<std::filesystem::path>& root,
                                             bool picked, const std::string& path,
                                             const std::vector<std::uint8_t>& data);

// ---- the commands ----

[[nodiscard]] util::Result<std::vector<state::FileInfo>> list_files(state::AppState& state,
                                                                    std::optional<std::string> subpath);
[[nodiscard]] util::Result<std::vector<TreeNode>> list_files_tree(state::AppState& state,
                                                                  std::optional<std::string> subpath,
                                                                  std::optional<std::uint32_t> max_depth);
[[nodiscard]] util::Result<std::string> read_file(state::AppState& state, std::string path);
[[nodiscard]] util::Result<run::Bytes> read_file_binary(state::AppState& state, std::string path);
[[nodiscard]] util::Status write_file(state::AppState& state, std::string path, std::string content);
[[nodiscard]] util::Status write_file_binary(state::AppState& state, std::string path, std::vector<std::uint8_t> data);
//! Error: "No workspace open".
[[nodiscard]] util::Result<std::vector<std::string>> get_absolute_paths(state::AppState& state,
                                                                        std::vector<std::string> relative_paths);

std::optional<std::string> get_root_path(state::AppState& state);
//! Errors: "Path does not exist", "Path is not a directory", and those of
//! opening the project.
[[nodiscard]] util::Status set_root_path(state::AppState& state, std::shared_ptr<AppHandle> app, std::string path);
[[nodiscard]] util::Status clear_root_path(state::AppState& state);
std::vector<std::string> get_startup_stale_locks(state::AppState& state);

}  // namespace commands
