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

}  // namespace graph
