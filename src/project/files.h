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

//! Moves `item`, which the checks found inside `root` (its canonical
//! folder joined with its name; a link as its name goes itself), to the
//! Trash through that folder opened beneath the root: a folder on the way
//! swapped for a link after the checks can neither send an outside item to
//! the Trash nor be followed. Errors: those of open_parent_beneath_root,
//! "Invalid path: {}" for an item that is gone, and the Trash's own texts.
[[nodiscard]] util::Status trash_project_item(const std::filesystem::path& root, const CheckedPath& item);

}  // namespace project
