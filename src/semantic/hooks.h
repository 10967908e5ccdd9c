#pragma once

// What the project commands tell the semantic index when items are renamed
// or moved. Best effort: nothing here fails a command. Stand-ins until the
// semantic index records exist; they fill them in.

#include <filesystem>
#include <string_view>

#include "state/app_state.h"

namespace semantic {

using SemanticIndexHandle = state::SharedGuarded<std::optional<types::SemanticIndex>>;

//! With an index loaded, moves the record of a renamed or moved file to
//! its new path and saves the index.
void migrate_semantic_entry(const std::filesystem::path& root, const SemanticIndexHandle& index,
                            std::string_view old_path, std::string_view new_path);

//! The same for every record under a renamed or moved folder; one save.
void migrate_semantic_entries_under_prefix(const std::filesystem::path& root, const SemanticIndexHandle& index,
                                           std::string_view old_folder, std::string_view new_folder);

}  // namespace semantic
