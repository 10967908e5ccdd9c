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

//! A Markdown file of the project at `root` was written: re-parse it, replace
//! its entry and save the graph index. Failures are not reported; the next
//! write or rebuild refreshes the entry.
void on_markdown_written(state::AppState& state, const std::filesystem::path& root, std::string_view relative_path);

}  // namespace graph
