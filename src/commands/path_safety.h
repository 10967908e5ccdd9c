#pragma once

// Project-relative paths from the front end become paths on disk here and
// nowhere else. Every command that takes such a path goes through these
// checks before it changes anything, so no path can reach outside the open
// project: not an absolute one, not one with "..", and not one that leads
// out through a symbolic link (only canonical paths can show that).

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace state {
class AppState;
}

namespace commands {

//! A copy of the open project's root text, as it was set.
//! Error: "No root path set".
[[nodiscard]] util::Result<std::string> current_root(state::AppState& state);

//! Refuses a relative path before it is joined to the root, first failing
//! rule deciding: a leading '/' or '\\' ("Absolute paths not allowed"),
//! more ".." than names before them ("Path escapes project root"), any ".."
//! or NUL at all ("Invalid path characters"). "" and "." name the root.
[[nodiscard]] util::Status screen_relative_path(std::string_view relative);

//! Whether a canonical path lies at or below the canonical form of `root`,
//! compared by whole components. Error: "Invalid root: {}".
[[nodiscard]] util::Result<bool> is_inside_root(const std::filesystem::path& canonical,
                                                const std::filesystem::path& root);

//! Whether the path itself (not what it points to) is a symbolic link. A
//! path that is missing or cannot be examined is no link.
bool is_symlink(const std::filesystem::path& path);

//! The root joined with a relative path the way the platform joins paths.
std::filesystem::path join_root(const std::filesystem::path& root, std::string_view relative);

//! The canonical form of an existing path, or `error_prefix` + ": {}".
[[nodiscard]] util::Result<std::filesystem::path> canonical_path(const std::filesystem::path& path,
                                                                 std::string_view error_prefix);

//! The canonical form of an existing `path`, which must lie inside the
//! root. Errors: "Invalid path: {}", "Invalid root: {}", "Path escape
//! attempt detected".
[[nodiscard]] util::Result<std::filesystem::path> resolve_inside_root(const std::filesystem::path& root,
                                                                      const std::filesystem::path& path);

//! The one way from a project-relative path to an existing item on disk:
//! the screen, the join, then resolve_inside_root. Returns the canonical
//! path of the item.
[[nodiscard]] util::Result<std::filesystem::path> resolve_project_path(const std::filesystem::path& root,
                                                                       std::string_view relative);

//! The file that a write to `target` (whose parent folder exists) replaces:
//! the canonical parent joined with the name, or, when `target` is a
//! symbolic link, the file it leads to, which must lie inside the root.
//! Errors: "Invalid root: {}", "Invalid parent path: {}", "Path escape
//! attempt detected", "Path escapes root directory (symlink detected)".
[[nodiscard]] util::Result<std::filesystem::path> resolve_write_destination(const std::filesystem::path& root,
                                                                            const std::filesystem::path& target);

enum class IfMissing { fail, pass };

//! Refuses anything but a regular file (links followed) before it is opened:
//! a FIFO would block the command thread, a device would never end. The
//! error is `error_prefix` + ": " and the system's text (a folder gives
//! "Is a directory (os error 21)"), or "Not a regular file" for the rest.
[[nodiscard]] util::Status require_regular_file(const std::filesystem::path& path, std::string_view error_prefix,
                                                IfMissing if_missing);

//! A path in the form the errors quote it: in double quotes, with quotes,
//! backslashes and control characters escaped, bytes that are not UTF-8 as
//! \xNN.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace commands
