#pragma once

// What the file commands tell the link graph. The graph keeps one entry per
// Markdown file; these calls keep it in step with writes made through the
// commands. They only try the graph's lock and skip the update when a
// rebuild holds it: saving a document never waits for the graph.

#include <filesystem>
#include <string_view>

namespace state {
class AppState;
}

namespace graph {

//! Re-parses a Markdown file of the project at `root` that was just written,
//! replaces its entry and saves the graph index. Failures are not reported;
//! the next write or rebuild refreshes the entry.
void update_file_entry(state::AppState& state, const std::filesystem::path& root, std::string_view relative_path);

//! Drops the entry of a deleted file, or for a folder (`is_folder`) the
//! entries of every file at or under it, and saves the graph index. Skipped
//! when a rebuild holds the graph; the next rebuild drops them.
void remove_file_entries(state::AppState& state, const std::filesystem::path& root, std::string_view relative_path,
                         bool is_folder);

//! Moves the entry of a renamed or moved file, or for a folder the entries
//! of every file at or under it, to the new path, refreshes the backlinks,
//! broken links and tags, and saves the graph index. Skipped when a rebuild
//! holds the graph; the next rebuild indexes the new paths.
void migrate_file_entries(state::AppState& state, const std::filesystem::path& root, std::string_view old_path,
                          std::string_view new_path, bool is_folder);

}  // namespace graph
