#pragma once

// Keeping the semantic index's keys in step with renames and moves, and
// turning paths handed in from outside into keys. Best effort: nothing here
// fails a command.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "semantic/store_writes.h"
#include "state/app_state.h"

namespace semantic {

using SemanticIndexHandle = state::SharedGuarded<state::SemanticIndexSnapshot>;

//! The project-relative key for `path` (absolute or relative): the rest
//! after the root for an absolute path under it (invalid UTF-8 replaced), a
//! relative path as it is. None for what lies outside the project: an
//! absolute path elsewhere, a path with "..", an existing path that leads
//! out through a link. A missing path passes, so a deleted file can still
//! leave the index.
std::optional<std::string> normalize_to_relative(const std::filesystem::path& root, std::string_view path);

//! With an index loaded and an entry under `old_path`, moves that entry to
//! `new_path` (replacing one there) with a fresh `indexed_at`, and saves
//! the index; a save that fails goes to `writes`.
void migrate_semantic_entry(const std::filesystem::path& root, const SemanticIndexHandle& index,
                            std::string_view old_path, std::string_view new_path, const StoreWrites& writes);

//! What the moves below do while no index is loaded.
enum class Unloaded {
  //! Nothing: the next load finds on the disk what the moves changed.
  nothing,
  //! The same moves in the stored index file, which the next load reads:
  //! for moves made while a project opens, before any index is loaded.
  stored,
};

//! The same for several moves, made in their order (a move may take what an
//! earlier one put in place); one save, none when nothing moved.
void migrate_semantic_entries(const std::filesystem::path& root, const SemanticIndexHandle& index,
                              const std::vector<std::pair<std::string, std::string>>& moves,
                              const StoreWrites& writes, Unloaded unloaded = Unloaded::nothing);

//! The same for every entry under a renamed or moved folder; one save.
void migrate_semantic_entries_under_prefix(const std::filesystem::path& root, const SemanticIndexHandle& index,
                                           std::string_view old_folder, std::string_view new_folder,
                                           const StoreWrites& writes);

}  // namespace semantic
