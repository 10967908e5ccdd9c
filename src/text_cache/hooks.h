#pragma once

// What the project commands tell the cache of document text when items
// are deleted, renamed or moved. Best effort: nothing here fails a command.
// Stand-ins until the text cache exists; it fills them in.

#include <filesystem>
#include <string_view>

namespace text_cache {

//! Drops the cached text of one deleted file.
void invalidate_cache_entry(const std::filesystem::path& root, std::string_view relative_path);

//! Drops the cached text of every file under a deleted folder.
void invalidate_cache_entries_under_prefix(const std::filesystem::path& root, std::string_view folder_path);

//! Moves the cached text of a renamed or moved file to its new path.
void migrate_cache_entry(const std::filesystem::path& root, std::string_view old_path, std::string_view new_path);

//! Moves the cached text of every file under a renamed or moved folder.
void migrate_cache_entries_under_prefix(const std::filesystem::path& root, std::string_view old_folder,
                                        std::string_view new_folder);

}  // namespace text_cache
