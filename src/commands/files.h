#pragma once

// The project's files as the front end sees them: listing, reading and
// writing inside the open project, and opening and closing the project.
// Every project-relative path goes through project/path_safety.h first;
// the whole-file reads and writes are project/files.h.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/root.h"
#include "commands/tree.h"
#include "project/files.h"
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
