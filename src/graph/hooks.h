#pragma once

// What the project's file commands tell the link graph after they changed
// files. Each call only tries the graph lock: when a background thread holds
// it for a moment, the update is remembered and made by the next holder, so
// a command never waits for the graph. The index file is written by the
// background writer. Failures are not reported; the next change or rebuild
// refreshes the entries.

#include <filesystem>
#include <string_view>

namespace state {
class AppState;
}

namespace graph {

//! Re-indexes a file of the project at `root` that was just written.
void update_file_entry(state::AppState& state, const std::filesystem::path& root, std::string_view relative_path);

//! Drops the entry of a deleted file, or for a folder (`is_folder`) the
//! entries of every file at or under it.
void remove_file_entries(state::AppState& state, const std::filesystem::path& root, std::string_view relative_path,
                         bool is_folder);

//! Moves the entry of a renamed or moved file, or for a folder the entries
//! of every file under it ("old_path/…" becomes "new_path/…"), then rebuilds
//! the backlinks, broken links and tags.
void migrate_file_entries(state::AppState& state, const std::filesystem::path& root, std::string_view old_path,
                          std::string_view new_path, bool is_folder);

}  // namespace graph
