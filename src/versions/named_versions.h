#pragma once

// Named versions (tags): `.tuvek.nosync/named_versions.json`, every tag of
// every file, newest first. A tag gives one version a name, unique among the
// tags of its file (compared byte for byte), and a colour; it protects that
// version (by id, in any file's history) from pruning.
//
// Pruning is the one place where the program deletes history on its own, so
// it never runs without the tags: a file that exists but cannot be read is
// an error for every operation that would change anything or prune, and it
// is never replaced. A corrupt file is moved aside; until a new one is
// saved, pruning stays off, since the backup may hold the only record of
// which versions the user tagged. After that, every version a set-aside
// copy still names (as far as its damage lets it be read) stays protected
// for as long as the copy lies there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "util/result.h"
#include "versions/types.h"

namespace versions::named_versions {

using types::NamedVersion;
using types::NamedVersionsIndex;

//! The tags; empty when the file is missing, unreadable or corrupt (after a
//! warning on standard error; a corrupt file is moved aside).
NamedVersionsIndex load_named_versions(const std::filesystem::path& root);

//! Writes the tags (pretty, no final newline). Errors: those of
//! state::ensure_tuvek_dir, "Failed to write named versions: {}".
[[nodiscard]] util::Status save_named_versions(const std::filesystem::path& root, const NamedVersionsIndex& index);

//! Tags version `version_id` of the file. Errors: the history's own,
//! "Version not found: {}", "Named version '{name}' already exists for file
//! '{file_path}'", "Failed to read named versions: {}", and those of saving.
[[nodiscard]] util::Result<NamedVersion> create_named_version(const std::filesystem::path& root,
                                                              std::string_view file_path, std::string_view version_id,
                                                              std::string name, std::optional<std::string> label,
                                                              std::optional<std::string> color);

//! Renames and/or recolours the first tag with this id; what is not given
//! stays (a colour cannot be removed). The file is saved even when nothing
//! changed. Errors: "Named version not found: {}", "Named version '{name}'
//! already exists for this file", "Failed to read named versions: {}", and
//! those of saving.
[[nodiscard]] util::Result<NamedVersion> update_named_version(const std::filesystem::path& root, std::string_view id,
                                                              std::optional<std::string> name,
                                                              std::optional<std::string> color);

//! Removes every tag with this id; false, and nothing written, when none.
[[nodiscard]] util::Result<bool> delete_named_version(const std::filesystem::path& root, std::string_view id);

//! The tagged version ids of every file. Error: "Failed to read named
//! versions: {}".
[[nodiscard]] util::Result<std::set<std::string>> get_protected_version_ids(const std::filesystem::path& root);

//! Moves the tags of one file (its path compared whole) to its new path;
//! the number moved, nothing written when none.
[[nodiscard]] util::Result<std::uint64_t> migrate_named_versions_for_file(const std::filesystem::path& root,
                                                                          std::string_view old_path,
                                                                          std::string_view new_path);

//! The protected set for a pruning run: the tagged versions, and every
//! "version_id" that a corrupt tags file set aside beside the tags file
//! ("named_versions.json.corrupt.*") still shows. Besides the errors of
//! get_protected_version_ids, refuses (with one line on standard error)
//! while the tags file is missing and a corrupt one lies set aside beside
//! it, and fails ("Failed to read named versions: {}") when a copy or the
//! data folder cannot be read.
[[nodiscard]] util::Result<std::set<std::string>> protected_ids_for_pruning(const std::filesystem::path& root);

}  // namespace versions::named_versions
